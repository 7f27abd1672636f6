#pragma once

#include "platform/portlist.h"

#include <QList>

// The serial ports the operating system reports, sorted by name, followed by
// any extra ports added by the caller (a simulated device's pseudo-terminal).
class SystemPortList final : public PortList {
public:
    int count() override;
    PortInfo at(int index) override;

    void addExtraPort(const PortInfo& port);

    // On Linux the kernel driver of the port's device as sysfs tells it
    // (ftdi_sio, cp210x, cdc_acm ...); elsewhere, or when sysfs has no answer,
    // the description the serial port framework gives.
    static QString driverNameFor(const QString& portName, const QString& description);

private:
    QList<PortInfo> snapshot() const;
    QList<PortInfo> m_extra;
};
