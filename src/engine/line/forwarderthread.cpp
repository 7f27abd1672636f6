#include "forwarderthread.h"

#include "engine/line/lineschema.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

#include <algorithm>

namespace {

const int FirstBackOff = 1000;
const int LongestBackOff = 30000;
// Without new records the thread still looks now and then, in case a wake went astray.
const int IdleLook = 5000;

} // namespace

ForwarderThread::ForwarderThread(const LineTarget& target, LineOutbox& outbox, Report report)
    : m_target(target)
    , m_outbox(outbox)
    , m_report(std::move(report)) {}

ForwarderThread::~ForwarderThread() {
    finish();
}

void ForwarderThread::wake() {
    QMutexLocker lock(&m_lock);
    m_woken = true;
    m_wake.wakeAll();
}

void ForwarderThread::finish() {
    {
        QMutexLocker lock(&m_lock);
        m_stop = true;
        m_wake.wakeAll();
    }
    m_connection.cancel();
    wait();
}

bool ForwarderThread::stopping() const {
    QMutexLocker lock(&m_lock);
    return m_stop;
}

void ForwarderThread::pause(int milliseconds, bool forWork) {
    QMutexLocker lock(&m_lock);
    if (forWork && m_woken) {
        m_woken = false;
        return;
    }
    if (forWork) {
        if (!m_stop)
            m_wake.wait(&m_lock, milliseconds);
        m_woken = false;
        return;
    }
    // Records that arrive during a back-off wait for it to end: a busy station does not
    // make a struggling server be asked again sooner.
    const QDeadlineTimer deadline(milliseconds);
    while (!m_stop && !deadline.hasExpired())
        m_wake.wait(&m_lock, deadline);
}

void ForwarderThread::run() {
    int backOff = FirstBackOff;
    bool schemaChecked = false;
    ForwardStatus status;
    status.waiting = m_outbox.waiting();
    m_report(status);
    auto retry = [&](const QString& reason) {
        status.state = ForwardStatus::State::Retrying;
        status.reason = reason;
        status.waiting = m_outbox.waiting();
        m_report(status);
        pause(backOff, false);
        backOff = std::min(backOff * 2, LongestBackOff);
    };
    while (!stopping()) {
        const auto batch = m_outbox.peek(BatchSize);
        if (batch.isEmpty()) {
            pause(IdleLook, true);
            continue;
        }
        if (!m_connection.isOpen() || m_connection.isBroken()) {
            QString error;
            if (!m_connection.open(m_target, &error)) {
                retry(error);
                continue;
            }
            schemaChecked = false;
        }
        if (!schemaChecked) {
            QString error;
            if (!LineSchema::ensure(m_connection, &error)) {
                m_connection.close();
                retry(error);
                continue;
            }
            schemaChecked = true;
        }
        QString error;
        QString state;
        if (!send(batch, &error, &state)) {
            if (m_connection.isBroken()) {
                m_connection.close();
            } else if (refusesTheData(state)) {
                // The server is there and refuses something a record holds: each record
                // alone then, so that one it will never take does not hold up the rest.
                if (!sendEachAlone(batch, &status, &error))
                    retry(error);
                else
                    backOff = FirstBackOff;
                continue;
            }
            retry(error);
            continue;
        }
        if (!m_outbox.markSent(batch.last().number, &error)) {
            // The server has them; the next try sends them again and they count once.
            retry(error);
            continue;
        }
        backOff = FirstBackOff;
        status.waiting = m_outbox.waiting();
        status.state = status.waiting == 0 ? ForwardStatus::State::UpToDate : ForwardStatus::State::Sending;
        status.reason.clear();
        m_report(status);
    }
    m_connection.close();
}

bool ForwarderThread::refusesTheData(const QString& sqlState) {
    // Class 22: a value out of range or malformed; class 23: a constraint the record
    // breaks. Either stays so however often it is sent. Anything else (a lost
    // connection, a missing privilege, a full disk) may pass.
    return sqlState.startsWith(QStringLiteral("22")) || sqlState.startsWith(QStringLiteral("23"));
}

bool ForwarderThread::sendEachAlone(const QList<LineOutbox::Entry>& batch, ForwardStatus* status,
                                    QString* error) {
    for (const auto& entry : batch) {
        QString state;
        if (!send({entry}, error, &state)) {
            if (m_connection.isBroken() || !refusesTheData(state))
                return false;
            if (!m_outbox.setAside(entry, *error, error))
                return false;
            status->refused += 1;
            status->refusal = *error;
        }
        if (!m_outbox.markSent(entry.number, error))
            return false;
    }
    status->waiting = m_outbox.waiting();
    status->state = status->waiting == 0 ? ForwardStatus::State::UpToDate : ForwardStatus::State::Sending;
    status->reason.clear();
    m_report(*status);
    return true;
}

bool ForwarderThread::send(const QList<LineOutbox::Entry>& batch, QString* error, QString* sqlState) {
    auto failed = [&](const PgConnection::Result& result) {
        *error = result.error;
        *sqlState = result.sqlState;
        if (!m_connection.isBroken())
            m_connection.exec("ROLLBACK");
        return false;
    };
    const auto begun = m_connection.exec("BEGIN");
    if (!begun.ok)
        return failed(begun);
    for (const auto& entry : batch) {
        const auto insert = LineSchema::insertFor(entry.record);
        const auto inserted = m_connection.exec(insert.sql, insert.parameters);
        if (!inserted.ok)
            return failed(inserted);
    }
    const auto committed = m_connection.exec("COMMIT");
    if (!committed.ok)
        return failed(committed);
    return true;
}
