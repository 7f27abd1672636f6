#include "linereport.h"

#include "engine/line/lineschema.h"
#include "engine/line/linetarget.h"
#include "engine/line/pgconnection.h"

QList<LineReport::Table> LineReport::read(const QString& connection, const QDate& since,
                                          const QString& station, Failure* failure, QString* error) {
    auto failed = [&](Failure kind, const QString& why) {
        if (failure)
            *failure = kind;
        if (error)
            *error = why;
        return QList<Table>();
    };
    if (failure)
        *failure = Failure::None;
    QString why;
    const auto target = LineTarget::parse(connection, &why);
    if (!target)
        return failed(Failure::Connection, why);
    PgConnection database;
    if (!database.open(*target, &why))
        return failed(Failure::Connection,
                      QStringLiteral("cannot connect to %1: %2").arg(target->shown(), why));
    if (!LineSchema::ensure(database, &why))
        return failed(Failure::Schema, why);
    // One snapshot for all three, so that their figures agree.
    database.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    const QByteArray day = since.isValid() ? since.toString(Qt::ISODate).toUtf8() : QByteArray();
    const QByteArray who = station.isEmpty() ? QByteArray() : station.toUtf8();
    QList<Table> tables;
    for (const auto& view : LineSchema::views()) {
        const auto result = database.exec(view.select, {day, who});
        if (!result.ok)
            return failed(Failure::Query,
                          QStringLiteral("the view %1 cannot be read: %2").arg(view.name, result.error));
        Table table{view.name, view.title, result.columns, {}};
        for (const auto& row : result.rows) {
            QStringList cells;
            for (const auto& cell : row)
                cells.append(cell.toString());
            table.rows.append(cells);
        }
        tables.append(table);
    }
    database.exec("COMMIT");
    return tables;
}
