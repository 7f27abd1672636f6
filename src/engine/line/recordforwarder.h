#pragma once

#include "engine/line/forwardstatus.h"
#include "engine/line/lineoutbox.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>

#include <memory>

class ForwarderThread;

// Sends a station's records to the line's shared PostgreSQL database, the station's
// own record staying the master copy. Each record the station has written is added to
// a local outbox (on disk before forward() returns); a thread of the forwarder's own,
// with its own connection, sends what the server has not confirmed, in order, and
// the station's thread never waits on the network. Connected to the record's writer:
//
//     RecordForwarder forwarder;
//     if (!forwarder.open(profile.databaseUrl, stateFolder + "/outbox", &error)) ...
//     connect(&ledger, &StationLedger::recorded, &forwarder, &RecordForwarder::forward);
//     connect(&forwarder, &RecordForwarder::statusChanged, view, ...status().text()...);
//     connect(&forwarder, &RecordForwarder::problem, view, ...show the reason once...);
class RecordForwarder final : public QObject {
    Q_OBJECT
public:
    explicit RecordForwarder(QObject* parent = nullptr);
    ~RecordForwarder() override;

    // The connection string (a password in it is refused) and the outbox's folder, one
    // per station. Starts sending at once what an earlier run left waiting. False with
    // the reason when the string is refused, the build has no database client, or the
    // outbox cannot be used.
    bool open(const QString& connection, const QString& outboxFolder, QString* error);
    // The station's own record, read back at open: its lines of this station numbered
    // above any the outbox ever held (written just before a crash, or before the station
    // forwarded at all) are added to the outbox, oldest first. Only the record's last
    // AdoptTailBytes are read. The number of lines added.
    int adoptFromRecord(const QString& recordPath, const QString& stationName);
    static constexpr qint64 AdoptTailBytes = 16 * 1024 * 1024;
    bool isOpen() const { return m_thread != nullptr; }
    // The database as a person may see it: user@host:port/database.
    QString target() const { return m_target; }
    QString outboxFolder() const { return m_outbox.folder(); }
    // Lines of the outbox found torn or damaged when it was opened, and left out.
    int repairedLines() const { return m_outbox.repairedLines(); }

    ForwardStatus status() const;

    // Adds one record, as the station's record holds it, to the outbox. False (with the
    // reason in lastError()) when the outbox cannot be written: the station's own record
    // has the line, the database will lack it.
    bool forward(const QList<QPair<QString, QVariant>>& values);
    bool enqueue(const QJsonObject& record);
    QString lastError() const { return m_lastError; }

    // Waits, up to timeoutMs, for what waits to be sent; true when nothing is left.
    bool drain(int timeoutMs);
    // Stops the thread; what waits stays in the outbox for the next start.
    void close();

Q_SIGNALS:
    // The count waiting or the state changed.
    void statusChanged();
    // The database cannot be reached or refuses: said once, with the first reason, until
    // records go through again.
    void problem(const QString& reason);
    // Records go through again after a problem.
    void recovered();
    // The server refused count records for what they hold (reason: its words for the
    // last): they are set aside in the outbox folder's outbox.refused.jsonl, the rest go on.
    void refused(const QString& reason, int count);
    // A record could not be added to the outbox.
    void outboxFailed(const QString& reason);

private:
    void onReport(const ForwardStatus& status);

    LineOutbox m_outbox;
    std::unique_ptr<ForwarderThread> m_thread;
    QString m_target;
    ForwardStatus m_status;
    bool m_saidProblem = false;
    QString m_lastError;
};
