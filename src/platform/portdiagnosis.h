#pragma once

#include <QString>

// Why a port could not be opened, beyond the operating system's words: on Linux,
// which program holds it (from /proc) and which group may open it.
class PortDiagnosis final {
public:
    // The system's reason, followed by what the machine shows about the port: the
    // programs holding it when it refused because it is busy or locked, the group
    // that may open it when the user may not. errorCode is the serial control's.
    static QString explain(const QString& systemLocation, const QString& systemText, int errorCode);
    // A serial device that refused to open because another program has it (busy, or
    // locked), not because of its permissions or because it is no serial device.
    static bool heldElsewhere(const QString& systemLocation, int errorCode);
    // "minicom (pid 1234)" for every other process with the device open; empty when none
    // can be seen (another user's processes are hidden from an unprivileged one).
    static QString holders(const QString& systemLocation);
    // The group owning the device file, when the user may not read and write it.
    static QString groupGrantingAccess(const QString& systemLocation);
};
