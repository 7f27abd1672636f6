#pragma once

#include "platform/portlist.h"

#include <QList>
#include <QStringList>

// The serial ports the operating system reports, sorted by name, followed by
// any extra ports added by the caller (a simulated device's pseudo-terminal).
// On macOS only each device's call-out port (cu.*) is reported (MacPorts).
class SystemPortList final : public PortList {
public:
    int count() override;
    PortInfo at(int index) override;
    QList<PortInfo> all() override { return snapshot(); }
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

private:
    QList<PortInfo> snapshot() const;
    std::optional<PortInfo> findQuickly(const PortInfo& wanted) const;
    QList<PortInfo> m_first;
    QList<PortInfo> m_extra;
    QStringList m_extraFolders;
    QStringList m_removed;
};
