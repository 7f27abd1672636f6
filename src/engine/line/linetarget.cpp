#include "linetarget.h"

#include <QHash>

#ifdef TARNWICK_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

namespace {

// libpq waits for ever by default: a server that does not answer must not stall the
// forwarder for longer than this, so that the station's count of waiting records and
// the reason stay current.
const QByteArray ConnectSeconds("10");

} // namespace

std::optional<LineTarget> LineTarget::parse(const QString& connection, QString* error) {
    const QString trimmed = connection.trimmed();
    if (trimmed.isEmpty()) {
        if (error)
            *error = QStringLiteral("the database's connection string is empty");
        return std::nullopt;
    }
    QHash<QString, QString> given;
#ifdef TARNWICK_HAVE_LIBPQ
    char* parseError = nullptr;
    const QByteArray utf8 = trimmed.toUtf8();
    PQconninfoOption* options = PQconninfoParse(utf8.constData(), &parseError);
    if (!options) {
        // libpq's words quote the part it could not read, which may be a password.
        if (error)
            *error = QStringLiteral("the database's connection string cannot be read: give keyword=value "
                                    "pairs or a postgresql:// URL");
        PQfreemem(parseError);
        return std::nullopt;
    }
    for (auto* option = options; option->keyword; ++option) {
        if (option->val)
            given.insert(QString::fromUtf8(option->keyword), QString::fromUtf8(option->val));
    }
    PQconninfoFree(options);
#else
    // Without libpq the string is only looked at for a password, so that the refusal is
    // the same in every build.
    const bool url = trimmed.startsWith(QStringLiteral("postgresql://")) ||
                     trimmed.startsWith(QStringLiteral("postgres://"));
    if (url) {
        const QString rest = trimmed.mid(trimmed.indexOf(QStringLiteral("//")) + 2);
        const QString authority = rest.left(rest.indexOf(QLatin1Char('/')));
        const int at = authority.lastIndexOf(QLatin1Char('@'));
        if (at >= 0 && authority.left(at).contains(QLatin1Char(':')))
            given.insert(QStringLiteral("password"), QStringLiteral("x"));
        if (rest.contains(QStringLiteral("password=")))
            given.insert(QStringLiteral("password"), QStringLiteral("x"));
    } else if (trimmed.contains(QStringLiteral("password"))) {
        given.insert(QStringLiteral("password"), QStringLiteral("x"));
    }
#endif
    if (given.contains(QStringLiteral("password"))) {
        if (error)
            *error = QStringLiteral("the database's connection string holds a password: take it out and put "
                                    "it in the password file (~/.pgpass, or the file PGPASSFILE names) or a "
                                    "service file instead");
        return std::nullopt;
    }

    LineTarget target;
    target.m_keywords = {"connect_timeout", "application_name", "dbname"};
    target.m_values = {ConnectSeconds, "tarnwick", trimmed.toUtf8()};
    const QString service = given.value(QStringLiteral("service"));
    const QString user = given.value(QStringLiteral("user"));
    const QString host = given.value(QStringLiteral("host"), given.value(QStringLiteral("hostaddr")));
    const QString port = given.value(QStringLiteral("port"));
    const QString database = given.value(QStringLiteral("dbname"));
    QString shown;
    if (!service.isEmpty())
        shown = QStringLiteral("service ") + service + QLatin1Char(' ');
    if (!user.isEmpty())
        shown += user + QLatin1Char('@');
    shown += host.isEmpty() ? QStringLiteral("localhost") : host;
    if (!port.isEmpty())
        shown += QLatin1Char(':') + port;
    if (!database.isEmpty())
        shown += QLatin1Char('/') + database;
    target.m_shown = shown;
    return target;
}
