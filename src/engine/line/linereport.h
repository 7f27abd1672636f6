#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// The line's figures read back from its database: attempts per day, station, slot,
// product and firmware; first-pass and final yield; failures by reason. Each is one of
// the views the tool keeps there, read through a role that needs only SELECT.
class LineReport final {
public:
    struct Table {
        QString name;  // "attempts", "yield", "failures"
        QString title; // a heading for people
        QStringList columns;
        QList<QStringList> rows; // NULL as an empty string
    };
    enum class Failure { None, Connection, Schema, Query };

    // From the day since on (invalid: every day), one station's or all (empty).
    static QList<Table> read(const QString& connection, const QDate& since, const QString& station,
                             Failure* failure, QString* error);
};
