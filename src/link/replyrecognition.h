#pragma once

#include <QByteArray>

// What the receive buffer holds. Replies have no terminator and no length, so
// the decision rests on the whole buffer, its length and where marker bytes lie.
enum class ReplyKind {
    Ack,               // exactly "K"
    ChecksumError,     // exactly "N"
    VerificationFail,  // exactly "V"
    ProtectionTripped, // exactly "P"
    UnknownCommand,    // exactly "U"
    VersionReply,      // device character followed later by "K"
    VersionIncomplete, // device character, no "K" after it yet: keep collecting
    IdentifyReply,     // five bytes holding "!"
    Null,              // starts with 0x00
    OtherText,         // anything else: shown raw and dropped
};

struct Recognition {
    ReplyKind kind = ReplyKind::OtherText;
    // Status letter or bootloader version reply, for the dispatcher.
    QByteArray packet;
    // VersionIncomplete only: the buffer starts with 0x00.
    bool leadingNull = false;
};

class ReplyRecognition final {
public:
    // deviceChar empty matches nothing. Once the final command has been sent
    // (finished), the new firmware's start-up text may hold the device
    // character and a later "K"; it is never taken for a bootloader reply then.
    static Recognition recognise(const QByteArray& inBuff, const QByteArray& deviceChar, bool finished);

    // "!", product digit, three version characters: "v1.2.3".
    static QByteArray versionLabel(const QByteArray& identifyReply);
};
