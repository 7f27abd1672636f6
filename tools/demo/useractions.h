#pragma once

#include "useraction.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <cstdint>

class DemoPlatform;
class SimulatedDevice;
class Window1;
class QWidget;

// Does the --act actions in the order given, each as soon as its moment has
// come (at once when it came before the action's turn), from the event loop
// just after the window's handler that marked the moment. A click is made
// only where a user could make it: the control is shown and enabled, it is
// what lies under its centre, the centre is inside the window, and no modal
// window blocks the main window. Each action prints "ACT: <action> done" or
// "ACT: <action> skipped (<why>)".
class UserActions final : public QObject {
    Q_OBJECT
public:
    // `device`: the simulated device, which numbers the commands it handles;
    // without one (a device on a real port) each status reply the window acts
    // on during a run answers the next command.
    UserActions(Window1& window, SimulatedDevice* device, DemoPlatform& platform, QList<UserAction> actions,
                QObject* parent = nullptr);

    void start();

private:
    bool momentHasCome(const UserAction& action) const;
    void schedule();
    void actNext();
    void act(const UserAction& action);
    QString clickControl(const QString& name);
    QString pressKey(const QString& name);
    QWidget* control(const QString& name) const;
    QWidget* blockingWindow() const;

    Window1& m_window;
    DemoPlatform& m_platform;
    QList<UserAction> m_actions;
    QTimer m_next;
    bool m_pages[5] = {false, false, false, false, false};
    bool m_scanned = false;
    int m_commandReplied = 0;
    int m_commandPending = 0;
};
