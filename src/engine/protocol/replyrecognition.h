#pragma once

#include <QByteArray>

// What the receive buffer holds. Replies have no terminator and no length, so
// the decision rests on the whole buffer, its length and where marker bytes lie.
enum class ReplyKind {
    Ack,                // exactly "K"
    ChecksumError,      // exactly "N"
    VerificationFail,   // exactly "V"
    ProtectionTripped,  // exactly "P"
    UnknownCommand,     // exactly "U"
    VersionReply,       // device character followed later by "K"
    VersionIncomplete,  // device character, no "K" after it yet: keep collecting
    IdentifyReply,      // five bytes holding "!", or during a probe "!" and four bytes ending the buffer
    IdentifyIncomplete, // during a probe: "!" among the last four bytes, the rest still to come
    Null,               // starts with 0x00
    OtherText,          // anything else: shown raw and dropped
};

struct Recognition {
    ReplyKind kind = ReplyKind::OtherText;
    // Status letter or bootloader version reply, for the dispatcher.
    QByteArray packet;
    // VersionIncomplete only: the buffer starts with 0x00.
    bool leadingNull = false;
    // IdentifyReply only: the five bytes read as the identify reply.
    QByteArray identify;
    // How many bytes from the front of the buffer the outcome uses up; the bytes
    // after them stay for the next recognition. A USB-serial adapter hands the
    // host whatever has arrived, so the next reply may follow in the same read.
    qsizetype consumed = 0;
};

class ReplyRecognition final {
public:
    // deviceChar empty matches nothing. Once the final command has been sent
    // (finished), the new firmware's start-up text may hold the device
    // character and a later "K", or "!" in five bytes; it is never taken for a
    // bootloader or identify reply then. `probing`: an identify query is out on
    // this port, so an identify reply that comes in pieces, or after other
    // bytes, is put together.
    static Recognition recognise(const QByteArray& inBuff, const QByteArray& deviceChar, bool finished,
                                 bool probing = false);

    // "!", product digit, three version characters: "v1.2.3".
    static QByteArray versionLabel(const QByteArray& identifyReply);
};
