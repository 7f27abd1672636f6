#pragma once

#include <QStringView>

#include <cstdint>

class LineSource;
struct UpdateState;

// Reads the stored HEX lines as one stream of data bytes, the image: the data fields of
// rows 0, 1, 2 ... joined in file order, up to the first row after row 0 whose record type
// is 01 (end of file) or 04 (extended linear address). Load addresses, byte counts and
// checksums are not read; HexImageCheck makes sure a file is laid out so that this is right.
class HexByteReader final {
public:
    // The byte returned once the image has ended: erased flash reads as 0xFF, so the
    // rest of a partly filled row is written blank.
    static constexpr std::int64_t EndByte = 255;

    // The next byte of the image (0-255), or EndByte once the image has ended. The first
    // call also captures the entry bytes (the first four data bytes of row 0) into
    // PacketSuffix1..4. Moves s.LinePTR and s.AddressPTR and sets s.EndOfHexFile, which
    // is already true when the image's last byte is returned. The end of the store also
    // ends the image: no row at or beyond rowCount() is ever read, and an empty store
    // gives EndByte at once. Constant time per call.
    static std::int64_t GetNextByte(UpdateState& s, const LineSource& lines);

    // The pair of characters at 1-based `position` of `row`, read as a hexadecimal number.
    // Only leading hexadecimal digits count (either case): "3F" is 63, "7x" and "7" (the
    // row ends after one character) are 7, and "x7", "" or a position outside the row
    // give 0. The result is always 0-255.
    static std::int64_t pairValue(QStringView row, std::int64_t position);

    // The value of one hexadecimal digit, either case, or -1 for any other character.
    static int hexDigit(char16_t c);

    // Record types that end the image when the reader steps onto them.
    static bool endsImage(std::int64_t recordType) { return recordType == 1 || recordType == 4; }
};
