#include "engine/log/gzip.h"

#include <array>

namespace {

constexpr std::array<quint32, 256> crcTable() {
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

void appendLittleEndian32(QByteArray& out, quint32 value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>((value >> shift) & 0xff));
}

} // namespace

quint32 Gzip::crc32(const QByteArray& data) {
    static constexpr auto table = crcTable();
    quint32 c = 0xffffffffu;
    for (const char byte : data)
        c = table[(c ^ static_cast<quint8>(byte)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

QByteArray Gzip::compress(const QByteArray& data) {
    // qCompress gives the length (4 bytes, big-endian), then a zlib stream: a
    // 2-byte header, the raw deflate data, and an Adler-32 trailer of 4 bytes.
    QByteArray deflated;
    if (data.isEmpty()) {
        // An empty final block of fixed codes, which qCompress would not write.
        deflated = QByteArray("\x03\x00", 2);
    } else {
        // Level 4: a third of the time of zlib's default (6) on a run log, for logs about
        // 4 % larger. A station finishing many runs at once compresses them all on the
        // thread that serves every slot.
        const QByteArray zlib = qCompress(data, 4);
        constexpr int lengthPrefix = 4;
        constexpr int zlibHeader = 2;
        constexpr int adlerTrailer = 4;
        if (zlib.size() < lengthPrefix + zlibHeader + adlerTrailer)
            return {};
        const auto method = static_cast<quint8>(zlib.at(lengthPrefix));
        const auto flags = static_cast<quint8>(zlib.at(lengthPrefix + 1));
        // Deflate, and no preset dictionary: then the header is exactly two bytes.
        if ((method & 0x0f) != 8 || (flags & 0x20) != 0)
            return {};
        deflated =
            zlib.mid(lengthPrefix + zlibHeader, zlib.size() - lengthPrefix - zlibHeader - adlerTrailer);
    }

    QByteArray out;
    out.reserve(10 + deflated.size() + 8);
    // Magic, deflate, no flags, no time stamp, no extra flags, operating system unknown.
    out.append("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    out.append(deflated);
    appendLittleEndian32(out, crc32(data));
    appendLittleEndian32(out, static_cast<quint32>(data.size()));
    return out;
}
