#include "lineschema.h"

#include "engine/line/pgconnection.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSet>
#include <QUuid>

namespace {

// pg_advisory_xact_lock's key: two stations starting at once make the tables once.
const QByteArray SchemaLock("SELECT pg_advisory_xact_lock(7304118223)");

// Version 1: the attempts, the counters' resets, and the views a site queries or charts.
const char* const Version1 = R"sql(
CREATE SCHEMA IF NOT EXISTS tarnwick;
CREATE TABLE tarnwick.schema_version (
    version integer NOT NULL,
    changed timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE tarnwick.attempts (
    attempt uuid PRIMARY KEY,
    station text NOT NULL,
    seq bigint NOT NULL,
    time timestamptz,
    utc_offset integer,
    seconds double precision,
    unit text, slot text, label text, port text, serial text, vid text, pid text, location text, model text,
    before text, after text,
    result text NOT NULL, code integer, reason text, state text, entry text,
    file text, sha256 text, profile text, version text, log text,
    extra jsonb,
    received timestamptz NOT NULL DEFAULT clock_timestamp()
);
CREATE INDEX attempts_station_seq ON tarnwick.attempts (station, seq);
CREATE INDEX attempts_time ON tarnwick.attempts (time);
CREATE INDEX attempts_unit ON tarnwick.attempts (unit);
CREATE TABLE tarnwick.resets (
    station text NOT NULL,
    seq bigint NOT NULL,
    time timestamptz,
    utc_offset integer,
    reason text,
    version text,
    extra jsonb,
    received timestamptz NOT NULL DEFAULT clock_timestamp(),
    PRIMARY KEY (station, seq)
);
CREATE VIEW tarnwick.attempt_facts AS
SELECT a.attempt, a.station, a.seq, a.time,
       (a.time AT TIME ZONE 'UTC' + make_interval(secs => COALESCE(a.utc_offset, 0)))::date AS day,
       COALESCE(NULLIF(a.slot, ''), a.port) AS slot,
       a.model,
       regexp_replace(COALESCE(a.file, ''), '^.*[/\\]', '') AS firmware,
       COALESCE(NULLIF(a.unit, ''), a.attempt::text) AS unit,
       a.result IN ('updated', 'current') AS passed,
       a.entry = 'bootloader' AS from_bootloader,
       a.result, a.code, a.reason, a.state, a.after
FROM tarnwick.attempts a;
CREATE VIEW tarnwick.attempts_per_day AS
SELECT day, station, slot, model, firmware,
       count(*) AS attempts,
       count(*) FILTER (WHERE result = 'updated') AS updated,
       count(*) FILTER (WHERE result = 'current') AS current,
       count(*) FILTER (WHERE NOT passed) AS failed
FROM tarnwick.attempt_facts
GROUP BY day, station, slot, model, firmware;
CREATE VIEW tarnwick.yield_per_day AS
WITH units AS (
    SELECT day, station, model, firmware, unit,
           (array_agg(passed AND from_bootloader IS NOT TRUE ORDER BY seq))[1] AS first_passed,
           bool_or(passed) AS final_passed
    FROM tarnwick.attempt_facts
    GROUP BY day, station, model, firmware, unit
)
SELECT day, station, model, firmware,
       count(*) AS units,
       count(*) FILTER (WHERE first_passed) AS first_pass,
       count(*) FILTER (WHERE final_passed) AS final_pass,
       round(100.0 * count(*) FILTER (WHERE first_passed) / count(*), 1) AS first_pass_yield,
       round(100.0 * count(*) FILTER (WHERE final_passed) / count(*), 1) AS final_yield
FROM units
GROUP BY day, station, model, firmware;
CREATE VIEW tarnwick.failures_by_reason AS
SELECT day, station, model, firmware,
       COALESCE(NULLIF(reason, ''), '(no reason given)') AS reason,
       count(*) AS failures
FROM tarnwick.attempt_facts
WHERE NOT passed
GROUP BY day, station, model, firmware, 5;
)sql";

// Each step takes the tables from the version before it to its own.
const QList<QByteArray>& steps() {
    static const QList<QByteArray> all{QByteArray(Version1)};
    return all;
}

const QStringList& attemptColumns() {
    static const QStringList names{
        QStringLiteral("unit"),    QStringLiteral("label"),    QStringLiteral("slot"),
        QStringLiteral("port"),    QStringLiteral("serial"),   QStringLiteral("vid"),
        QStringLiteral("pid"),     QStringLiteral("location"), QStringLiteral("model"),
        QStringLiteral("before"),  QStringLiteral("after"),    QStringLiteral("result"),
        QStringLiteral("code"),    QStringLiteral("reason"),   QStringLiteral("state"),
        QStringLiteral("entry"),   QStringLiteral("file"),     QStringLiteral("sha256"),
        QStringLiteral("profile"), QStringLiteral("version"),  QStringLiteral("log")};
    return names;
}

QByteArray text(const QJsonValue& value) {
    if (value.isNull() || value.isUndefined())
        return QByteArray();
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (number == static_cast<double>(static_cast<qint64>(number)))
            return QByteArray::number(static_cast<qint64>(number));
        return QByteArray::number(number, 'g', 17);
    }
    if (value.isBool())
        return value.toBool() ? "true" : "false";
    if (value.isString())
        return value.toString().toUtf8();
    return QJsonDocument::fromVariant(value.toVariant()).toJson(QJsonDocument::Compact);
}

