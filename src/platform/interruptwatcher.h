#pragma once

#include <QObject>

class QSocketNotifier;

// Turns the signals that ask a front end to stop into a Qt signal on the event
// loop, so that it stops in order: an update stops sending, lets its ports go and
// says where each device was left; the demo still writes its flash dump. On Unix
// SIGINT and SIGTERM are interrupts and SIGHUP a terminal that went away; the
// handler only writes a byte to a socket pair and the event loop does the rest.
// On Windows Ctrl+C and Ctrl+Break are interrupts, and a console that closes (or
// a logoff, or a shutdown) is the Closing kind, handled before the process is ended.
class InterruptWatcher final : public QObject {
    Q_OBJECT
public:
    enum class Kind {
        // Ctrl+C, SIGINT, SIGTERM, Ctrl+Break: the user asks to stop.
        Interrupt,
        // SIGHUP: the terminal closed or the connection under it dropped. Nobody
        // watches any more, and writing to that terminal may fail or block.
        HangUp,
        // Windows: the console closes, the user logs off or the system shuts down.
        // The process is ended as soon as the handlers return (after 5 s at most),
        // so whatever must reach the disk is done in the handlers of this signal.
        Closing,
    };
    Q_ENUM(Kind)

    explicit InterruptWatcher(QObject* parent = nullptr);
    ~InterruptWatcher() override;

    // False when the handlers could not be installed.
    bool install();

Q_SIGNALS:
    // Every kind, with the signal's number (SIGTERM for a closing console).
    void interrupted(int signalNumber);
    void stopRequested(InterruptWatcher::Kind kind);

private:
    void readSocket();

    QSocketNotifier* m_notifier = nullptr;
};
