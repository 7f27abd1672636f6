#include "engine/programming/flashcommands.h"

#include "engine/protocol/wireformat.h"

namespace {

// PIC18 GOTO k: k bits 0-7, the opcode byte, k bits 8-15, 0xF0 with k bits 16-19.
constexpr char GotoOpcode = '\xEF';

char lowByte(std::int64_t value) {
    return static_cast<char>(value & 0xFF);
}

} // namespace

bool FlashCommands::rowSizeFits(std::int64_t RowSizeB) {
    return RowSizeB >= MinRowBytes && RowSizeB <= wire::MaxRowBytes;
}

QByteArray FlashCommands::ErasePage(std::int64_t address) {
    return wire::eraseCommand(address);
}

QByteArray FlashCommands::WriteRow(const UpdateState& s, std::int64_t address, bool AddSuffix, bool BlankRow,
                                   const std::function<std::int64_t()>& nextByte) {
    if (!rowSizeFits(s.RowSizeB) || (!BlankRow && !nextByte))
        return {};

    const auto size = static_cast<qsizetype>(s.RowSizeB);
    QByteArray data(size, '\xFF');
    if (!BlankRow) {
        // The whole row is taken from the image even where the GOTO or the entry
        // bytes replace it, so the next row starts at the right image byte.
        for (qsizetype i = 0; i < size; ++i)
            data[i] = lowByte(nextByte());
    }

    // The reset vector always jumps to the bootloader; the image's own first
    // instruction moves to the end of the vector row, where the bootloader calls it.
    if (address == 0) {
        data[0] = lowByte(s.Goto0);
        data[1] = GotoOpcode;
        data[2] = lowByte(s.Goto2);
        data[3] = lowByte(s.Goto3);
    }

    // Read only now: the byte reader captures the entry bytes on its first call,
    // which may have been one of the calls above.
    if (AddSuffix) {
        data[size - 4] = lowByte(s.PacketSuffix1);
        data[size - 3] = lowByte(s.PacketSuffix2);
        data[size - 2] = lowByte(s.PacketSuffix3);
        data[size - 1] = lowByte(s.PacketSuffix4);
    }

    return wire::writeCommand(address, data);
}
