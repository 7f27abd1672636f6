#pragma once

#include "engine/session/exitstatus.h"
#include "engine/station/stationrecord.h"
#include "engine/station/stationslot.h"
#include "platform/portinfo.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>

// The station's book of attempts, which every front end of a station keeps through
// it: what an attempt came to (result, exit status, reason, the state its device was
// left in and the command that brings it back), its line in the record, and the
// counters. Each attempt is numbered (seq) and its line is on disk before record()
// returns, so a front end shows nothing that the record lacks.
//
// The counters live in a state folder as one small file, replaced whole (QSaveFile,
// synced) and so never torn by a crash or a power cut. The record line is the master:
// before each line the file reserves the line's seq, and after it the file counts it.
// On open, a seq reserved but not counted is looked for at the record's end and
// counted when its line is there, so a crash between the line and the counters loses
// nothing and counts nothing twice; and since the next seq starts above the one
// reserved (and above any the record holds), no seq is ever given twice. A counters
// file that cannot be read is set aside and the counters rebuilt from the record
// since its last reset.
//
// Units: a device gives no serial number of its own (the adapter's serial names the
// cable, not the unit), so a unit is told apart by how its attempt begins. An attempt
// is a retry of the unit its slot failed last when the device came in waiting in its
// bootloader (what a failed write leaves behind), or when it begins within
// RetryWindowMinutes of that failure on a device of the same model (the operator
// plugging it in again). Any other attempt begins a new unit. A unit passes at its
// first attempt when that attempt updated it or found it current, unless the device
// came in waiting in its bootloader: then it failed an update before, somewhere. The
// record's `unit` field names each attempt's unit by the id of its first attempt.
class StationLedger final : public QObject {
    Q_OBJECT
public:
    struct Identity {
        // The firmware file as the operator named it, and its SHA-256.
        QString file;
        QString fileSha256;
        // The station profile's SHA-256; empty when there is none.
        QString profileSha256;
        // Empty: the host's name.
        QString stationName;
        QString toolVersion;
    };

    struct Counts {
        int updated = 0;
        int current = 0;
        int failed = 0;
        // Units that passed at their first attempt, and units in all.
        int firstPass = 0;
        int units = 0;
        int total() const { return updated + current + failed; }
        // firstPass / units; 0 before the first unit.
        double firstPassYield() const { return units > 0 ? static_cast<double>(firstPass) / units : 0.0; }
        bool operator==(const Counts& other) const;
    };

    struct AttemptEntry {
        QString result; // updated, current, failed
        int code = 0;   // the command-line tool's exit status for it
        QString reason;
        QString state; // untouched, bootloader, written
        // The command that brings the device back, where it waits in its bootloader.
        QString recovery;
        QString log;
        QString attemptId;
        qint64 seq = 0;
        bool recorded = false;
        // Why the line is not in the record (the system's words), when it is not.
        QString notRecorded;
        // The record line's fields, as written.
        QList<QPair<QString, QVariant>> values;
    };

    // What ended, apart from the slot that saw it.
    struct Facts {
        StationAttempt attempt;
        PortInfo port;
        // The slot's key and label (empty: none).
        QString slotKey;
        QString label;
        // The job's outcome, before the station's own rules (the expected version).
        ExitStatus status = ExitStatus::Updated;
        QString reason;
        QString log;
    };

    // A retry begins within this long of its unit's failure on the same slot.
    static constexpr int RetryWindowMinutes = 10;
    // A slot is flagged when its last this many attempts all failed.
    static constexpr int FlagAfterFailures = 3;

    explicit StationLedger(QObject* parent = nullptr);
    ~StationLedger() override;

    // An empty recordPath: no record file; an empty stateFolder (or one that cannot
    // be made, with a warning): counters kept in memory only, counted again from the
    // record at each open. False, with the reason, when the record cannot take lines.
    bool open(const QString& recordPath, const QString& stateFolder, const Identity& identity,
              QString* error);
    bool isOpen() const { return m_open; }
    QString recordPath() const { return m_record.path(); }
    // What open() or a write had to say that stops nothing (counters rebuilt, an old
    // CSV file's columns, a state file that could not be written), said once each.
    QStringList takeWarnings();

    // The slot's attempt that just ended (its job, when it has one, still there).
    AttemptEntry record(const StationSlot& slot, const QString& label = QString());
    AttemptEntry record(const Facts& facts);
    static Facts factsOf(const StationSlot& slot);

    Counts counts() const { return m_counts; }
    Counts slotCounts(const QString& slotKey) const;
    bool slotFlagged(const QString& slotKey) const;
    QDateTime countingSince() const { return m_since; }
    // The seq of the last line written (or reserved).
    qint64 lastSeq() const { return m_reserved; }
    QString stationName() const { return m_identity.stationName; }

    // Zeroes every counter and writes a reset line (result "reset", the reason). False,
    // with the reason, when there is no reason or the record would not take the line:
    // a reset that the record does not show is not made.
    bool resetCounters(const QString& reason, QString* error);

Q_SIGNALS:
    // A line (an attempt or a reset) is on disk, or there is no record file to hold
    // it; the values are the line's fields.
    void recorded(const QList<QPair<QString, QVariant>>& values);

private:
    struct SlotState {
        Counts counts;
        int failedInRow = 0;
        // The slot's last attempt: its unit, whether it failed, when it ended, its model.
        QString lastUnit;
        bool lastFailed = false;
        QDateTime lastEnded;
        QString lastModel;
    };

    qint64 reserve();
    void count(const StationRecord::Line& line);
    void countLine(const QList<QPair<QString, QVariant>>& values);
    void reconcile();
    void rebuild();
    bool loadState(bool* torn);
    void saveState();
    QString statePath() const;
    void warn(const QString& text);
    QList<QPair<QString, QVariant>> lineOf(const Facts& facts, const AttemptEntry& entry,
                                           const QString& unit) const;

    StationRecord m_record;
    bool m_hasRecord = false;
    bool m_open = false;
    QString m_stateFolder;
    Identity m_identity;
    Counts m_counts;
    QHash<QString, SlotState> m_slots;
    QDateTime m_since;
    // The highest seq given to a line, and the highest whose line is counted.
    qint64 m_reserved = 0;
    qint64 m_counted = 0;
    QStringList m_warnings;
    QStringList m_warned;
};
