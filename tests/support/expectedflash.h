#pragma once

#include "engine/firmware/producttable.h"

#include <QByteArray>

#include <cstdint>

// What a device's flash holds after a complete update with the given image, worked
// out from what the device ends up with rather than from the commands that get it
// there. Empty when no complete update can produce it: an image shorter than the
// four-byte entry instruction, one that reaches the vector row's erase page, or a
// flash too small for the product's vector row.
inline QByteArray expectedFlash(const QByteArray& initialFlash, const QByteArray& image, const Product& p) {
    const std::int64_t rowBytes = p.RowSizeB;
    const std::int64_t pageBytes = p.RowSizeB * p.PageSizeR;
    const std::int64_t vectorPage = p.AppVectorAddr - p.AppVectorAddr % pageBytes;
    const std::int64_t imageBytes = image.size();
    if (imageBytes < 4 || rowBytes < 4 || imageBytes > vectorPage ||
        vectorPage + pageBytes > initialFlash.size())
        return {};

    QByteArray flash = initialFlash;
    const auto fill = [&flash](std::int64_t from, std::int64_t bytes, char value) {
        flash.replace(from, bytes, QByteArray(bytes, value));
    };

    // The application area: every page that holds an image byte is erased, so the
    // image sits at address 0 with 0xFF after it up to the end of its last page.
    const std::int64_t usedPages = (imageBytes + pageBytes - 1) / pageBytes;
    fill(0, usedPages * pageBytes, '\xFF');
    flash.replace(0, imageBytes, image);

    // The reset vector jumps to the bootloader, whatever the image had there.
    flash[0] = static_cast<char>(p.Goto0);
    flash[1] = '\xEF';
    flash[2] = static_cast<char>(p.Goto2);
    flash[3] = static_cast<char>(p.Goto3);

    // The vector page is blank but for the image's own first instruction, which
    // the bootloader calls from the last four bytes of the vector row.
    fill(vectorPage, pageBytes, '\xFF');
    flash.replace(p.AppVectorAddr + rowBytes - 4, 4, image.left(4));
    return flash;
}
