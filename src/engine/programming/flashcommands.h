#pragma once

#include "engine/session/updatestate.h"

#include <QByteArray>

#include <cstdint>
#include <functional>

// The bytes of the bootloader's erase-page and write-row commands, ready for SendData.
class FlashCommands final {
public:
    // A row must hold the four-byte GOTO at address 0 and the four entry bytes at the
    // end of the vector row; with fewer data bytes they would land on the header.
    static constexpr std::int64_t MinRowBytes = 4;

    // Row sizes the command buffer can carry: MinRowBytes up to wire::MaxRowBytes.
    static bool rowSizeFits(std::int64_t RowSizeB);

    // 6 bytes: the page erase for the page that holds the address.
    static QByteArray ErasePage(std::int64_t address);

    // RowSizeB + 6 bytes. The data is RowSizeB bytes from nextByte (0xFF when
    // BlankRow), then the GOTO at address 0, then the entry bytes in the last four
    // data bytes when AddSuffix, each overwriting the one before. Returns an empty
    // array, having called nextByte not at all, when s.RowSizeB does not fit the
    // bootloader's buffer or there is no byte source for a row from the image.
    static QByteArray WriteRow(const UpdateState& s, std::int64_t address, bool AddSuffix, bool BlankRow,
                               const std::function<std::int64_t()>& nextByte);
};
