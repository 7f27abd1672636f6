#pragma once

#include <QString>

#include <cstdint>

// Why an update session ended without the new firmware announcing itself.
enum class FailureKind {
    None,
    PortNotOpened,     // the port could not be opened, or is no longer listed
    NoBootloaderReply, // the polls went unanswered until the watchdog ran out
    NoAcknowledgement, // a command went unacknowledged until the watchdog ran out
    ErrorReply,        // the bootloader answered a command with its error letter
    PortGone,          // the port vanished during the run
    Stopped,           // the front end stopped the session
    NoAnnouncement,    // every command was acknowledged, but the new firmware never announced itself
    NoWholeLabel,      // the new firmware's text never gave a whole version label ("v1.2.4")
};

struct SessionFailure {
    FailureKind kind = FailureKind::None;
    // ErrorReply: the letter ('N', 'V', 'P', 'U'), the number of the command it
    // answered (1 for the first erase) and that command's flash address.
    // NoAnnouncement, NoWholeLabel: `command` holds the seconds waited.
    char letter = 0;
    std::int64_t command = 0;
    std::int64_t address = 0;
    // The operating system's words, where it gave any, and the serial control's
    // error code (SerialControl::ErrorCode) for a port that did not open.
    QString detail;
    int errorCode = 0;

    // The error letter in words, as the activity log names it.
    static QString letterName(char letter);
    // One sentence for people: what failed, and where.
    QString describe() const;
};
