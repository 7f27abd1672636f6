#pragma once

#include <QObject>

class QSocketNotifier;
struct udev;
struct udev_monitor;

// Linux: the udev daemon's events for the tty subsystem, read from its monitor's
// socket in the event loop. udev sends an event once it has handled the device
// (made its /dev/serial/by-path and by-id links, set its owner and mode), so a
// port it reports is ready to be opened.
class UdevPortMonitor final : public QObject {
    Q_OBJECT
public:
    explicit UdevPortMonitor(QObject* parent = nullptr);
    ~UdevPortMonitor() override;

    // False when udev does not run here (a container) or the monitor could not be made.
    bool start();

Q_SIGNALS:
    void changed();

private:
    void readEvents();

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    QSocketNotifier* m_notifier = nullptr;
};
