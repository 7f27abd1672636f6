#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// One row per processor the bootloader supports. This is the only table of
// products in the program; the simulator and the tests read it too.
struct Product {
    QString processor;
    QString model; // empty: the file is accepted whatever model is shown
    char deviceChar;
    std::int64_t RowSizeB;
    std::int64_t PageSizeR;
    std::int64_t Goto0;
    std::int64_t Goto2;
    std::int64_t Goto3;
    std::int64_t AppVectorAddr;

    std::int64_t pageBytes() const { return RowSizeB * PageSizeR; }
    // Byte address the GOTO at address 0 jumps to: the bootloader's entry.
    std::int64_t gotoTarget() const { return 2 * (((Goto3 & 0x0F) << 16) | (Goto2 << 8) | Goto0); }
    // The image must end before the erase page that holds the vector row, or the
    // final erase of that page would wipe the end of the application.
    std::int64_t maxImageBytes() const { return AppVectorAddr - AppVectorAddr % pageBytes(); }
};

class ProductTable final {
public:
    static const std::vector<Product>& rows();
    // The first row whose processor name equals the given one exactly, or nullptr.
    static const Product* find(const QString& processor);
    // Names that the identify reply's product digit stands for ("1", "2", "3").
    static QString modelForDigit(char digit);
};
