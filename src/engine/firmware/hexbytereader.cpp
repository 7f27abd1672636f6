#include "engine/firmware/hexbytereader.h"

#include "engine/firmware/linesource.h"
#include "engine/session/updatestate.h"

namespace {

// Character positions of an Intel HEX record line, counted from 1.
constexpr std::int64_t RecordTypePos = 8;
constexpr std::int64_t FirstDataPos = 10;

} // namespace

int HexByteReader::hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

std::int64_t HexByteReader::pairValue(QStringView row, std::int64_t position) {
    std::int64_t value = 0;
    for (std::int64_t index = position - 1; index <= position; ++index) {
        if (index < 0 || index >= row.size())
            break;
        const int digit = hexDigit(row[static_cast<qsizetype>(index)].unicode());
        if (digit < 0)
            break;
        value = value * 16 + digit;
    }
    return value;
}

std::int64_t HexByteReader::GetNextByte(UpdateState& s, const LineSource& lines) {
    if (s.EndOfHexFile)
        return EndByte;

    // A store that runs out of rows before an 01 or 04 record ends the image there, so
    // nothing past the last row is ever read.
    const std::int64_t rows = lines.rowCount();
    if (s.LinePTR < 0 || s.LinePTR >= rows) {
        s.EndOfHexFile = true;
        return EndByte;
    }

    // The application's first four bytes are its entry; the device gets them again in
    // the vector row, after the GOTO to the bootloader has taken their place at address 0.
    if (s.LinePTR == 0 && s.AddressPTR <= 0) {
        s.AddressPTR = FirstDataPos;
        const QString first = lines.row(0);
        s.PacketSuffix1 = pairValue(first, FirstDataPos);
        s.PacketSuffix2 = pairValue(first, FirstDataPos + 2);
        s.PacketSuffix3 = pairValue(first, FirstDataPos + 4);
        s.PacketSuffix4 = pairValue(first, FirstDataPos + 6);
    }

    const QString current = lines.row(s.LinePTR);
    const std::int64_t length = current.size();
    const std::int64_t value = pairValue(current, s.AddressPTR);

    // The row length is tested only after the read, so every row entered yields a byte.
    // Comparing before adding 2 (AddressPTR + 2 <= L - 3) keeps the position from
    // overflowing whatever its value.
    if (s.AddressPTR <= length - 5) {
        s.AddressPTR += 2;
        return value;
    }

    s.LinePTR += 1;
    s.AddressPTR = FirstDataPos;
    if (s.LinePTR >= rows || endsImage(pairValue(lines.row(s.LinePTR), RecordTypePos)))
        s.EndOfHexFile = true;
    return value;
}
