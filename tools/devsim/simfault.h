#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>

// A misbehaviour the simulated device shows on request, for the reliability tests.
// `command` counts the bootloader's erase and write commands from 1, in the order
// they arrive; 0 means every command (for the kinds that take a number).
struct SimFault {
    enum class Kind {
        Reply,         // answer the command with `reply` ("N", "V", "P" or "U") and do not carry it out
        Corrupt,       // one byte of the command is damaged on the line: the bootloader answers "N"
        Drop,          // one byte of the command is lost on the line: the bootloader waits for
                       // the missing byte and discards the command after the idle gap, unanswered
        Delay,         // the reply comes `delayMs` later than it would
        Split,         // every bootloader version reply goes out one byte at a time, `delayMs` apart
        Garbage,       // the noise bytes `reply` arrive, as a chunk of their own, `delayMs` (10 by
                       // default) before the reply
        DoubleVersion, // the first poll is answered twice, the copy `delayMs` after the first
        Silent,        // the bootloader never answers anything; the application firmware still does
        Disconnect,    // the terminal closes when the command arrives, instead of an answer
        NoAnnounce,    // the new firmware starts after an update without printing its start-up text
    };

    // A constructor rather than an aggregate, so that SimFault{Kind::Silent} or
    // SimFault{Kind::Delay, 2, {}, 300} build without missing-initialiser warnings.
    SimFault(Kind kind = Kind::Reply, int command = 0, QByteArray reply = {}, int delayMs = 0)
        : kind(kind)
        , command(command)
        , reply(std::move(reply))
        , delayMs(delayMs) {}

    Kind kind = Kind::Reply;
    int command = 0;
    QByteArray reply;
    int delayMs = 0;

    bool appliesTo(int commandNumber) const { return command == 0 || command == commandNumber; }
    // The fault in the form parseFault() reads.
    QString toString() const;
};

// Reads "KIND[@N][=VALUE]": "reply@3=N", "corrupt@2", "drop@4", "delay@2=2100",
// "split", "split=25", "garbage@5", "garbage@5=00A5", "double-version", "silent",
// "disconnect@5", "no-announce". Gives nothing, and the reason in *error, for anything else.
std::optional<SimFault> parseFault(const QString& faultText, QString* error = nullptr);

// The noise a garbage fault sends when no bytes are given: none of them is a status
// letter, a device character, "!" or "v", so the host can only drop them.
QByteArray defaultGarbage();
