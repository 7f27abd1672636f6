#pragma once

#include "demooutcome.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

class DemoPlatform;
class QAbstractButton;
class Window1;

// Presses what a user would press to take the wizard through a whole update:
// Continue, "I Agree & Continue", Browse, Program and Finished; with recovery,
// Recovery and the device's port after a scan that found nothing; with the
// manual flash panel, the title (to widen the window), the port, the product
// and "Manual Flash". Every press is a step run from the event loop a moment
// after the previous one, never inside one of the window's own handlers, so a
// watching person can follow and the window sees the order a user gives it.
class Autopilot final : public QObject {
    Q_OBJECT
public:
    enum class Route { Wizard, Recovery, Manual };

    struct Plan {
        Route route = Route::Wizard;
        // The simulated device's terminal, as the port list shows it.
        QString portPath;
        // The product as the manual flash panel lists it.
        QString productName;
        int stepDelayMs = 150;
        int timeLimitSeconds = 120;
    };

    Autopilot(Window1& window, const DemoPlatform& platform, Plan plan, QObject* parent = nullptr);

    // Takes the first step from the page the window shows now.
    void start();

Q_SIGNALS:
    // The autopilot knows the run's end before the application does: a refused
    // file, a press that did nothing, no device, or the time limit.
    void gaveUp(DemoOutcome outcome);

private:
    using Step = std::function<void()>;

    void onPageShown(std::int64_t page);
    void onLogged(const QString& line);
    void plan(const QList<Step>& steps);
    void runNextStep();
    void giveUp(DemoOutcome outcome, const QString& reason);
    bool press(QAbstractButton* button);

    void pressContinue();
    void pressAgree();
    void pressRecovery();
    void clickTitle();
    void pickPort();
    void pickProduct();
    void pressManualFlash();
    void pressBrowse();
    void pressProgram();
    void pressFinished();

    Window1& m_window;
    const DemoPlatform& m_platform;
    Plan m_plan;
    QTimer m_stepTimer;
    QTimer m_deadline;
    QList<Step> m_steps;
    std::int64_t m_lastPage = -1;
    bool m_stopped = false;
};
