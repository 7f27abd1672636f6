#include "engine/firmware/producttable.h"

#include <algorithm>

const std::vector<Product>& ProductTable::rows() {
    static const std::vector<Product> table{
        {QStringLiteral("PIC18F46K20"), QStringLiteral("Orvane Handheld"), 0x3E, 64, 1, 0x20, 0x7F, 0xF0,
         0xFD80, QStringLiteral("Orvane Handheld"), '1', QStringLiteral("Orvane"), QString(), 64 * 1024, 1,
         QStringLiteral("handheld")},
        {QStringLiteral("PIC18F4431"), QStringLiteral("Orvane RuveViroder"), 0x1D, 8, 8, 0x20, 0x1F, 0xF0,
         0x3E38, QStringLiteral("Orvane RuveViroder"), '2', QStringLiteral("Zarazaravod"),
         QStringLiteral("Dunmere"), 16 * 1024, 0, QStringLiteral("ruveviroder")},
        {QStringLiteral("PIC18F4321"), QStringLiteral("Pellix"), 0x10, 8, 8, 0x20, 0x0F, 0xF0, 0x1E38,
         QStringLiteral("Pellix"), '3', QStringLiteral("Pellix"), QString(), 8 * 1024, 3,
         QStringLiteral("pellix")},
        // The Motor Controller's firmware reports a digit that names no product,
        // and its bootloader shares the Pellix's device character and name.
        {QStringLiteral("PIC18F24J11"), QString(), 0x10, 64, 16, 0x00, 0x1C, 0xF0, 0x37C0,
         QStringLiteral("Orvane Motor Controller"), '4', QStringLiteral("Pellix"), QString(), 16 * 1024, 2,
         QStringLiteral("motor")},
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

const Product* ProductTable::findByKey(const QString& key) {
    for (const auto& product : rows()) {
        if (product.key.compare(key, Qt::CaseInsensitive) == 0)
            return &product;
    }
    return nullptr;
}

const Product* ProductTable::findByDigit(char digit) {
    for (const auto& product : rows()) {
        if (product.identifyDigit == digit)
            return &product;
    }
    return nullptr;
}

QString ProductTable::modelForDigit(char digit) {
    for (const auto& product : rows()) {
        if (product.identifyDigit == digit)
            return product.model;
    }
    return QString();
}

QString ProductTable::bootloaderName(char deviceChar, bool olderBuild) {
    for (const auto& product : rows()) {
        if (product.deviceChar == deviceChar)
            return olderBuild && !product.olderBootloaderName.isEmpty() ? product.olderBootloaderName
                                                                        : product.bootloaderName;
    }
    return QString();
}

QStringList ProductTable::manualPanelNames() {
    std::vector<const Product*> listed;
    for (const auto& product : rows()) {
        if (product.manualPanelPosition > 0)
            listed.push_back(&product);
    }
    std::sort(listed.begin(), listed.end(), [](const Product* a, const Product* b) {
        return a->manualPanelPosition < b->manualPanelPosition;
    });
    QStringList names;
    for (const auto* product : listed)
        names.append(product->name);
    return names;
}

QString ProductTable::keyList(const QString& lastSeparator) {
    QStringList keys;
    for (const auto& product : rows())
        keys.append(product.key);
    const QString last = keys.takeLast();
    return keys.join(QStringLiteral(", ")) + lastSeparator + last;
}
