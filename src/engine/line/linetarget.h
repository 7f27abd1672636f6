#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Where the line's shared database is: a libpq connection string ("host=db dbname=line
// user=station") or a postgresql:// URL. The password never travels in it: libpq reads
// it from the user's password file (~/.pgpass, PGPASSFILE) or a service file
// (PGSERVICEFILE, pg_service.conf), so that it shows in no command line, record, log or
// message. A string that carries one is refused.
class LineTarget final {
public:
    static std::optional<LineTarget> parse(const QString& connection, QString* error);

    // What a person is shown of it: user@host:port/database, the password never, and
    // nothing that was not given (libpq's defaults fill the rest).
    QString shown() const { return m_shown; }
    // libpq's keywords and values, for PQconnectdbParams with expand_dbname set:
    // our defaults first (a time limit for connecting, the program's name), then the
    // string itself, which overrides them.
    const QList<QByteArray>& keywords() const { return m_keywords; }
    const QList<QByteArray>& values() const { return m_values; }

private:
    QString m_shown;
    QList<QByteArray> m_keywords;
    QList<QByteArray> m_values;
};
