#include "demooutput.h"

#include <QByteArray>

#include <cstdio>

namespace demooutput {

QString escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        // The backslash is escaped too, so that a raw byte can never pass for an escape.
        if (code >= 0x20 && code <= 0x7E && code != u'\\') {
            out.append(c);
            continue;
        }
        // Log text holds one character per byte; anything wider is written as
        // its UTF-8 bytes so that nothing is lost.
        const QByteArray bytes = code <= 0xFF ? QByteArray(1, static_cast<char>(code)) : QString(c).toUtf8();
        for (const char byte : bytes)
            out.append(
                QStringLiteral("\\x%1").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0')));
    }
    return out;
}

void printLine(const char* prefix, const QString& text) {
    const QByteArray line = QByteArray(prefix) + ": " + escaped(text).toLatin1() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}

void printError(const QString& text) {
    const QByteArray line = "tarnwick-demo: " + text.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace demooutput
