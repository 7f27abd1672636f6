#pragma once

#include <QString>

#include <cstdint>

// Why a firmware file cannot be used, in words for the user, and where.
struct HexProblem {
    enum class Kind {
        FileUnusable, // the file could not be opened or read, or is far too large
        TooFewLines,
        EmptyLine,
        NoStartCode,
        NotHex,
        TooShort,
        ByteCountMismatch,
        BadChecksum,
        NotDataRecord,
        ExtendedAddressFirst, // the file opens with an 02 or 04 record instead of the data at address 0
        NoDataBytes,
        FirstRecordTooShort,
        AddressGap,
        ImageTooLarge,
        NoEndRecord,
        DataAfterEnd,
    };

    // 1-based line number in the file; 0 when the problem concerns the whole file.
    std::int64_t line = 0;
    // Plain words, starting in lower case, without a final full stop.
    QString text;
    Kind kind = Kind::FileUnusable;
};
