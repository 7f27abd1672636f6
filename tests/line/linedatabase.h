#pragma once

// The line's database as a site sets it up (README): the database owned by
// tarnwick_owner, whose first connection makes the tables, then the roles of
// docs/line-roles.sql, each with a password in the tests' password file; and one role
// whose password file entry is wrong.
#include "engine/line/lineschema.h"
#include "engine/line/linetarget.h"
#include "engine/line/pgconnection.h"
#include "support/pgserver.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>

namespace linedb {

inline const QString Database = QStringLiteral("line");
inline const QString StationPassword = QStringLiteral("st4tion-Secret");
inline const QString ReportPassword = QStringLiteral("rep0rt-Secret");
inline const QString OwnerPassword = QStringLiteral("0wner-Secret");
inline const QString WrongPassword = QStringLiteral("wr0ng-Secret");
inline const QString RightPassword = QStringLiteral("right-Secret");

inline bool setUp(PgServer& server, QString* error) {
    if (!server.start()) {
        *error = server.error();
        return false;
    }
    qputenv("PGPASSFILE", server.passFile().toUtf8());
    if (!server.addRole(QStringLiteral("tarnwick_owner"), OwnerPassword) ||
        !server.sql(QStringLiteral("CREATE DATABASE line OWNER tarnwick_owner"))) {
        *error = QStringLiteral("the owner and the database could not be made");
        return false;
    }
    PgConnection owner;
    const auto target = LineTarget::parse(server.url(QStringLiteral("tarnwick_owner"), Database), error);
    if (!target || !owner.open(*target, error) || !LineSchema::ensure(owner, error))
        return false;
    QFile roles(QStringLiteral(TARNWICK_SOURCE_DIR "/docs/line-roles.sql"));
    QString out;
    if (!roles.open(QIODevice::ReadOnly) || !server.sql(QString::fromUtf8(roles.readAll()), &out, Database)) {
        *error = QStringLiteral("docs/line-roles.sql: ") + out;
        return false;
    }
    if (!server.setPassword(QStringLiteral("tarnwick_station"), StationPassword) ||
        !server.setPassword(QStringLiteral("tarnwick_report"), ReportPassword) ||
        !server.sql(QStringLiteral("CREATE ROLE tarnwick_wrong LOGIN PASSWORD '%1'").arg(RightPassword)) ||
        !server.notePassword(QStringLiteral("tarnwick_wrong"), WrongPassword)) {
        *error = QStringLiteral("the roles' passwords could not be set");
        return false;
    }
    return true;
}

} // namespace linedb

// What the suites on the line's database share: the server and the administrator's
// connection to it, and a station's attempts as the database and its record hold them.
class LineSuite : public QObject {
protected:
    PgServer m_server;
    PgConnection m_admin;

    QString stationUrl() const { return m_server.url(QStringLiteral("tarnwick_station"), linedb::Database); }

    bool reconnectAdmin() {
        QString error;
        const auto target = LineTarget::parse(m_server.adminUrl(linedb::Database), &error);
        return target && m_admin.open(*target, &error);
    }

    // Why the suite cannot run on this machine, or empty.
    static QString missing() {
        if (PgServer::binaries().isEmpty())
            return QStringLiteral("PostgreSQL's server is not installed (scripts/install-deps installs it)");
        if (!PgConnection::available())
            return QStringLiteral("this build has no PostgreSQL client (libpq)");
        return QString();
    }

    // Before each case: a case that failed while the server was stopped leaves it
    // stopped, and its connection broken.
    bool ready() {
        if (!m_server.isRunning() && !m_server.resume()) {
            qWarning("%s", qPrintable(m_server.error()));
            return false;
        }
        return !m_admin.isBroken() || reconnectAdmin();
    }

    // The database's attempts of a station: attempt id -> seq.
    QHash<QString, qint64> stored(const QString& station) {
        QHash<QString, qint64> rows;
        const auto result =
            m_admin.exec("SELECT attempt, seq FROM tarnwick.attempts WHERE station = $1", {station.toUtf8()});
        for (const auto& row : result.rows)
            rows.insert(row.value(0).toString(), row.value(1).toLongLong());
        return rows;
    }

    // The same from a station's record: its attempts, not its resets.
    static QHash<QString, qint64> recorded(const QList<QJsonObject>& records) {
        QHash<QString, qint64> rows;
        for (const auto& record : records) {
            if (record.value(QStringLiteral("result")).toString() != QLatin1String("reset"))
                rows.insert(record.value(QStringLiteral("attempt")).toString(),
                            record.value(QStringLiteral("seq")).toInteger());
        }
        return rows;
    }
};
