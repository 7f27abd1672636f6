#include "platform/udevportmonitor.h"

#include <QFileInfo>
#include <QSocketNotifier>

#include <libudev.h>

UdevPortMonitor::UdevPortMonitor(QObject* parent)
    : QObject(parent) {}

UdevPortMonitor::~UdevPortMonitor() {
    delete m_notifier;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

bool UdevPortMonitor::start() {
    // Without the daemon libudev makes a monitor that never hears anything.
    if (!QFileInfo::exists(QStringLiteral("/run/udev/control")))
        return false;
    m_udev = udev_new();
    if (!m_udev)
        return false;
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor)
        return false;
    if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0)
        return false;
    const int fd = udev_monitor_get_fd(m_monitor);
    if (fd < 0)
        return false;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UdevPortMonitor::readEvents);
    return true;
}

void UdevPortMonitor::readEvents() {
    // Every waiting event is taken, so that the notifier does not fire again for them.
    bool any = false;
    while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
        const char* action = udev_device_get_action(device);
        // "change" and "bind" leave the port where it was; a port comes with "add" and goes with "remove".
        if (action && (qstrcmp(action, "add") == 0 || qstrcmp(action, "remove") == 0))
            any = true;
        udev_device_unref(device);
    }
    if (any)
        Q_EMIT changed();
}
