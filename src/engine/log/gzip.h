#pragma once

#include <QByteArray>
#include <QtGlobal>

// A gzip file's bytes (RFC 1952), for logs that support opens with zcat or any
// archive tool. QtCore compresses only to zlib's format; the deflate data inside
// that is the same, so only the wrapping around it differs.
class Gzip final {
public:
    // One gzip member holding the data; empty when the data could not be compressed.
    static QByteArray compress(const QByteArray& data);
    // The CRC-32 gzip keeps of the uncompressed data (ISO 3309, reflected, as zlib computes it).
    static quint32 crc32(const QByteArray& data);
};
