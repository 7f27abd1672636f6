#include "reportcommand.h"

#include "engine/line/linereport.h"
#include "engine/session/exitstatus.h"
#include "engine/station/stationrecord.h"
#include "jsonreporter.h"
#include "platform/console.h"

#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace {

// Counts are numbers in JSON; yields are percentages with one decimal.
bool isCount(const QString& column) {
    static const QSet<QString> counts{QStringLiteral("attempts"),   QStringLiteral("updated"),
                                      QStringLiteral("current"),    QStringLiteral("failed"),
                                      QStringLiteral("units"),      QStringLiteral("first_pass"),
                                      QStringLiteral("final_pass"), QStringLiteral("failures")};
    return counts.contains(column);
}

bool isPercentage(const QString& column) {
    return column.endsWith(QStringLiteral("yield"));
}

QString plain(const QList<LineReport::Table>& tables) {
    QString text;
    for (const auto& table : tables) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += table.title + QLatin1Char('\n');
        if (table.rows.isEmpty()) {
            text += QStringLiteral("  (none)\n");
            continue;
        }
        QList<qsizetype> widths;
        for (const auto& column : table.columns)
            widths.append(column.size());
        for (const auto& row : table.rows) {
            for (qsizetype c = 0; c < row.size() && c < widths.size(); ++c)
                widths[c] = std::max(widths[c], row.at(c).size());
        }
        auto line = [&](const QStringList& cells) {
            QStringList padded;
            for (qsizetype c = 0; c < cells.size(); ++c) {
                const bool number = isCount(table.columns.at(c)) || isPercentage(table.columns.at(c));
                padded.append(number ? cells.at(c).rightJustified(widths.at(c))
                                     : cells.at(c).leftJustified(widths.at(c)));
            }
            return QStringLiteral("  ") + padded.join(QStringLiteral("  ")).trimmed() + QLatin1Char('\n');
        };
        text += line(table.columns);
        for (const auto& row : table.rows)
            text += line(row);
    }
    return text;
}

void json(const QList<LineReport::Table>& tables) {
    for (const auto& table : tables) {
        for (const auto& row : table.rows) {
            QJsonObject object{{QStringLiteral("view"), table.name}};
            for (qsizetype c = 0; c < row.size(); ++c) {
                const QString& column = table.columns.at(c);
                const QString& cell = row.at(c);
                if (isCount(column))
                    object.insert(column, cell.toLongLong());
                else if (isPercentage(column))
                    object.insert(column, cell.isEmpty() ? QJsonValue() : QJsonValue(cell.toDouble()));
                else
                    object.insert(column, cell);
            }
            JsonReporter::write(object);
        }
    }
}

QString csv(const QList<LineReport::Table>& tables) {
    QString text;
    for (const auto& table : tables) {
        if (!text.isEmpty())
            text += QStringLiteral("\r\n");
        QStringList header{QStringLiteral("view")};
        for (const auto& column : table.columns)
            header.append(StationRecord::csvField(column));
        text += header.join(QLatin1Char(',')) + QStringLiteral("\r\n");
        for (const auto& row : table.rows) {
            QStringList cells{table.name};
            for (const auto& cell : row)
                cells.append(StationRecord::csvField(cell));
            text += cells.join(QLatin1Char(',')) + QStringLiteral("\r\n");
        }
    }
    return text;
}

} // namespace

int runReport(const CliOptions& options) {
    LineReport::Failure failure = LineReport::Failure::None;
    QString error;
    const auto tables =
        LineReport::read(options.database, options.since, options.stationFilter, &failure, &error);
    if (failure != LineReport::Failure::None) {
        console::err(QStringLiteral("tarnwick-cli: ") + error + QLatin1Char('\n'));
        return code(failure == LineReport::Failure::Schema ? ExitStatus::DatabaseTables
                                                           : ExitStatus::DatabaseUnavailable);
    }
    if (options.json)
        json(tables);
    else if (options.csv)
        console::out(csv(tables));
    else
        console::out(plain(tables));
    return 0;
}
