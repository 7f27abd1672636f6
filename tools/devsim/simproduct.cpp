#include "devsim/simproduct.h"

#include "engine/firmware/producttable.h"

#include <QStringList>

#include <iterator>

namespace simproduct {

namespace {
// The simulator's products, in the product table's order.
constexpr SimProduct All[] = {SimProduct::Handheld, SimProduct::RuveViroder, SimProduct::Pellix,
                              SimProduct::Motor};
} // namespace

const Product& tableRow(SimProduct product) {
    const auto index = static_cast<std::size_t>(product);
    Q_ASSERT(index < ProductTable::rows().size());
    return ProductTable::rows().at(index);
}

SimHardware hardware(SimProduct product) {
    const Product& row = tableRow(product);
    return {row.processor, row.name.toUpper(), static_cast<int>(row.flashSize), row.identifyDigit};
}

std::optional<SimProduct> parse(const QString& text) {
    for (const auto product : All) {
        if (text.compare(name(product), Qt::CaseInsensitive) == 0)
            return product;
    }
    return std::nullopt;
}

QString name(SimProduct product) {
    return tableRow(product).key;
}

QList<SimProduct> all() {
    return QList<SimProduct>(std::begin(All), std::end(All));
}

std::optional<QByteArray> versionDigits(const QString& version) {
    QStringList parts = version.split(QLatin1Char('.'));
    if (parts.size() == 1 && version.size() == 3)
        parts = {version.mid(0, 1), version.mid(1, 1), version.mid(2, 1)};
    if (parts.size() != 3)
        return std::nullopt;
    QByteArray digits;
    for (const auto& part : parts) {
        // The identify reply carries each component in one printable byte.
        if (part.size() != 1 || part.at(0).unicode() <= 0x20 || part.at(0).unicode() >= 0x7F)
            return std::nullopt;
        digits.append(static_cast<char>(part.at(0).unicode()));
    }
    return digits;
}

} // namespace simproduct
