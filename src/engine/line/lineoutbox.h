#pragma once

#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>

// The records a station has kept but the line's database has not yet confirmed, in a
// folder of its own: outbox.jsonl, one line per record in the order they were made,
// each written and synced before append() returns, and outbox.sent, the number of the
// last entry the server committed, replaced whole and synced after each commit. What
// survives a crash or a power cut is therefore exactly what is on disk: a torn last
// line is cut off when the outbox opens (its record was never confirmed to the
// station's writer, which keeps its own copy), and nothing committed is sent again
// except the batch whose commit was not yet noted, which the database takes once.
//
// Entries are numbered by the outbox itself, so the order of sending is the order of
// recording, whatever a record's clock said. Once everything is confirmed the file is
// emptied; the numbers go on from where they were.
//
// One process at a time holds the folder. Safe to use from two threads (the station's
// and the forwarder's).
class LineOutbox final {
public:
    struct Entry {
        qint64 number = 0;
        QJsonObject record;
    };

    LineOutbox() = default;
    LineOutbox(const LineOutbox&) = delete;
    LineOutbox& operator=(const LineOutbox&) = delete;

    // Takes the folder (made when missing), reads what waits and cuts a torn last line
    // off. False with the reason when the folder cannot be used or another process holds it.
    bool open(const QString& folder, QString* error);
    // Lets another process take the folder; what waits stays on disk.
    void close();
    QString folder() const { return m_folder; }
    // Lines found unreadable (torn or damaged) and left out when the outbox opened.
    int repairedLines() const { return m_repaired; }

    // Adds a record at the end; on disk before it returns.
    bool append(const QJsonObject& record, QString* error);
    // The oldest entries waiting, at most max of them.
    QList<Entry> peek(int max) const;
    // The server committed every entry up to and including number.
    bool markSent(qint64 number, QString* error);

    // An entry the server refuses for what it holds, kept with the reason in
    // outbox.refused.jsonl for someone to look at; markSent() then passes it.
    bool setAside(const Entry& entry, const QString& reason, QString* error);

    int waiting() const;
    qint64 lastSent() const;
    // The highest `seq` of a record ever added: a station's record lines above it have
    // not reached the outbox (a crash between the line and the outbox).
    qint64 highestSeq() const;

private:
    bool load(QString* error);

    QString m_folder;
    QFile m_lockFile;
    mutable QMutex m_lock;
    QList<Entry> m_pending;
    qint64 m_next = 1;
    qint64 m_sent = 0;
    qint64 m_highestSeq = 0;
    int m_repaired = 0;
};
