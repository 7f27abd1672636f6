#pragma once

#include "platform/portinfo.h"

#include <QList>

// The serial ports Windows lists in its serial-port map (the registry key
// HARDWARE\DEVICEMAP\SERIALCOMM): one value per port, named after the driver's
// device object ("\Device\VCP0" for an FTDI adapter, "\Device\Silabser0",
// "\Device\USBSER000"), holding the port's name ("COM5").
namespace winportmap {

QList<PortInfo> ports();

// "\Device\VCP0" -> "VCP": the device object's name without its number, which
// names the driver the way the port list shows it on the other platforms.
QString driverName(const QString& deviceObject);

} // namespace winportmap
