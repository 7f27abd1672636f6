#pragma once

#include "engine/line/forwardstatus.h"
#include "engine/line/lineoutbox.h"
#include "engine/line/linetarget.h"
#include "engine/line/pgconnection.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <functional>

// The forwarder's own thread and its own connection: whatever the database does (down,
// slow, refusing) it waits here, never on the thread that drives the devices. It sends
// the outbox's entries in order, in batches of one transaction each, and has the outbox
// note them only after the server's COMMIT; a failed batch is tried again, whole, after
// a back-off that grows to half a minute.
class ForwarderThread final : public QThread {
public:
    using Report = std::function<void(const ForwardStatus&)>;

    ForwarderThread(const LineTarget& target, LineOutbox& outbox, Report report);
    ~ForwarderThread() override;

    // Something was added to the outbox.
    void wake();
    // Ends the thread: a statement under way is cancelled; returns once it has ended.
    void finish();

    // Entries in one transaction: enough to keep up with many stations after an outage,
    // few enough that a slow server's batch ends well within the statement time limit.
    static constexpr int BatchSize = 200;

protected:
    void run() override;

private:
    bool stopping() const;
    // Waits for the back-off, or for work when forWork, until woken or stopped.
    void pause(int milliseconds, bool forWork);
    // One batch in one transaction; the reason when it did not commit.
    bool send(const QList<LineOutbox::Entry>& batch, QString* error, QString* sqlState);
    // After a batch the server refused for its data: each record in a transaction of its
    // own, one it refuses set aside in the outbox folder. False when the server went
    // away or refused for another reason meanwhile.
    bool sendEachAlone(const QList<LineOutbox::Entry>& batch, ForwardStatus* status, QString* error);
    static bool refusesTheData(const QString& sqlState);

    LineTarget m_target;
    LineOutbox& m_outbox;
    Report m_report;
    PgConnection m_connection;
    mutable QMutex m_lock;
    QWaitCondition m_wake;
    bool m_stop = false;
    bool m_woken = false;
};
