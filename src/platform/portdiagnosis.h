#pragma once

#include <QString>

// Why a port could not be opened, beyond the operating system's words: on Linux,
// which program holds it (from /proc) and which group may open it.
class PortDiagnosis final {
public:
    // The system's reason, followed by what the machine shows about the port.
    static QString explain(const QString& systemLocation, const QString& systemText);
    // "minicom (pid 1234)" for every other process with the device open; empty when none
    // can be seen (another user's processes are hidden from an unprivileged one).
    static QString holders(const QString& systemLocation);
    // The group owning the device file, when the user may not read and write it.
    static QString groupGrantingAccess(const QString& systemLocation);
};