// An empty text rather than NULL, for the columns that must have one.
QByteArray notNull(const QByteArray& value) {
    return value.isNull() ? QByteArray("") : value;
}

// A number, or NULL where there is none (a CSV cell left empty).
QByteArray number(const QJsonValue& value) {
    if (value.isDouble())
        return QByteArray::number(value.toDouble(), 'g', 17);
    bool ok = false;
    const double number = value.toString().toDouble(&ok);
    return ok ? QByteArray::number(number, 'g', 17) : QByteArray();
}

QByteArray integer(const QJsonValue& value) {
    if (value.isDouble())
        return QByteArray::number(static_cast<qint64>(value.toDouble()));
    bool ok = false;
    const qint64 number = value.toString().toLongLong(&ok);
    return ok ? QByteArray::number(number) : QByteArray();
}

} // namespace

bool LineSchema::ensure(PgConnection& connection, QString* error) {
    auto fail = [&](const QString& why) {
        connection.exec("ROLLBACK");
        if (error)
            *error = why;
        return false;
    };
    auto begun = connection.exec("BEGIN");
    if (!begun.ok)
        return fail(begun.error);
    const auto locked = connection.exec(SchemaLock);
    if (!locked.ok)
        return fail(locked.error);
    const auto exists = connection.exec("SELECT to_regclass('tarnwick.schema_version') IS NOT NULL");
    if (!exists.ok || exists.rows.isEmpty())
        return fail(exists.error);
    int current = 0;
    if (exists.rows.first().first().toString() == QLatin1String("t")) {
        const auto version = connection.exec("SELECT max(version) FROM tarnwick.schema_version");
        if (!version.ok)
            return fail(QStringLiteral("the version of the database's tables cannot be read: ") +
                        version.error);
        current = version.rows.isEmpty() ? 0 : version.rows.first().first().toInt();
    }
    if (current == Version) {
        connection.exec("COMMIT");
        return true;
    }
    if (current > Version)
        return fail(QStringLiteral("the database's tables are at version %1, newer than this Tarnwick knows "
                                   "(%2): update Tarnwick; the tables were left as they are")
                        .arg(current)
                        .arg(Version));
    for (int step = current; step < Version; ++step) {
        const auto done = connection.script(steps().at(step));
        if (!done.ok) {
            const bool denied = done.sqlState == QLatin1String("42501");
            return fail(denied
                            ? QStringLiteral("the database's tables are %1, and this role may not %2 them "
                                             "(%3): connect once as the role that owns them; nothing was "
                                             "changed")
                                  .arg(current == 0 ? QStringLiteral("missing")
                                                    : QStringLiteral("at version %1, older than this "
                                                                     "Tarnwick's %2")
                                                          .arg(current)
                                                          .arg(Version),
                                       current == 0 ? QStringLiteral("create") : QStringLiteral("upgrade"),
                                       done.error)
                            : QStringLiteral("the database's tables could not be brought to version %1 (%2); "
                                             "nothing was changed")
                                  .arg(Version)
                                  .arg(done.error));
        }
    }
    const auto noted = connection.exec("INSERT INTO tarnwick.schema_version (version) VALUES ($1::integer)",
                                       {QByteArray::number(Version)});
    if (!noted.ok)
        return fail(noted.error);
    const auto committed = connection.exec("COMMIT");
    if (!committed.ok) {
        if (error)
            *error = committed.error;
        return false;
    }
    return true;
}

