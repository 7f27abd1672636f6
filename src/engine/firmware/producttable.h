#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// The first erase page of the vector row: an application image must end below it,
// or the final erase of that page would wipe the end of the application.
constexpr std::int64_t vectorPageStart(std::int64_t AppVectorAddr, std::int64_t RowSizeB,
                                       std::int64_t PageSizeR) {
    const std::int64_t pageBytes = RowSizeB * PageSizeR;
    return pageBytes > 0 ? AppVectorAddr - AppVectorAddr % pageBytes : 0;
}

// One row per product the bootloader supports. This is the only list of
// products in the program: the window, the simulator, the tools and the tests
// read everything they know about a product from it.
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
    // The product as people call it: the manual flash panel's entry, the device's start-up text.
    QString name;
    // The product digit of the running firmware's identify reply. The rows
    // without a model name no product by it.
    char identifyDigit;
    // The bootloader's name in the connection line, and the one the older i386 build shows.
    QString bootloaderName;
    QString olderBootloaderName;
    // Bytes of program flash.
    std::int64_t flashSize;
    // Place in the manual flash panel's product list, from 1; 0: not listed.
    int manualPanelPosition;
    // The tools' name for the product ("handheld").
    QString key;

    std::int64_t pageBytes() const { return RowSizeB * PageSizeR; }
    // Byte address the GOTO at address 0 jumps to: the bootloader's entry.
    std::int64_t gotoTarget() const { return 2 * (((Goto3 & 0x0F) << 16) | (Goto2 << 8) | Goto0); }
    std::int64_t maxImageBytes() const { return vectorPageStart(AppVectorAddr, RowSizeB, PageSizeR); }
};

class ProductTable final {
public:
    static const std::vector<Product>& rows();
    // The first row whose processor name equals the given one exactly, or nullptr.
    static const Product* find(const QString& processor);
    // The first row with the given tools' name, letter case ignored, or nullptr.
    static const Product* findByKey(const QString& key);
    // The row whose identify digit this is, or nullptr.
    static const Product* findByDigit(char digit);
    // The model an identify reply's product digit names, or an empty string.
    static QString modelForDigit(char digit);
    // The bootloader's name for the device character of its version reply, or an
    // empty string for a character no product uses.
    static QString bootloaderName(char deviceChar, bool olderBuild);
    // The manual flash panel's products, in its order.
    static QStringList manualPanelNames();
    // "handheld, ruveviroder, pellix or motor".
    static QString keyList(const QString& lastSeparator);
};
