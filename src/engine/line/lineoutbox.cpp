#include "lineoutbox.h"

#include "platform/appendfile.h"
#include "platform/writelock.h"

#include <QDir>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSaveFile>

namespace {

QString entriesPath(const QString& folder) {
    return folder + QStringLiteral("/outbox.jsonl");
}

QString sentPath(const QString& folder) {
    return folder + QStringLiteral("/outbox.sent");
}

qint64 seqOf(const QJsonObject& record) {
    const auto seq = record.value(QStringLiteral("seq"));
    return seq.isString() ? seq.toString().toLongLong() : seq.toInteger();
}

} // namespace

bool LineOutbox::open(const QString& folder, QString* error) {
    QMutexLocker lock(&m_lock);
    m_folder = folder;
    m_pending.clear();
    m_repaired = 0;
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("the outbox folder %1 cannot be made").arg(folder);
        return false;
    }
    m_lockFile.close();
    m_lockFile.setFileName(folder + QStringLiteral("/outbox.lock"));
    if (!m_lockFile.open(QIODevice::ReadWrite)) {
        if (error)
            *error = QStringLiteral("the outbox folder %1 cannot be written: %2")
                         .arg(folder, m_lockFile.errorString());
        return false;
    }
    // Two processes sending from one outbox would each send the other's records and
    // move the other's cursor.
    if (WriteLock::take(m_lockFile) == WriteLock::Taken::HeldElsewhere) {
        m_lockFile.close();
        if (error)
            *error = QStringLiteral("another station is forwarding from the outbox folder %1").arg(folder);
        return false;
    }
    return load(error);
}

void LineOutbox::close() {
    QMutexLocker lock(&m_lock);
    m_lockFile.close();
}

bool LineOutbox::load(QString* error) {
    QFile sent(sentPath(m_folder));
    if (sent.open(QIODevice::ReadOnly)) {
        const auto fields = sent.readAll().simplified().split(' ');
        bool ok = false;
        const qint64 number = fields.value(0).toLongLong(&ok);
        m_sent = ok ? number : 0;
        m_highestSeq = fields.value(1).toLongLong();
    }
    QFile entries(entriesPath(m_folder));
    if (!entries.exists()) {
        m_next = m_sent + 1;
        return true;
    }
    if (!entries.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("the outbox %1 cannot be read: %2")
                         .arg(entries.fileName(), entries.errorString());
        return false;
    }
    const QByteArray bytes = entries.readAll();
    entries.close();
    qint64 highest = m_sent;
    qsizetype start = 0;
    qsizetype whole = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            break;
        const QByteArray line = bytes.mid(start, end - start);
        start = end + 1;
        whole = start;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const qint64 number = object.value(QStringLiteral("n")).toInteger();
        if (number <= 0 || !object.value(QStringLiteral("record")).isObject()) {
            ++m_repaired;
            continue;
        }
        highest = std::max(highest, number);
        m_highestSeq = std::max(m_highestSeq, seqOf(object.value(QStringLiteral("record")).toObject()));
        if (number > m_sent)
            m_pending.append(Entry{number, object.value(QStringLiteral("record")).toObject()});
    }
    if (whole < bytes.size()) {
        // A line the crash cut short: never confirmed, so nothing is lost by dropping
        // it, and the next one must not be glued to it.
        ++m_repaired;
        AppendFile file;
        if (!file.open(entriesPath(m_folder)) || !file.truncate(whole)) {
            if (error)
                *error = QStringLiteral("the outbox %1 has a torn last line that cannot be cut off: %2")
                             .arg(entriesPath(m_folder), file.errorString());
            return false;
        }
    }
    m_next = highest + 1;
    return true;
}

bool LineOutbox::append(const QJsonObject& record, QString* error) {
    QMutexLocker lock(&m_lock);
    QJsonObject entry;
    entry.insert(QStringLiteral("n"), m_next);
    entry.insert(QStringLiteral("record"), record);
    const QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
    AppendFile file;
    if (!file.open(entriesPath(m_folder))) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const qint64 written = file.write(line);
    if (written != line.size() || !file.sync()) {
        if (error)
            *error = file.errorString();
        file.truncate(file.sizeAtOpen());
        return false;
    }
    if (file.created())
        AppendFile::syncFolder(entriesPath(m_folder));
    m_pending.append(Entry{m_next, record});
    ++m_next;
    m_highestSeq = std::max(m_highestSeq, seqOf(record));
    return true;
}

bool LineOutbox::setAside(const Entry& entry, const QString& reason, QString* error) {
    QMutexLocker lock(&m_lock);
    const QByteArray line = QJsonDocument(QJsonObject{{QStringLiteral("n"), entry.number},
                                                      {QStringLiteral("reason"), reason},
                                                      {QStringLiteral("record"), entry.record}})
                                .toJson(QJsonDocument::Compact) +
                            '\n';
    AppendFile file;
    const QString path = m_folder + QStringLiteral("/outbox.refused.jsonl");
    if (!file.open(path) || file.write(line) != line.size() || !file.sync()) {
        if (error)
            *error = QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    if (file.created())
        AppendFile::syncFolder(path);
    return true;
}

QList<LineOutbox::Entry> LineOutbox::peek(int max) const {
    QMutexLocker lock(&m_lock);
    return m_pending.mid(0, max);
}

bool LineOutbox::markSent(qint64 number, QString* error) {
    QMutexLocker lock(&m_lock);
    QSaveFile cursor(sentPath(m_folder));
    if (!cursor.open(QIODevice::WriteOnly) ||
        cursor.write(QByteArray::number(number) + ' ' + QByteArray::number(m_highestSeq) + '\n') < 0 ||
        !cursor.commit()) {
        if (error)
            *error = QStringLiteral("the outbox's cursor %1 cannot be written: %2")
                         .arg(sentPath(m_folder), cursor.errorString());
        return false;
    }
    AppendFile::syncFolder(sentPath(m_folder));
    m_sent = number;
    while (!m_pending.isEmpty() && m_pending.first().number <= number)
        m_pending.removeFirst();
    if (m_pending.isEmpty()) {
        // Everything is confirmed, and the cursor that says so is on disk first.
        AppendFile file;
        if (file.open(entriesPath(m_folder)) && file.sizeAtOpen() > 0)
            file.truncate(0);
    }
    return true;
}

int LineOutbox::waiting() const {
    QMutexLocker lock(&m_lock);
    return static_cast<int>(m_pending.size());
}

qint64 LineOutbox::highestSeq() const {
    QMutexLocker lock(&m_lock);
    return m_highestSeq;
}

qint64 LineOutbox::lastSent() const {
    QMutexLocker lock(&m_lock);
    return m_sent;
}
