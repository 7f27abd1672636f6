#pragma once

#include "platform/portinfo.h"

#include <QList>

#include <optional>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// What the registry says about serial ports. The ports Windows lists in its
// serial-port map (the key HARDWARE\DEVICEMAP\SERIALCOMM): one value per port,
// named after the driver's device object ("\Device\VCP0" for an FTDI adapter,
// "\Device\Silabser0", "\Device\USBSER000"), holding the port's name ("COM5");
// and the settings an adapter's driver keeps for its port.
namespace winportmap {

QList<PortInfo> ports();

// "\Device\VCP0" -> "VCP": the device object's name without its number, which
// names the driver the way the port list shows it on the other platforms.
QString driverName(const QString& deviceObject);

// The latency timer (milliseconds) of the FTDI adapter that serves a port
// ("COM5"), as its driver keeps it: the LatencyTimer value beside PortName in
// the "Device Parameters" key of the adapter's device, under
// HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS, which every user may read.
// Nothing when no FTDI device has that port or the value is missing.
std::optional<int> ftdiLatencyTimer(const QString& portName);
// The same search under another key: `devices` holds one key per device, each
// with one key per instance holding "Device Parameters".
std::optional<int> ftdiLatencyTimer(const QString& portName, HKEY root, const QString& devices);

} // namespace winportmap
