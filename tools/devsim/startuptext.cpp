/*
 * Turns a start-up text given on a command line into the bytes the device will send. Backslash
 * escapes are decoded one character at a time, and the first bad character or escape ends the
 * parse. Only after the whole text is decoded does it check that the bytes end with the "v" label
 * built from the new version.
 */
#include "devsim/startuptext.h"

#include "devsim/simproduct.h"

namespace startuptext {

std::optional<QByteArray> parse(const QString& text, const QString& newVersion, QString* error) {
    // Stores the reason only when the caller passed a place for it, and always yields an empty
    // optional.
    const auto fail = [error](const QString& why) -> std::optional<QByteArray> {
        if (error != nullptr)
            *error = why;
        return std::nullopt;
    };
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A character above 0xFF has no single byte, so the text is refused rather than cut down
        // to its low byte.
        if (c.unicode() > 0xFF)
            return fail(QStringLiteral("only Latin-1 characters and escapes can be sent"));
        if (c != QLatin1Char('\\')) {
            bytes += static_cast<char>(c.unicode());
            continue;
        }
        // A lone backslash at the end sees a null QChar and falls through to the unknown-escape
        // error.
        const QChar e = i + 1 < text.size() ? text.at(i + 1) : QChar();
        if (e == QLatin1Char('r')) {
            bytes += '\r';
            ++i;
        } else if (e == QLatin1Char('n')) {
            bytes += '\n';
            ++i;
        } else if (e == QLatin1Char('\\')) {
            bytes += '\\';
            ++i;
        } else if (e == QLatin1Char('x')) {
            const QString digits = text.mid(i + 2, 2);
            const auto isHex = [](QChar d) { return QStringLiteral("0123456789abcdefABCDEF").contains(d); };
            if (digits.size() != 2 || !isHex(digits.at(0)) || !isHex(digits.at(1)))
                return fail(QStringLiteral("\\x needs two hex digits"));
            const int value = digits.toInt(nullptr, 16);
            bytes += static_cast<char>(value);
            // Skips the "x" and both digits; the loop's ++i passes the last one. For "\x41" at i =
            // 0, the next character read is at i = 4.
            i += 3;
        } else {
            return fail(QStringLiteral("unknown escape; use \\r, \\n, \\\\ or \\xNN"));
        }
    }
    const auto digits = simproduct::versionDigits(newVersion);
    if (!digits)
        return fail(QStringLiteral("the new version must look like 1.2.4"));
    const QByteArray label = QByteArray("v") + digits->at(0) + '.' + digits->at(1) + '.' + digits->at(2);
    // The check is on the decoded bytes, so a label spelled with escapes, such as "\x76" for "v",
    // also passes.
    if (!bytes.endsWith(label))
        return fail(QStringLiteral("the text must end with the new version's label %1")
                        .arg(QString::fromLatin1(label)));
    return bytes;
}

} // namespace startuptext
