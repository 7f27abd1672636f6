#include "firmware/producttable.h"

const std::vector<Product>& ProductTable::rows() {
    static const std::vector<Product> table{
        {QStringLiteral("PIC18F46K20"), QStringLiteral("Orvane Handheld"), 0x3E, 64, 1, 0x20, 0x7F, 0xF0,
         0xFD80},
        {QStringLiteral("PIC18F4431"), QStringLiteral("Orvane RuveViroder"), 0x1D, 8, 8, 0x20, 0x1F, 0xF0,
         0x3E38},
        {QStringLiteral("PIC18F4321"), QStringLiteral("Pellix"), 0x10, 8, 8, 0x20, 0x0F, 0xF0, 0x1E38},
        {QStringLiteral("PIC18F24J11"), QString(), 0x10, 64, 16, 0x00, 0x1C, 0xF0, 0x37C0},
    };
    return table;
}

const Product* ProductTable::find(const QString& processor) {
    for (const auto& product : rows()) {
        if (product.processor == processor)
            return &product;
    }
    return nullptr;
}

QString ProductTable::modelForDigit(char digit) {
    switch (digit) {
    case '1':
        return QStringLiteral("Orvane Handheld");
    case '2':
        return QStringLiteral("Orvane RuveViroder");
    case '3':
        return QStringLiteral("Pellix");
    default:
        return QString();
    }
}
