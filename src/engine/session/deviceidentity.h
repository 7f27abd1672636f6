#pragma once

#include <QByteArray>
#include <QString>

struct Product;

// What a running device's firmware says of itself in its identify reply ("!",
// the product digit, three version characters), decoded once for every front end.
struct DeviceIdentity {
    // The product digit as the reply carries it.
    char digit = 0;
    // The product table's row for the digit, or nullptr for a digit no row has.
    const Product* product = nullptr;
    // The model the window shows: empty for a digit whose row names no model
    // (the Motor Controller's) and for one no row has.
    QString model;
    // "v1.2.3".
    QString version;

    // The product as people call it, or what the reply said when it names none.
    QString productName() const;

    static DeviceIdentity fromReply(const QByteArray& identifyReply);
};
