#include "devsim/simproduct.h"

#include "firmware/producttable.h"

#include <QStringList>

namespace simproduct {

SimHardware hardware(SimProduct product) {
    switch (product) {
    case SimProduct::Handheld:
        return {QStringLiteral("PIC18F46K20"), QStringLiteral("ORVANE HANDHELD"), 64 * 1024, '1'};
    case SimProduct::RuveViroder:
        return {QStringLiteral("PIC18F4431"), QStringLiteral("ORVANE RUVEVIRODER"), 16 * 1024, '2'};
    case SimProduct::Pellix:
        return {QStringLiteral("PIC18F4321"), QStringLiteral("PELLIX"), 8 * 1024, '3'};
    case SimProduct::Motor:
        // The Motor Controller's firmware reports a digit that names no product.
        return {QStringLiteral("PIC18F24J11"), QStringLiteral("ORVANE MOTOR CONTROLLER"), 16 * 1024, '4'};
    }
    return {};
}

const Product& tableRow(SimProduct product) {
    const Product* row = ProductTable::find(hardware(product).processor);
    Q_ASSERT(row != nullptr);
    return *row;
}

std::optional<SimProduct> parse(const QString& text) {
    for (const auto product :
         {SimProduct::Handheld, SimProduct::RuveViroder, SimProduct::Pellix, SimProduct::Motor}) {
        if (text.compare(name(product), Qt::CaseInsensitive) == 0)
            return product;
    }
    return std::nullopt;
}

QString name(SimProduct product) {
    switch (product) {
    case SimProduct::Handheld:
        return QStringLiteral("handheld");
    case SimProduct::RuveViroder:
        return QStringLiteral("ruveviroder");
    case SimProduct::Pellix:
        return QStringLiteral("pellix");
    case SimProduct::Motor:
        return QStringLiteral("motor");
    }
    return {};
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
