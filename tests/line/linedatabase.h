#pragma once

// The line's database as a site sets it up (README): the database owned by
// tarnwick_owner, whose first connection makes the tables, then the roles of
// docs/line-roles.sql, each with a password in the tests' password file; and one role
// whose password file entry is wrong.
#include "engine/line/lineschema.h"
#include "engine/line/linetarget.h"
#include "engine/line/pgconnection.h"
#include "support/pgserver.h"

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
