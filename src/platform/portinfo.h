#pragma once

#include <QString>

#include <optional>

// A serial port as the user sees it in the port list: its name for display and
// logs, the driver behind it, and the path the serial control opens. The USB
// adapter's own details follow where the system gives them, for the run log's
// header; each has a default so that {name, driver, location} still builds a port.
struct PortInfo {
    QString name;
    QString driverName;
    QString systemLocation;
    QString description{};
    QString serialNumber{};
    // Absent rather than 0 when the system does not say: no value of a USB
    // identifier is reserved to mean "unknown".
    std::optional<quint16> vendorId{};
    std::optional<quint16> productId{};
    // The adapter's place on the USB bus as Linux names it ("1-1.2": bus 1,
    // root port 1, hub port 2); empty where the system gives no such path.
    QString usbLocation{};
};
