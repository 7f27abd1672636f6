#pragma once

// What a complete update must leave in the device's flash, computed from the
// firmware file as a standard HEX tool reads it and from the device's rules,
// not from the code under test.
#include "engine/firmware/producttable.h"
#include "support/hexfixture.h"
#include "support/expectedflash.h"

#include <QFile>
#include <QStringList>

inline QStringList hexRows(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList rows;
    for (const auto& line : file.readAll().split('\n')) {
        auto row = QString::fromLatin1(line);
        if (row.endsWith(QLatin1Char('\r')))
            row.chop(1);
        rows.append(row);
    }
    if (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();
    return rows;
}

// The image's bytes from address 0 up to the last one the file fills below the
// product's limit.
inline QByteArray imageOf(const QStringList& rows, const Product& product) {
    QByteArray bytes;
    QList<bool> filled;
    HexFixture::decode(rows, product.maxImageBytes(), bytes, filled);
    auto end = filled.lastIndexOf(true);
    return bytes.left(end + 1);
}

inline QByteArray flashAfterUpdate(const QByteArray& initial, const QString& hexPath,
                                   const Product& product) {
    return expectedFlash(initial, imageOf(hexRows(hexPath), product), product);
}
