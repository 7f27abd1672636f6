#pragma once

#include "engine/firmware/producttable.h"

#include <QByteArray>
#include <QList>

#include <cstdint>

// Every command a complete programming run sends for an image, in order, built from the
// bootloader's command layout rather than from the program's own command code: erase
// the vector page and write its row blank, erase and write the application page by
// page from address 0, erase the vector page again and write the vector row with the
// image's first instruction at its end.
class ExpectedRun final {
public:
    static QList<QByteArray> commands(const Product& p, const QByteArray& image) {
        const std::int64_t rowBytes = p.RowSizeB;
        const std::int64_t rows = (image.size() + rowBytes - 1) / rowBytes;
        QList<QByteArray> out;
        out << command(p.AppVectorAddr, EraseCode, {});
        out << command(p.AppVectorAddr, WriteCode, QByteArray(rowBytes, '\xFF'));
        for (std::int64_t r = 0; r < rows; ++r) {
            const std::int64_t address = r * rowBytes;
            if (r % p.PageSizeR == 0)
                out << command(address, EraseCode, {});
            QByteArray data = image.mid(address, rowBytes);
            data.append(QByteArray(rowBytes - data.size(), '\xFF'));
            // The reset vector jumps to the bootloader, whatever the image had there.
            if (address == 0)
                data.replace(0, 4, gotoBootloader(p));
            out << command(address, WriteCode, data);
        }
        out << command(p.AppVectorAddr, EraseCode, {});
        QByteArray vectorRow(rowBytes, '\xFF');
        vectorRow.replace(rowBytes - 4, 4, image.left(4));
        out << command(p.AppVectorAddr, WriteCode, vectorRow);
        return out;
    }

private:
    static constexpr char EraseCode = 1;
    static constexpr char WriteCode = 2;

    // PIC18 GOTO: target bits 0-7, opcode 0xEF, bits 8-15, 0xF0 with bits 16-19.
    static QByteArray gotoBootloader(const Product& p) {
        QByteArray bytes;
        bytes.append(static_cast<char>(p.Goto0)).append('\xEF');
        bytes.append(static_cast<char>(p.Goto2)).append(static_cast<char>(p.Goto3));
        return bytes;
    }

    // Address (24 bits, high byte first), command code, count (an erase's is 1, a
    // write's is its data plus one), data, and a checksum that makes every byte of
    // the command add up to a multiple of 256.
    static QByteArray command(std::int64_t address, char code, const QByteArray& data) {
        QByteArray bytes;
        bytes.append(static_cast<char>(address >> 16)).append(static_cast<char>(address >> 8));
        bytes.append(static_cast<char>(address)).append(code);
        bytes.append(static_cast<char>(code == EraseCode ? 1 : data.size() + 1));
        bytes.append(data);
        unsigned sum = 0;
        for (const char byte : bytes)
            sum += static_cast<unsigned char>(byte);
        bytes.append(static_cast<char>((256 - sum % 256) % 256));
        return bytes;
    }
};
