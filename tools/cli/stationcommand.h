#pragma once

#include "clioptions.h"
#include "engine/firmware/firmwarefilecheck.h"
#include "engine/line/recordforwarder.h"
#include "engine/station/stationledger.h"
#include "platform/interruptwatcher.h"
#include "platform/systemserialplatform.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <memory>

class Station;
class StationSlot;

// `station`: the file's checks, then a Station over the ports until Ctrl+C. Every
// attempt is recorded (when --record is given) before its result is shown, and a
// record that cannot be written stops the bench from taking new devices; the
// operator sees a line per slot on a terminal, plain lines in a pipe, or JSON.
class StationCommand final : public QObject {
    Q_OBJECT
public:
    explicit StationCommand(const CliOptions& options, QObject* parent = nullptr);
    ~StationCommand() override;

    // The file's checks and the record's file; false when the command ends there.
    bool prepare();
    void start();
    // SIGINT or SIGTERM: the first stops taking devices, the second stops the writing.
    void interrupt();
    // What the interrupt watcher reports: an interrupt as above; a terminal that went
    // away as a first interrupt, with nothing drawn on it any more; a Windows console
    // that closes stops the writing and records every device before returning.
    void stop(InterruptWatcher::Kind kind);
    int status() const { return m_status; }

Q_SIGNALS:
    void done(int status);

private:
    // Gone: the terminal the slots were drawn on closed.
    enum class Output { Terminal, Lines, Json, Gone };

    // What a slot's line keeps of its last attempt once the attempt is over, by port
    // name: the slot itself may be gone (its port left the list) while a failure
    // stays on the screen until a device is plugged into that port again.
    struct Kept {
        QString model;
        QString verdict; // "PASS v1.2.4", "CURRENT v1.2.4", "FAIL"
        QString reason;  // a failure's, cut to the room the line has
        QString notRecorded;
        // Under the line: where a failed device was left, what brings it back, its log.
        QStringList details;
        bool removed = false;
        bool stays() const { return !details.isEmpty() || !notRecorded.isEmpty(); }
    };

    void onPlugged(StationSlot* slot);
    void onFound(StationSlot* slot);
    void onProgress(StationSlot* slot);
    void onAttemptEnded(StationSlot* slot);
    void onRemoved(StationSlot* slot, const QString& why);
    void onFinished();
    void onSlotChanged(StationSlot* slot);
    void ledgerWarnings();
    void hangUp();
    void line(const StationSlot* slot, const QString& text);
    void json(const QString& event, const StationSlot* slot, QJsonObject fields);
    // A message for people that stays: above the block of slots on a terminal.
    void notice(const QString& text);
    void draw();
    QStringList blockLines() const;
    QStringList slotLines(const QString& port, const StationSlot* slot, qsizetype portWidth,
                          qsizetype modelWidth, int columns) const;
    QString counters() const;
    // --database: the forwarder opened beside the record; false when the command ends there.
    bool openForwarder();
    void onForwardStatus();
    // Before the end: a few seconds for what waits to reach the database.
    void drainForwarder();

    CliOptions m_options;
    Output m_output = Output::Lines;
    SystemSerialPlatform m_platform;
    FirmwareFileCheck::Result m_file;
    StationLedger m_ledger;
    // --database: every recorded line also goes to the line's shared database.
    RecordForwarder m_forwarder;
    ForwardStatus m_forwardShown;
    std::unique_ptr<Station> m_station;
    QDateTime m_since;
    int m_interrupts = 0;
    bool m_hungUp = false;
    int m_worst = 0;
    int m_status = 0;
    // The record could not be written: the first failure's words.
    QString m_recordError;
    // Every port that has had a slot, in the order it first appeared: a port that
    // leaves and comes back takes its old place on the screen.
    QStringList m_order;
    QHash<QString, Kept> m_kept;
    QHash<QString, qint64> m_percent;
    // The slots in use by another program, each said once per stretch.
    QSet<QString> m_inUse;
    QTimer m_redraw;
    qsizetype m_linesDrawn = 0;
    bool m_dirty = false;
};
