#pragma once

#include "platform/portinfo.h"

#include <QObject>

class QSocketNotifier;
struct udev;
struct udev_device;
struct udev_monitor;

// Linux: the udev daemon's events for the tty subsystem, read from its monitor's
// socket in the event loop. udev sends an event once it has handled the device
// (made its /dev/serial/by-path and by-id links, set its owner and mode), so a
// port it reports is ready to be opened. The event carries the device, so a port
// that comes is told with its details, read once, here.
class UdevPortMonitor final : public QObject {
    Q_OBJECT
public:
    explicit UdevPortMonitor(QObject* parent = nullptr);
    ~UdevPortMonitor() override;

    // False when udev does not run here (a container) or the monitor could not be made.
    bool start();

Q_SIGNALS:
    // A port came, as a full read of the list would give it.
    void portAppeared(const PortInfo& port);
    // The port at this path went.
    void portLeft(const QString& systemLocation);
    // A tty came or went that its event alone does not describe: read the list.
    void changed();

private:
    void readEvents();
    void added(udev_device* device);
    void removed(udev_device* device);

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    QSocketNotifier* m_notifier = nullptr;
};
