#include "engine/firmware/heximagecheck.h"

#include "engine/firmware/hexbytereader.h"
#include "engine/firmware/linesource.h"
#include "engine/firmware/producttable.h"

#include <algorithm>

namespace {

using Kind = HexProblem::Kind;

// The byte whose two hexadecimal digits start at 1-based `position`; the caller has
// already made sure both are digits.
int byteAt(QStringView row, qsizetype position) {
    return HexByteReader::hexDigit(row[position - 1].unicode()) * 16 +
           HexByteReader::hexDigit(row[position].unicode());
}

struct Record {
    int count = 0;
    int address = 0;
    int type = 0;
    int firstWord = 0; // the first two data bytes, the payload of an 02 or 04 record
};

// Smallest record: ":", byte count, address, type and checksum, no data.
constexpr qsizetype MinRecordLength = 11;

std::optional<HexProblem> problem(Kind kind, std::int64_t line, QString text) {
    return HexProblem{line, std::move(text), kind};
}

QString hex4(std::int64_t value) {
    return QLatin1String("0x") + QString::number(value, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

// Whether `row` is an Intel HEX record whose fields agree with each other.
std::optional<HexProblem> checkRecord(QStringView row, std::int64_t line, Record& record) {
    if (row.isEmpty())
        return problem(Kind::EmptyLine, line, QStringLiteral("the line is empty"));
    if (row[0] != u':')
        return problem(Kind::NoStartCode, line, QStringLiteral("the line does not start with \":\""));
    for (qsizetype i = 1; i < row.size(); ++i) {
        if (HexByteReader::hexDigit(row[i].unicode()) < 0)
            return problem(Kind::NotHex, line,
                           QStringLiteral("character %1 is not a hexadecimal digit").arg(i + 1));
    }
    if (row.size() < MinRecordLength)
        return problem(Kind::TooShort, line, QStringLiteral("the line is too short to be a record"));

    record.count = byteAt(row, 2);
    if (row.size() != MinRecordLength + 2 * record.count)
        return problem(Kind::ByteCountMismatch, line,
                       QStringLiteral("the record's byte count does not match the length of the line"));

    int sum = 0;
    for (qsizetype position = 2; position < row.size(); position += 2)
        sum += byteAt(row, position);
    if ((sum & 0xFF) != 0)
        return problem(Kind::BadChecksum, line, QStringLiteral("the record's checksum is wrong"));

    record.address = byteAt(row, 4) * 256 + byteAt(row, 6);
    record.type = byteAt(row, 8);
    record.firstWord = record.count >= 2 ? byteAt(row, 10) * 256 + byteAt(row, 12) : 0;
    return std::nullopt;
}

// An image that ends at an 04 record may be followed by more records up to the 01 record.
// Most set the configuration bits far above the program, which is fine; but program data
// that an 04 record moves back into the application area would never be written, and the
// device would run a program with a piece missing.
std::optional<HexProblem> checkAfterEnd(const LineSource& rows, std::int64_t endIndex, const Record& end,
                                        std::int64_t processorIndex, std::int64_t limit) {
    if (end.type != 4)
        return std::nullopt;
    std::int64_t base = std::int64_t{end.firstWord} << 16;
    for (std::int64_t index = endIndex + 1; index < processorIndex; ++index) {
        const QString text = rows.row(index);
        Record record;
        if (checkRecord(text, index + 1, record))
            continue; // a HEX tool would not load it either
        if (record.type == 1)
            break;
        if (record.type == 4 && record.count == 2)
            base = std::int64_t{record.firstWord} << 16;
        else if (record.type == 2 && record.count == 2)
            base = std::int64_t{record.firstWord} << 4;
        else if (record.type == 0 && record.count > 0 && base + record.address < limit)
            return problem(Kind::DataAfterEnd, index + 1,
                           QStringLiteral("the record holds program data for address %1, after the end of "
                                          "the image at line %2, and it would not be written")
                               .arg(hex4(base + record.address), QString::number(endIndex + 1)));
    }
    return std::nullopt;
}

} // namespace

std::optional<HexProblem> HexImageCheck::checkLineCount(const LineSource& rows) {
    if (rows.rowCount() < 2)
        return problem(Kind::TooFewLines, 0, QStringLiteral("the file has fewer than two lines"));
    return std::nullopt;
}

std::optional<HexProblem> HexImageCheck::check(const LineSource& rows, const Product& product) {
    if (auto tooFew = checkLineCount(rows))
        return tooFew;

    const std::int64_t processorIndex = rows.rowCount() - 2;
    const std::int64_t limit = product.pageBytes() > 0 ? product.maxImageBytes() : 0;
    std::int64_t imageBytes = 0;

    for (std::int64_t index = 0;; ++index) {
        const std::int64_t line = index + 1;
        if (index == processorIndex)
            return problem(Kind::NoEndRecord, line,
                           QStringLiteral("the image has no end record (type 01 or 04) before the "
                                          "processor line"));

        const QString text = rows.row(index);
        Record record;

        // The row the reader stops at is found the way the reader finds it, so that a
        // row it would take as the end is never mistaken for data here, nor the reverse.
        if (index > 0 && HexByteReader::endsImage(HexByteReader::pairValue(text, 8))) {
            if (auto malformed = checkRecord(text, line, record))
                return malformed;
            // The two data bytes are the upper half of the addresses that follow; without
            // them nobody can tell where the following records belong.
            if (record.type == 4 && record.count != 2)
                return problem(Kind::ByteCountMismatch, line,
                               QStringLiteral("the extended address record does not hold two data bytes"));
            return checkAfterEnd(rows, index, record, processorIndex, limit);
        }

        if (auto malformed = checkRecord(text, line, record))
            return malformed;
        if (index == 0 && (record.type == 2 || record.type == 4))
            return problem(
                Kind::ExtendedAddressFirst, line,
                QStringLiteral("the file starts with an extended address record (type %1) instead of the "
                               "program's data at address 0x0000. Export the firmware as an Intel HEX file "
                               "whose first line is the data record for address 0x0000, for example in the "
                               "INHX8M format or without the leading extended address record")
                    .arg(record.type, 2, 10, QLatin1Char('0')));
        if (record.type != 0) {
            const QString type = QStringLiteral("%1").arg(record.type, 2, 16, QLatin1Char('0')).toUpper();
            return problem(
                Kind::NotDataRecord, line,
                index == 0
                    ? QStringLiteral("the first record is of type %1, not a data record (type 00)").arg(type)
                    : QStringLiteral("the record is of type %1, not a data record (type 00)").arg(type));
        }
        if (record.count == 0)
            return problem(Kind::NoDataBytes, line, QStringLiteral("the data record holds no data bytes"));
        // The entry bytes are the first record's first four data bytes.
        if (index == 0 && record.count < 4)
            return problem(Kind::FirstRecordTooShort, line,
                           QStringLiteral("the first record holds fewer than four data bytes"));
        if (record.address != imageBytes) {
            return problem(Kind::AddressGap, line,
                           index == 0 ? QStringLiteral("the first record starts at address %1, not at 0x0000")
                                            .arg(hex4(record.address))
                                      : QStringLiteral("the record starts at address %1, not at %2 where the "
                                                       "record before it ended")
                                            .arg(hex4(record.address), hex4(imageBytes)));
        }
        imageBytes += record.count;
        if (imageBytes > limit)
            return problem(Kind::ImageTooLarge, line,
                           QStringLiteral("the image is larger than the %1 bytes that fit in a %2")
                               .arg(QString::number(limit), product.processor));
    }
}

QString HexImageCheck::visible(const QString& text) {
    QString shown;
    for (const QChar c : text) {
        const auto code = c.unicode();
        if (c == u' ')
            shown += QStringLiteral("<space>");
        else if (c == u'\r')
            shown += QStringLiteral("<CR>");
        else if (c == u'\n')
            shown += QStringLiteral("<LF>");
        else if (c == u'\t')
            shown += QStringLiteral("<TAB>");
        else if (code < 0x20 || (code >= 0x7F && code <= 0xA0) || code == 0xAD || code == 0xFEFF)
            shown += QStringLiteral("<0x%1>")
                         .arg(code, 2, 16, QLatin1Char('0'))
                         .toUpper()
                         .replace(QStringLiteral("<0X"), QStringLiteral("<0x"));
        else
            shown += c;
    }
    return shown;
}

QString HexImageCheck::unknownProcessorMessage(const LineSource& rows, const QString& processorType) {
    QString text =
        QStringLiteral("This firmware file cannot be used: its processor line (line %1, the "
                       "second-to-last line) names the processor \"%2\", which no supported "
                       "product uses.")
            .arg(QString::number(std::max<std::int64_t>(rows.rowCount() - 1, 0)), visible(processorType));
    // Point at a known name elsewhere near the end: the usual faults are an extra
    // line after the processor line, a missing one, or stray characters around it.
    const std::int64_t first = std::max<std::int64_t>(rows.rowCount() - 6, 0);
    for (std::int64_t index = rows.rowCount() - 1; index >= first; --index) {
        const QString row = rows.row(index);
        for (const auto& product : ProductTable::rows()) {
            if (index != rows.rowCount() - 2 && row.mid(1) == product.processor) {
                return text + QStringLiteral(" Line %1 names %2, but the processor name must stand on the "
                                             "second-to-last line.")
                                  .arg(QString::number(index + 1), product.processor);
            }
            if (index == rows.rowCount() - 2 &&
                row.mid(1).trimmed().compare(product.processor, Qt::CaseInsensitive) == 0) {
                return text + QStringLiteral(" The name must read exactly %1.").arg(product.processor);
            }
        }
    }
    return text;
}

QString HexImageCheck::message(const HexProblem& problem) {
    if (problem.line > 0)
        return QStringLiteral("This firmware file cannot be used: line %1: %2.")
            .arg(QString::number(problem.line), problem.text);
    return QStringLiteral("This firmware file cannot be used: %1.").arg(problem.text);
}
