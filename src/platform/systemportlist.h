#pragma once

#include "platform/portlist.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class PortWatcher;

// The serial ports the operating system reports, sorted by name, followed by
// any extra ports added by the caller (a simulated device's pseudo-terminal).
// On macOS only each device's call-out port (cu.*) is reported (MacPorts).
//
// Reading the system's ports in full asks for every port's details (on Linux
// udev's and sysfs's entries of every tty), so the list also keeps what its last
// full read found and amends it as the system tells of a port that came or went
// with the port's details in the telling: known() gives that without asking the
// system again.
class SystemPortList final : public PortList {
public:
    // The system's own ports with their details, in no particular order.
    using SystemRead = std::function<QList<PortInfo>()>;

    // Without a read given, the system's ports as the build's serial framework lists them.
    explicit SystemPortList(SystemRead read = {});

    int count() override;
    PortInfo at(int index) override;
    // Reads the system's ports in full, and keeps what it found.
    QList<PortInfo> all() override { return snapshot(); }
    // The kept ports, and the extra ports and folders' entries as they are now.
    QList<PortInfo> known() override;

    // The system said that this port appeared, and gave its details.
    void portAppeared(const PortInfo& port);
    // The system said that the port at this path left.
    void portLeft(const QString& systemLocation);
    // A watcher of the system's ports and of the extra folders, whose notices of
    // ports that came or went amend this list; it is to outlive neither the list
    // nor its notices' receivers.
    std::unique_ptr<PortWatcher> createWatcher();

    // Asks after the one port: a port the caller added or a folder's entry from what
    // this list holds, and on Linux a system port from its own entry in sysfs. Only a
    // port not found that way costs a read of the whole list.
    std::optional<PortInfo> find(const PortInfo& wanted) override;

    void addExtraPort(const PortInfo& port);
    // Every entry of the folder is a port (a link to a terminal, named as the port),
    // read again each time the ports are listed: removing an entry unplugs its port.
    void addExtraFolder(const QString& folder);
    QStringList extraFolders() const { return m_extraFolders; }
    // A port that appears ahead of every other, as a newly plugged adapter may.
    void addPortFirst(const PortInfo& port);
    // The port of that name leaves the list, as an unplugged adapter does.
    void removePort(const QString& name);

    // On Linux the kernel driver of the port's device as sysfs tells it
    // (ftdi_sio, cp210x, cdc_acm ...); elsewhere, or when sysfs has no answer,
    // the description the serial port framework gives.
    static QString driverNameFor(const QString& portName, const QString& description);
    // On Linux the adapter's USB path ("1-1.2") from sysfs; empty elsewhere, and
    // for a port that is not on USB.
    static QString usbLocationFor(const QString& portName);
    // The USB path in a resolved sysfs device path of a tty, or empty.
    static QString usbLocationFromDevicePath(const QString& devicePath);
    // A tty that udev says was added, as a full read would list it, from the values
    // of udev's device: its name and node, its parent device's driver and sysfs path
    // (empty: no parent), and its properties by name. Nothing where the device alone
    // cannot tell: a tty without a parent (a virtual console, a Bluetooth link) or a
    // built-in UART, which only opening it shows to be there.
    static std::optional<PortInfo> fromUdevTty(const QString& name, const QString& devnode,
                                               const QString& parentDriver, const QString& parentSyspath,
                                               const std::function<QString(const char*)>& property);

private:
    QList<PortInfo> snapshot();
    QList<PortInfo> readSystem() const;
    QList<PortInfo> compose(const QList<PortInfo>& system) const;

    SystemRead m_read;
    // What the last full read found of the system's ports, in order, amended since.
    std::optional<QList<PortInfo>> m_kept;
    std::optional<PortInfo> findQuickly(const PortInfo& wanted) const;
    QList<PortInfo> m_first;
    QList<PortInfo> m_extra;
    QStringList m_extraFolders;
    QStringList m_removed;
};
