#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct Product;

// The products the simulator can play: one per row of the product table, in its order.
enum class SimProduct { Handheld, RuveViroder, Pellix, Motor };

// What the simulated hardware takes from the product's row.
struct SimHardware {
    QString processor;      // the product table row it plays
    QString name;           // shown in the start-up text
    int flashSize = 0;      // bytes of program flash
    char identifyDigit = 0; // product digit of the identify reply
};

namespace simproduct {

SimHardware hardware(SimProduct product);
// The product table's row the product plays.
const Product& tableRow(SimProduct product);
// Every product, in the table's order.
QList<SimProduct> all();

// The product table's tools' names ("handheld"), letter case ignored.
std::optional<SimProduct> parse(const QString& name);
QString name(SimProduct product);

// "1.0.4" or "104": one character per component. Gives the three characters of
// the identify reply, or nothing when the text has another form.
std::optional<QByteArray> versionDigits(const QString& version);

} // namespace simproduct
