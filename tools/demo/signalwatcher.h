#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a signal on the event loop, so that an
// interrupted demo still ends in order and writes its flash dump. The handler
// only writes the signal's number to a pipe; the loop reads it.
class SignalWatcher final : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

    // Installs the handlers; false when the pipe or a handler could not be set up.
    bool install();

Q_SIGNALS:
    void signalled(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
};
