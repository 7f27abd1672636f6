#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

// Builds Intel HEX lines with correct checksums, so that each test case states only the
// one thing it gets wrong.
class HexFixture final {
public:
    // A record with the given byte count field, which need not match the data.
    static QString rawRecord(int count, int address, int type, const QByteArray& data) {
        QByteArray fields;
        fields.append(char(count));
        fields.append(char(address >> 8));
        fields.append(char(address));
        fields.append(char(type));
        fields.append(data);
        int sum = 0;
        for (const char byte : fields)
            sum += static_cast<unsigned char>(byte);
        fields.append(char(-sum));
        return QLatin1Char(':') + QString::fromLatin1(fields.toHex().toUpper());
    }

    static QString record(int type, int address, const QByteArray& data) {
        return rawRecord(static_cast<int>(data.size()), address, type, data);
    }

    static QString data(int address, const QByteArray& bytes) { return record(0, address, bytes); }

    static QString endOfFile() { return QStringLiteral(":00000001FF"); }

    // The image as data records of `perRecord` bytes from address 0 upwards.
    static QStringList dataRecords(const QByteArray& image, int perRecord = 16) {
        QStringList lines;
        for (qsizetype at = 0; at < image.size(); at += perRecord)
            lines.append(data(static_cast<int>(at), image.mid(at, perRecord)));
        return lines;
    }

    // A whole firmware file as the updater expects it: data records, the end-of-file
    // record, the processor line and a version line.
    static QStringList file(const QByteArray& image, const QString& processor, int perRecord = 16) {
        QStringList lines = dataRecords(image, perRecord);
        lines << endOfFile() << QLatin1Char(':') + processor << QStringLiteral(":v1.2.4");
        return lines;
    }

    // Deterministic bytes that differ from record to record, so a byte read from the
    // wrong place shows.
    static QByteArray pattern(qsizetype size, std::uint32_t seed = 1) {
        QByteArray bytes(size, Qt::Uninitialized);
        std::uint32_t state = seed == 0 ? 1 : seed;
        for (auto& byte : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = char(state);
        }
        return bytes;
    }

    // Intel HEX as a standard tool reads it: record addresses honoured, 02 and 04 records
    // moving the base, nothing after the 01 record or the processor line. Used as the
    // independent expectation for what the byte reader must deliver. Returns the bytes
    // that land in the first `span` addresses and whether each address was filled.
    static void decode(const QStringList& rows, std::int64_t span, QByteArray& bytes, QList<bool>& filled) {
        bytes = QByteArray(span, '\xFF');
        filled = QList<bool>(span, false);
        std::int64_t base = 0;
        for (qsizetype i = 0; i + 2 < rows.size(); ++i) {
            const QString& row = rows.at(i);
            if (!row.startsWith(QLatin1Char(':')) || row.size() % 2 == 0)
                continue;
            const QByteArray raw = QByteArray::fromHex(row.mid(1).toLatin1());
            int sum = 0;
            for (const char byte : raw)
                sum += static_cast<unsigned char>(byte);
            // fromHex skips what is not a digit, so a short result means a bad line.
            if (raw.size() < 5 || raw.size() * 2 != row.size() - 1 || (sum & 0xFF) != 0 ||
                raw.size() != 5 + static_cast<unsigned char>(raw.at(0)))
                continue;
            const int count = static_cast<unsigned char>(raw.at(0));
            const int address =
                static_cast<unsigned char>(raw.at(1)) * 256 + static_cast<unsigned char>(raw.at(2));
            const int type = static_cast<unsigned char>(raw.at(3));
            const QByteArray payload = raw.mid(4, count);
            const int word = payload.size() >= 2 ? static_cast<unsigned char>(payload.at(0)) * 256 +
                                                       static_cast<unsigned char>(payload.at(1))
                                                 : 0;
            if (type == 1)
                return;
            if (type == 4 && count == 2)
                base = std::int64_t{word} << 16;
            else if (type == 2 && count == 2)
                base = std::int64_t{word} << 4;
            else if (type == 0) {
                for (qsizetype k = 0; k < payload.size(); ++k) {
                    const std::int64_t at = base + address + k;
                    if (at >= 0 && at < span) {
                        bytes[at] = payload.at(k);
                        filled[at] = true;
                    }
                }
            }
        }
    }
};
