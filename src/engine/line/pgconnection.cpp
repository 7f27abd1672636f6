#include "pgconnection.h"

#include <QMutexLocker>

#include <vector>

#ifdef TARNWICK_HAVE_LIBPQ
#include <libpq-fe.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif
#endif

#include <QDeadlineTimer>

#include <algorithm>

QString PgConnection::unavailableReason() {
    return QStringLiteral("this build of Tarnwick cannot reach a database: it was built without PostgreSQL's "
                          "client library (libpq)");
}

#ifdef TARNWICK_HAVE_LIBPQ

namespace {

// Waits up to `ms` for the connecting socket to be ready for what libpq asked. Windows
// gets select() rather than WSAPoll(), which on many Windows versions never reports a
// refused connection; select() reports it as an exception.
bool socketReady(int socket, bool forReading, int ms) {
#ifdef _WIN32
    const auto handle = static_cast<SOCKET>(socket);
    fd_set wanted;
    fd_set failed;
    FD_ZERO(&wanted);
    FD_ZERO(&failed);
    FD_SET(handle, &wanted);
    FD_SET(handle, &failed);
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    return ::select(0, forReading ? &wanted : nullptr, forReading ? nullptr : &wanted, &failed, &wait) != 0;
#else
    pollfd entry{socket, static_cast<short>(forReading ? POLLIN : POLLOUT), 0};
    return ::poll(&entry, 1, ms) != 0;
#endif
}

// libpq's messages run over several lines ("connection to server ... failed: ...\n\tIs the
// server running ...?"): one line reads better in a status and a log.
QString oneLine(const char* text) {
    QString line = QString::fromUtf8(text).trimmed();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\t'), QString());
    return line.simplified();
}

// The time allowed for connecting: the string's connect_timeout, else ours.
int connectSeconds(pg_conn* conn) {
    int seconds = 10;
    PQconninfoOption* options = PQconninfo(conn);
    for (auto* option = options; option && option->keyword; ++option) {
        if (qstrcmp(option->keyword, "connect_timeout") == 0 && option->val) {
            const int given = QByteArray(option->val).toInt();
            if (given > 0)
                seconds = std::max(2, given);
        }
    }
    PQconninfoFree(options);
    return seconds;
}

} // namespace

#endif

PgConnection::~PgConnection() {
    close();
}

bool PgConnection::available() {
#ifdef TARNWICK_HAVE_LIBPQ
    return true;
#else
    return false;
#endif
}

#ifdef TARNWICK_HAVE_LIBPQ

bool PgConnection::open(const LineTarget& target, QString* error) {
    close();
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (qsizetype i = 0; i < target.keywords().size(); ++i) {
        keywords.push_back(target.keywords().at(i).constData());
        values.push_back(target.values().at(i).constData());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    // Connecting step by step rather than in one blocking call, so that a forwarder
    // being shut down is not held by a server that does not answer.
    pg_conn* conn = PQconnectStartParams(keywords.data(), values.data(), 1);
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        PQfinish(conn);
        return false;
    };
    if (!conn)
        return fail(QStringLiteral("out of memory"));
    if (PQstatus(conn) == CONNECTION_BAD)
        return fail(oneLine(PQerrorMessage(conn)));
    const QDeadlineTimer deadline(connectSeconds(conn) * 1000);
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (polling != PGRES_POLLING_OK) {
        if (polling == PGRES_POLLING_FAILED)
            return fail(oneLine(PQerrorMessage(conn)));
        if (m_abandoned)
            return fail(QStringLiteral("connecting was abandoned"));
        if (deadline.hasExpired())
            return fail(QStringLiteral("the server did not answer within %1 s").arg(connectSeconds(conn)));
        // Short slices, to see an abandon and the deadline in time.
        if (socketReady(PQsocket(conn), polling == PGRES_POLLING_READING, 100))
            polling = PQconnectPoll(conn);
    }
    // The server's notices ("terminating connection due to ...") would land on the
    // station's terminal in the middle of its display; what matters comes back as errors.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    // Times go in and out as ISO 8601 with their offset, whatever the server's own setting.
    PGresult* set = PQexec(conn, "SET datestyle = 'ISO, YMD'; SET intervalstyle = 'iso_8601'");
    PQclear(set);
    m_conn = conn;
    QMutexLocker lock(&m_cancelLock);
    m_cancel = PQgetCancel(conn);
    return true;
}