LineSchema::Insert LineSchema::insertFor(const QJsonObject& record) {
    Insert insert;
    // The key columns are never NULL: a line without them still arrives, as what it is.
    const QString station = record.value(QStringLiteral("station")).toString();
    QByteArray seq = integer(record.value(QStringLiteral("seq")));
    if (seq.isNull())
        seq = "0";
    const QString timeText = record.value(QStringLiteral("time")).toString();
    const QDateTime time = QDateTime::fromString(timeText, Qt::ISODateWithMs);
    const QByteArray when = time.isValid() ? time.toString(Qt::ISODateWithMs).toUtf8() : QByteArray();
    const QByteArray offset = time.isValid() ? QByteArray::number(time.offsetFromUtc()) : QByteArray();

    // Whatever the record holds beyond the columns is kept with it.
    static const QSet<QString> known = [] {
        QSet<QString> names(attemptColumns().cbegin(), attemptColumns().cend());
        names += {QStringLiteral("attempt"), QStringLiteral("station"), QStringLiteral("seq"),
                  QStringLiteral("time"), QStringLiteral("seconds")};
        return names;
    }();
    QJsonObject extra;
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (!known.contains(it.key()))
            extra.insert(it.key(), it.value());
    }
    const QByteArray extraText =
        extra.isEmpty() ? QByteArray() : QJsonDocument(extra).toJson(QJsonDocument::Compact);

    if (record.value(QStringLiteral("result")).toString() == QLatin1String("reset")) {
        insert.sql = "INSERT INTO tarnwick.resets (station, seq, time, utc_offset, reason, version, extra) "
                     "VALUES ($1, $2::bigint, $3::timestamptz, $4::integer, $5, $6, $7::jsonb) "
                     "ON CONFLICT DO NOTHING";
        insert.parameters = {notNull(station.toUtf8()),
                             seq,
                             when,
                             offset,
                             text(record.value(QStringLiteral("reason"))),
                             text(record.value(QStringLiteral("version"))),
                             extraText};
        return insert;
    }

    // An attempt is keyed by the id (its table's one unique key: a conflict target would
    // need the station's role to read the table, which it may not) it was given when it started; a line
    // without a readable one gets an id made from what does tell it apart, the same each time.
    QUuid attempt = QUuid::fromString(record.value(QStringLiteral("attempt")).toString());
    if (attempt.isNull())
        attempt = QUuid::createUuidV5(QUuid(QStringLiteral("{6f1c0b52-9a4e-4c55-a0f7-3c9d1e2b8a61}")),
                                      station + QLatin1Char('/') + QString::fromLatin1(seq) +
                                          QLatin1Char('/') + timeText);
    QByteArray columns = "attempt, station, seq, time, utc_offset, seconds";
    QByteArray placeholders = "$1::uuid, $2, $3::bigint, $4::timestamptz, $5::integer, $6::double precision";
    insert.parameters = {
        attempt.toString(QUuid::WithoutBraces).toUtf8(), notNull(station.toUtf8()), seq, when, offset,
        number(record.value(QStringLiteral("seconds")))};
    for (const auto& name : attemptColumns()) {
        columns += ", " + name.toUtf8();
        const int index = static_cast<int>(insert.parameters.size()) + 1;
        placeholders +=
            ", $" + QByteArray::number(index) + (name == QLatin1String("code") ? "::integer" : "");
        insert.parameters.append(name == QLatin1String("code") ? integer(record.value(name))
                                                               : text(record.value(name)));
    }
    columns += ", extra";
    placeholders += ", $" + QByteArray::number(insert.parameters.size() + 1) + "::jsonb";
    insert.parameters.append(extraText);
    // result may not be NULL: a line without one still arrives, as what it is.
    const qsizetype result = 6 + attemptColumns().indexOf(QStringLiteral("result"));
    insert.parameters[result] = notNull(insert.parameters.at(result));
    insert.sql = "INSERT INTO tarnwick.attempts (" + columns + ") VALUES (" + placeholders +
                 ") ON CONFLICT DO NOTHING";
    return insert;
}

const QList<LineSchema::View>& LineSchema::views() {
    static const QList<View> all{
        {QStringLiteral("attempts"), QStringLiteral("Attempts per day, station, slot, product and firmware"),
         "SELECT day, station, slot, model, firmware, attempts, updated, current, failed "
         "FROM tarnwick.attempts_per_day "
         "WHERE ($1::date IS NULL OR day >= $1::date) AND ($2::text IS NULL OR station = $2::text) "
         "ORDER BY day, station, slot, model, firmware"},
        {QStringLiteral("yield"),
         QStringLiteral("First-pass and final yield per day, station, product and firmware"),
         "SELECT day, station, model, firmware, units, first_pass, final_pass, first_pass_yield, final_yield "
         "FROM tarnwick.yield_per_day "
         "WHERE ($1::date IS NULL OR day >= $1::date) AND ($2::text IS NULL OR station = $2::text) "
         "ORDER BY day, station, model, firmware"},
        {QStringLiteral("failures"), QStringLiteral("Failures by reason"),
         "SELECT day, station, model, firmware, reason, failures "
         "FROM tarnwick.failures_by_reason "
         "WHERE ($1::date IS NULL OR day >= $1::date) AND ($2::text IS NULL OR station = $2::text) "
         "ORDER BY day, station, failures DESC, reason"},
    };
    return all;
}
