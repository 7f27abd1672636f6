#pragma once

#include "engine/line/linetarget.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <optional>

struct pg_conn;
struct pg_cancel;
struct pg_result;

// One connection to the line's database through libpq, the PostgreSQL project's own
// client. Every value travels as a bound parameter, never inside the statement's text.
// Used from one thread at a time; cancel() may be called from any thread.
class PgConnection final {
public:
    struct Result {
        bool ok = false;
        QString error;    // libpq's or the server's words, on one line
        QString sqlState; // the server's five-character code, when it gave one
        QStringList columns;
        QList<QList<QVariant>> rows; // NULL as an invalid QVariant
        qint64 affected = 0;         // rows an INSERT, UPDATE or DELETE touched
    };

    PgConnection() = default;
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Whether this build has the client at all.
    static bool available();
    // What a build without it says when asked for a database.
    static QString unavailableReason();

    bool open(const LineTarget& target, QString* error);
    void close();
    bool isOpen() const;
    // The connection broke (the server went away): open it again before the next statement.
    bool isBroken() const;

    // A statement with its parameters, $1 for the first; a null QByteArray is SQL NULL.
    Result exec(const QByteArray& sql, const QList<QByteArray>& parameters = {});

    // Statements of our own, several at once and without parameters (the tables' making).
    Result script(const QByteArray& sql);

    // Asks the server to stop the statement under way, and gives up connecting, for good:
    // for a forwarder being shut down.
    void cancel();

private:
    Result answered(pg_result* answer);

    pg_conn* m_conn = nullptr;
    QMutex m_cancelLock;
    pg_cancel* m_cancel = nullptr;
    std::atomic<bool> m_abandoned{false};
};
