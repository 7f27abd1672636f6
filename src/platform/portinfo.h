#pragma once

#include <QString>

// A serial port as the user sees it in the port list: its name for display and
// logs, the driver behind it, and the path the serial control opens.
struct PortInfo {
    QString name;
    QString driverName;
    QString systemLocation;
};
