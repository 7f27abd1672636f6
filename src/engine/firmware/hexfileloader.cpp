#include "engine/firmware/hexfileloader.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace {

HexFileLoader::Result failure(QString error) {
    HexFileLoader::Result result;
    result.error = std::move(error);
    return result;
}

QString tooLarge(qint64 maxBytes) {
    constexpr qint64 MiB = 1024 * 1024;
    const QString limit = maxBytes % MiB == 0 ? QStringLiteral("%1 MiB").arg(maxBytes / MiB)
                                              : QStringLiteral("%1 bytes").arg(maxBytes);
    return QStringLiteral("the file is larger than %1, far too large for a firmware file").arg(limit);
}

} // namespace

QStringList HexFileLoader::splitLines(const QByteArray& bytes) {
    QStringList lines;
    const char* const data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (data[i] != '\n' && data[i] != '\r')
            continue;
        lines.append(QString::fromLatin1(data + start, i - start));
        if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines.append(QString::fromLatin1(data + start, size - start));
    return lines;
}

HexFileLoader::Result HexFileLoader::load(const QString& path, qint64 maxBytes) {
    maxBytes = std::clamp<qint64>(maxBytes, 0, std::numeric_limits<qint64>::max() - 1);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("the file could not be opened"));

    // A regular file's size is known up front; a pipe or device node reports none, so
    // the read below stops one byte past the limit whatever the source.
    if (!file.isSequential() && file.size() > maxBytes)
        return failure(tooLarge(maxBytes));

    QByteArray bytes;
    if (!file.isSequential())
        bytes.reserve(file.size() + 1);
    constexpr qint64 Chunk = 64 * 1024;
    for (;;) {
        const qint64 room = maxBytes + 1 - bytes.size();
        if (room <= 0)
            return failure(tooLarge(maxBytes));
        const qint64 want = std::min(room, Chunk);
        const qsizetype used = bytes.size();
        bytes.resize(used + want);
        const qint64 got = file.read(bytes.data() + used, want);
        if (got < 0)
            return failure(QStringLiteral("the file could not be read"));
        bytes.resize(used + got);
        if (got == 0)
            break;
    }

    // Some editors save a UTF-8 byte-order mark before the first record; it is no
    // part of the record, and the byte reader would take it for one.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);

    Result result;
    result.ok = true;
    result.lines = splitLines(bytes);
    return result;
}
