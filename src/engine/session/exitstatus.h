#pragma once

#include "engine/session/sessionfailure.h"

// The tool's exit statuses. With several devices the highest among them is the
// tool's, so a graver outcome is never hidden behind a lighter one. A station's
// record that could not be written (7) outranks every device's failure (3-6),
// which the record holds, and gives way only to devices stopped mid-write (130),
// which wait in their bootloader for a recovery.
enum class ExitStatus : int {
    Updated = 0,      // every device named (or found) was updated
    Usage = 1,        // the command line is wrong
    FileRefused = 2,  // the firmware file failed its checks; no port was opened
    NoDevice = 3,     // no device, a device of another product, or a port that could not be opened
    NoAnswer = 4,     // a device stopped answering during the update, or its port vanished
    DeviceError = 5,  // a device's bootloader answered a command with an error
    WrongVersion = 6, // station: the new firmware announced another version than --expect-version
    NotRecorded = 7,  // station: the record could not be written; no new device was taken after that
    DatabaseUnavailable =
        8,              // report: the database could not be reached, refused us, or a view could not be read
    DatabaseTables = 9, // report: the database's tables are missing, newer, or could not be made
    Interrupted = 130,
};

inline int code(ExitStatus status) {
    return static_cast<int>(status);
}

// A port that vanishes mid-run counts as a device that stopped answering (4), not as
// a port that could not be opened (3): by then the device may already be partly
// written and waiting in its bootloader, and what the user must do next is the
// recovery of an interrupted update, not a check of the cabling before anything began.
inline ExitStatus statusFor(FailureKind kind) {
    switch (kind) {
    case FailureKind::None:
        return ExitStatus::Updated;
    case FailureKind::PortNotOpened:
        return ExitStatus::NoDevice;
    case FailureKind::NoBootloaderReply:
    case FailureKind::NoAcknowledgement:
    case FailureKind::PortGone:
    case FailureKind::NoAnnouncement:
    case FailureKind::NoWholeLabel:
        return ExitStatus::NoAnswer;
    case FailureKind::ErrorReply:
        return ExitStatus::DeviceError;
    case FailureKind::Stopped:
        return ExitStatus::Interrupted;
    }
    return ExitStatus::NoAnswer;
}