void PgConnection::close() {
    {
        QMutexLocker lock(&m_cancelLock);
        if (m_cancel)
            PQfreeCancel(m_cancel);
        m_cancel = nullptr;
    }
    if (m_conn)
        PQfinish(m_conn);
    m_conn = nullptr;
}

bool PgConnection::isOpen() const {
    return m_conn != nullptr;
}

bool PgConnection::isBroken() const {
    return !m_conn || PQstatus(m_conn) != CONNECTION_OK;
}

PgConnection::Result PgConnection::exec(const QByteArray& sql, const QList<QByteArray>& parameters) {
    if (!m_conn)
        return Result{false, QStringLiteral("not connected"), {}, {}, {}, 0};
    std::vector<const char*> values;
    values.reserve(parameters.size());
    for (const auto& parameter : parameters)
        values.push_back(parameter.isNull() ? nullptr : parameter.constData());
    return answered(PQexecParams(m_conn, sql.constData(), static_cast<int>(values.size()), nullptr,
                                 values.data(), nullptr, nullptr, 0));
}

PgConnection::Result PgConnection::script(const QByteArray& sql) {
    if (!m_conn)
        return Result{false, QStringLiteral("not connected"), {}, {}, {}, 0};
    return answered(PQexec(m_conn, sql.constData()));
}

PgConnection::Result PgConnection::answered(pg_result* answer) {
    Result result;
    const auto status = answer ? PQresultStatus(answer) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        result.error = oneLine(answer ? PQresultErrorMessage(answer) : PQerrorMessage(m_conn));
        if (result.error.isEmpty())
            result.error = oneLine(PQerrorMessage(m_conn));
        if (answer) {
            if (const char* state = PQresultErrorField(answer, PG_DIAG_SQLSTATE))
                result.sqlState = QString::fromLatin1(state);
        }
        PQclear(answer);
        return result;
    }
    result.ok = true;
    const int columns = PQnfields(answer);
    for (int c = 0; c < columns; ++c)
        result.columns.append(QString::fromUtf8(PQfname(answer, c)));
    const int rows = PQntuples(answer);
    for (int r = 0; r < rows; ++r) {
        QList<QVariant> row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c)
            row.append(PQgetisnull(answer, r, c) ? QVariant()
                                                 : QVariant(QString::fromUtf8(PQgetvalue(answer, r, c))));
        result.rows.append(row);
    }
    const char* tuples = PQcmdTuples(answer);
    result.affected = tuples && *tuples ? QByteArray(tuples).toLongLong() : 0;
    PQclear(answer);
    return result;
}

void PgConnection::cancel() {
    m_abandoned = true;
    QMutexLocker lock(&m_cancelLock);
    if (!m_cancel)
        return;
    char message[256];
    PQcancel(m_cancel, message, sizeof message);
}

#else

bool PgConnection::open(const LineTarget&, QString* error) {
    if (error)
        *error = unavailableReason();
    return false;
}

void PgConnection::close() {}

bool PgConnection::isOpen() const {
    return false;
}

bool PgConnection::isBroken() const {
    return true;
}

PgConnection::Result PgConnection::exec(const QByteArray&, const QList<QByteArray>&) {
    Result result;
    result.error = unavailableReason();
    return result;
}

PgConnection::Result PgConnection::script(const QByteArray&) {
    return exec(QByteArray());
}

void PgConnection::cancel() {}

#endif
