#pragma once

#include "platform/portinfo.h"

#include <QString>

// The name a station gives a slot, which its label and its counters go by: the
// socket's by-path name where the system has one (udev's /dev/serial/by-path,
// which stays with the USB socket whatever adapter is plugged into it and
// whatever ttyUSB number it is given), else the port's name. A port already
// named by such a link (a station's pattern chose it by its link) keeps that name.
QString stationSlotKey(const PortInfo& port);
// As above, with the folder of by-path links given (tests); empty: none.
QString stationSlotKey(const PortInfo& port, const QString& byPathFolder);
