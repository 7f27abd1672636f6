#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

struct Product;

// The products the simulator can play, one per row of the product table.
enum class SimProduct { Handheld, RuveViroder, Pellix, Motor };

// Facts about each product's hardware that the product table does not hold.
struct SimHardware {
    QString processor;      // the product table row it plays
    QString name;           // shown in the start-up text
    int flashSize = 0;      // bytes of program flash
    char identifyDigit = 0; // product digit of the identify reply
};

namespace simproduct {

SimHardware hardware(SimProduct product);
// The product table's row for the product's processor.
const Product& tableRow(SimProduct product);

// "handheld", "ruveviroder", "pellix", "motor", letter case ignored.
std::optional<SimProduct> parse(const QString& name);
QString name(SimProduct product);

// "1.0.4" or "104": one character per component. Gives the three characters of
// the identify reply, or nothing when the text has another form.
std::optional<QByteArray> versionDigits(const QString& version);

} // namespace simproduct
