#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reads a firmware file as rows of the HEX line store.
class HexFileLoader final {
public:
    struct Result {
        bool ok = false;
        QStringList lines;
        // Plain words for the user when !ok, e.g. "the file could not be opened".
        QString error;
    };

    // Firmware files for these devices hold at most about 200 KB of text. Anything
    // beyond 4 MiB is refused unread, so a wrong or hostile choice (a huge file, a device
    // node that never ends) costs neither time nor memory.
    static constexpr qint64 MaxFileBytes = 4 * 1024 * 1024;

    // One row per line: CR LF, LF and a lone CR all end a line; a break at the very end
    // adds no row, while an empty line (also a final one, after two breaks) is a row.
    // Bytes are taken as Latin-1, one character each, nothing trimmed or converted.
    // Never reads more than maxBytes + 1 bytes.
    static Result load(const QString& path, qint64 maxBytes = MaxFileBytes);

    static QStringList splitLines(const QByteArray& bytes);
};
