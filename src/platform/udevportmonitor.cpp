#include "platform/udevportmonitor.h"

#include "platform/systemportlist.h"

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
    while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
        const char* action = udev_device_get_action(device);
        // "change" and "bind" leave the port where it was; a port comes with "add" and goes with "remove".
        if (action && qstrcmp(action, "add") == 0)
            added(device);
        else if (action && qstrcmp(action, "remove") == 0)
            removed(device);
        udev_device_unref(device);
    }
}

void UdevPortMonitor::added(udev_device* device) {
    // The parent belongs to the device and goes with it.
    udev_device* parent = udev_device_get_parent(device);
    const auto port = SystemPortList::fromUdevTty(
        QString::fromLatin1(udev_device_get_sysname(device)),
        QString::fromLatin1(udev_device_get_devnode(device)),
        parent ? QString::fromLatin1(udev_device_get_driver(parent)) : QString(),
        parent ? QString::fromLatin1(udev_device_get_syspath(parent)) : QString(), [device](const char* key) {
            return QString::fromLatin1(udev_device_get_property_value(device, key));
        });
    if (port)
        Q_EMIT portAppeared(*port);
    else
        Q_EMIT changed();
}

void UdevPortMonitor::removed(udev_device* device) {
    const auto devnode = QString::fromLatin1(udev_device_get_devnode(device));
    if (devnode.isEmpty())
        Q_EMIT changed();
    else
        Q_EMIT portLeft(devnode);
}
