/*
 * RecordForwarder runs on the caller's thread and passes station records to a background
 * ForwarderThread through an on-disk outbox. open() checks the connection string and libpq, opens
 * the outbox and starts the thread. The thread's status reports are queued back to this object,
 * where onReport turns them into signals. enqueue() appends to the outbox and wakes the thread,
 * and adoptFromRecord() requeues record lines newer than anything already in the outbox.
 */
#include "recordforwarder.h"

#include "engine/line/forwarderthread.h"
#include "engine/line/linetarget.h"
#include "engine/line/pgconnection.h"
#include "engine/station/stationrecord.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonValue>
#include <QThread>

RecordForwarder::RecordForwarder(QObject* parent)
    : QObject(parent) {}

RecordForwarder::~RecordForwarder() {
    close();
}

// Each check runs before anything is opened, so a refused string, such as one holding a password,
// or a build without libpq leaves the forwarder closed and the outbox untouched.
bool RecordForwarder::open(const QString& connection, const QString& outboxFolder, QString* error) {
    close();
    const auto target = LineTarget::parse(connection, error);
    if (!target)
        return false;
    if (!PgConnection::available()) {
        if (error)
            *error = PgConnection::unavailableReason();
        return false;
    }
    if (!m_outbox.open(outboxFolder, error))
        return false;
    m_target = target->shown();
    m_status = ForwardStatus{};
    m_status.waiting = m_outbox.waiting();
    m_saidProblem = false;
    // The callback runs on the forwarder's thread and captures the status by value, so the copy
    // stays valid once the thread moves on.
    m_thread = std::make_unique<ForwarderThread>(*target, m_outbox, [this](const ForwardStatus& status) {
        // From the forwarder's thread to this object's.
        QMetaObject::invokeMethod(
            this, [this, status] { onReport(status); }, Qt::QueuedConnection);
    });
    m_thread->start();
    return true;
}

void RecordForwarder::close() {
    if (!m_thread)
        return;
    // The thread is finished before the outbox closes, because it was given m_outbox and may still
    // be reading it.
    m_thread->finish();
    m_thread.reset();
    m_outbox.close();
    // Reports the thread posted before it ended are of no use now.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

ForwardStatus RecordForwarder::status() const {
    ForwardStatus now = m_status;
    // The count is read from the outbox now rather than from the last report, which lags behind an
    // enqueue.
    now.waiting = m_outbox.waiting();
    return now;
}

bool RecordForwarder::forward(const QList<QPair<QString, QVariant>>& values) {
    QJsonObject record;
    for (const auto& [key, value] : values)
        record.insert(key, QJsonValue::fromVariant(value));
    return enqueue(record);
}

// A failed append emits outboxFailed and wakes nothing, so the record is lost unless the caller
// retries.
bool RecordForwarder::enqueue(const QJsonObject& record) {
    if (!m_thread) {
        m_lastError = QStringLiteral("the forwarder is not open");
        return false;
    }
    QString error;
    if (!m_outbox.append(record, &error)) {
        m_lastError = QStringLiteral("the outbox %1 cannot be written: %2").arg(m_outbox.folder(), error);
        Q_EMIT outboxFailed(m_lastError);
        return false;
    }
    m_thread->wake();
    Q_EMIT statusChanged();
    return true;
}

int RecordForwarder::adoptFromRecord(const QString& recordPath, const QString& stationName) {
    if (!m_thread || recordPath.isEmpty() || !QFileInfo(recordPath).isFile())
        return 0;
    const qint64 highest = m_outbox.highestSeq();
    int adopted = 0;
    for (const auto& line : StationRecord::read(recordPath, AdoptTailBytes)) {
        bool numbered = false;
        const qint64 seq = line.value(QStringLiteral("seq")).toLongLong(&numbered);
        if (!numbered || seq <= highest || line.value(QStringLiteral("station")) != stationName)
            continue;
        QJsonObject record;
        for (auto it = line.cbegin(); it != line.cend(); ++it) {
            // The record gives text; its numbers go back to being numbers.
            bool isNumber = false;
            const double number = it.value().toDouble(&isNumber);
            // Only seq, code and seconds become numbers again; any other field stays text even
            // when it looks numeric.
            const bool numeric = it.key() == QLatin1String("seq") || it.key() == QLatin1String("code") ||
                                 it.key() == QLatin1String("seconds");
            record.insert(it.key(), numeric && isNumber ? QJsonValue(number) : QJsonValue(it.value()));
        }
        // The first failed append stops adoption, so the lines after it are not counted.
        if (!enqueue(record))
            break;
        ++adopted;
    }
    return adopted;
}

bool RecordForwarder::drain(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (m_thread && m_outbox.waiting() > 0 && !deadline.hasExpired()) {
        // Pumping events lets the thread's queued reports reach onReport while this loop waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return m_outbox.waiting() == 0;
}

void RecordForwarder::onReport(const ForwardStatus& status) {
    const bool wasRetrying = m_status.state == ForwardStatus::State::Retrying;
    // The signal carries only the rise since the last report: going from 3 to 5 refusals emits 2.
    if (status.refused > m_status.refused)
        Q_EMIT refused(status.refusal, status.refused - m_status.refused);
    m_status = status;
    // One outage often gives several reasons (the connection lost, then refused): the
    // first is said, the latest kept in status().
    if (status.state == ForwardStatus::State::Retrying && !m_saidProblem) {
        m_saidProblem = true;
        Q_EMIT problem(status.reason);
    } else if (wasRetrying && status.state != ForwardStatus::State::Retrying) {
        m_saidProblem = false;
        Q_EMIT recovered();
    }
    Q_EMIT statusChanged();
}
