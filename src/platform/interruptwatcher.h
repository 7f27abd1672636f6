#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM (Ctrl+C, Ctrl+Break and closing the console on Windows)
// into a Qt signal on the event loop, so that an interrupted front end stops in
// order: an update stops sending, lets its ports go and says where each device
// was left; the demo still writes its flash dump. The handler itself only
// writes a byte to a socket pair; the event loop does the rest.
class InterruptWatcher final : public QObject {
    Q_OBJECT
public:
    explicit InterruptWatcher(QObject* parent = nullptr);
    ~InterruptWatcher() override;

    // False when the handlers could not be installed.
    bool install();

Q_SIGNALS:
    void interrupted(int signalNumber);

private:
    void readSocket();

    QSocketNotifier* m_notifier = nullptr;
};
