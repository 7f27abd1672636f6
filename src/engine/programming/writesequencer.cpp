#include "engine/programming/writesequencer.h"

#include "engine/firmware/producttable.h"
#include "engine/programming/flashcommands.h"

namespace {

// Addresses travel in 24 bits, so no page can be larger than that.
constexpr std::int64_t AddressSpace = std::int64_t{1} << 24;

bool geometryUsable(const UpdateState& s) {
    return FlashCommands::rowSizeFits(s.RowSizeB) && s.PageSizeR >= 1 &&
           s.PageSizeR <= AddressSpace / s.RowSizeB && s.AppVectorAddr >= 0;
}

std::int64_t applicationLimit(const UpdateState& s) {
    return vectorPageStart(s.AppVectorAddr, s.RowSizeB, s.PageSizeR);
}

} // namespace

void WriteSequencer::MakePkt(UpdateState& s, CommandPort& port) {
    if (!s.makePktStarted) {
        s.row = -1;
        s.address = 0;
        s.makePktStarted = true;
    }

    // Until a firmware file has been accepted the geometry is all zeros, and an
    // erase sent then would hit the page at address 0 of whatever device answers.
    if (!geometryUsable(s))
        return;

    switch (s.state) {
    case EraseVectorPage:
        if (port.ErasePage(s.AppVectorAddr))
            s.state = BlankVectorRow;
        break;
    case BlankVectorRow:
        // Until the run's last command the vector row holds no entry, so a device
        // interrupted mid-run stays in its bootloader instead of starting half an image.
        if (port.WriteRow(s.AppVectorAddr, false, true))
            s.state = EraseAppPage;
        break;
    case EraseAppPage:
        // The vector page is erased again at the end of the run, which would wipe
        // any application bytes written into it while reporting success.
        if (s.address >= applicationLimit(s))
            break;
        if (port.ErasePage(s.address)) {
            s.row = 0;
            s.state = WriteAppRow;
        }
        break;
    case WriteAppRow:
        if (!port.WriteRow(s.address, false, false))
            break;
        ++s.row;
        s.address += s.RowSizeB;
        if (s.row == s.PageSizeR)
            s.state = EraseAppPage;
        // Checked last: an image ending on a page's last row needs no further erase.
        if (s.EndOfHexFile)
            s.state = ReEraseVectorPage;
        break;
    case ReEraseVectorPage:
        if (port.ErasePage(s.AppVectorAddr))
            s.state = WriteVectorRow;
        break;
    case WriteVectorRow:
        if (port.WriteRow(s.AppVectorAddr, true, false))
            s.Finished = true;
        break;
    default:
        break;
    }
}
