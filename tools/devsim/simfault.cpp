#include "devsim/simfault.h"

#include <QStringList>

#include <algorithm>
#include <cctype>

namespace {

// Gaps long enough that a host reading the terminal sees the pieces as separate reads.
constexpr int DefaultSplitGapMs = 10;
constexpr int DefaultDoubleGapMs = 10;

struct KindName {
    SimFault::Kind kind;
    const char* name;
    bool takesNumber;
    bool needsNumber;
};

constexpr KindName KindNames[] = {
    {SimFault::Kind::Reply, "reply", true, false},
    {SimFault::Kind::Corrupt, "corrupt", true, false},
    {SimFault::Kind::Drop, "drop", true, false},
    {SimFault::Kind::Delay, "delay", true, false},
    {SimFault::Kind::Split, "split", false, false},
    {SimFault::Kind::Garbage, "garbage", true, false},
    {SimFault::Kind::DoubleVersion, "double-version", false, false},
    {SimFault::Kind::Silent, "silent", false, false},
    {SimFault::Kind::Disconnect, "disconnect", true, true},
    {SimFault::Kind::NoAnnounce, "no-announce", false, false},
};

std::optional<SimFault> failed(QString* error, const QString& reason) {
    if (error != nullptr)
        *error = reason;
    return std::nullopt;
}

std::optional<int> parseMilliseconds(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

QByteArray defaultGarbage() {
    return QByteArrayLiteral("\xF0\x0F\xAA\x55#~");
}

QString SimFault::toString() const {
    QString text;
    for (const auto& entry : KindNames) {
        if (entry.kind == kind)
            text = QLatin1String(entry.name);
    }
    if (command > 0)
        text += QStringLiteral("@%1").arg(command);
    switch (kind) {
    case Kind::Reply:
        text += QLatin1Char('=') + QString::fromLatin1(reply);
        break;
    case Kind::Delay:
    case Kind::Split:
    case Kind::DoubleVersion:
        text += QStringLiteral("=%1").arg(delayMs);
        break;
    case Kind::Garbage:
        text += QLatin1Char('=') + QString::fromLatin1(reply.toHex().toUpper());
        break;
    case Kind::Corrupt:
    case Kind::Drop:
    case Kind::Silent:
    case Kind::Disconnect:
    case Kind::NoAnnounce:
        break;
    }
    return text;
}

std::optional<SimFault> parseFault(const QString& faultText, QString* error) {
    QString kindText = faultText.trimmed();
    QString value;
    bool hasValue = false;
    if (const auto eq = kindText.indexOf(QLatin1Char('=')); eq >= 0) {
        value = kindText.mid(eq + 1);
        kindText.truncate(eq);
        hasValue = true;
    }
    QString numberText;
    bool hasNumber = false;
    if (const auto at = kindText.indexOf(QLatin1Char('@')); at >= 0) {
        numberText = kindText.mid(at + 1);
        kindText.truncate(at);
        hasNumber = true;
    }

    const KindName* entry = nullptr;
    for (const auto& candidate : KindNames) {
        if (kindText == QLatin1String(candidate.name))
            entry = &candidate;
    }
    if (entry == nullptr)
        return failed(error, QStringLiteral("unknown fault kind \"%1\"").arg(kindText));

    SimFault fault;
    fault.kind = entry->kind;
    if (hasNumber) {
        bool ok = false;
        fault.command = numberText.toInt(&ok);
        if (!entry->takesNumber)
            return failed(error, QStringLiteral("%1 takes no command number").arg(kindText));
        if (!ok || fault.command < 1)
            return failed(error, QStringLiteral("command number must be 1 or more: \"%1\"").arg(numberText));
    } else if (entry->needsNumber) {
        return failed(error, QStringLiteral("%1 needs a command number: %1@N").arg(kindText));
    }

    switch (fault.kind) {
    case SimFault::Kind::Reply: {
        const QString letter = value.toUpper();
        if (!hasValue || (letter != QLatin1String("N") && letter != QLatin1String("V") &&
                          letter != QLatin1String("P") && letter != QLatin1String("U")))
            return failed(error, QStringLiteral("reply needs =N, =V, =P or =U"));
        fault.reply = letter.toLatin1();
        break;
    }
    case SimFault::Kind::Delay: {
        const auto ms = parseMilliseconds(value);
        if (!hasValue || !ms)
            return failed(error, QStringLiteral("delay needs =MS, a number of milliseconds"));
        fault.delayMs = *ms;
        break;
    }
    case SimFault::Kind::Split:
    case SimFault::Kind::DoubleVersion: {
        fault.delayMs = fault.kind == SimFault::Kind::Split ? DefaultSplitGapMs : DefaultDoubleGapMs;
        if (hasValue) {
            const auto ms = parseMilliseconds(value);
            if (!ms)
                return failed(error, QStringLiteral("%1 takes =MS, a number of milliseconds").arg(kindText));
            fault.delayMs = *ms;
        }
        break;
    }
    case SimFault::Kind::Garbage: {
        fault.reply = defaultGarbage();
        if (hasValue) {
            const QByteArray hex = value.toLatin1();
            const bool isHex =
                !hex.isEmpty() && hex.size() % 2 == 0 && std::all_of(hex.cbegin(), hex.cend(), [](char c) {
                    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                });
            if (!isHex)
                return failed(error, QStringLiteral("garbage takes =HEX, the noise bytes in hexadecimal"));
            fault.reply = QByteArray::fromHex(hex);
        }
        break;
    }
    case SimFault::Kind::Corrupt:
    case SimFault::Kind::Drop:
    case SimFault::Kind::Silent:
    case SimFault::Kind::Disconnect:
    case SimFault::Kind::NoAnnounce:
        if (hasValue)
            return failed(error, QStringLiteral("%1 takes no value").arg(kindText));
        break;
    }
    return fault;
}
