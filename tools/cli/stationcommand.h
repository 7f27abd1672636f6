#pragma once

#include "clioptions.h"
#include "engine/firmware/firmwarefilecheck.h"
#include "engine/station/stationrecord.h"
#include "platform/systemserialplatform.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <memory>

class Station;
class StationSlot;

// `station`: the file's checks, then a Station over the ports until Ctrl+C. Every
// attempt is recorded (when --record is given) before its result is shown; the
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
    int status() const { return m_status; }

Q_SIGNALS:
    void done(int status);

private:
    enum class Output { Terminal, Lines, Json };

    void onPlugged(StationSlot* slot);
    void onFound(StationSlot* slot);
    void onProgress(StationSlot* slot);
    void onAttemptEnded(StationSlot* slot);
    void onRemoved(StationSlot* slot, const QString& why);
    void onFinished();
    void record(StationSlot* slot, int code, const QString& reason, const QString& state);
    void line(const StationSlot* slot, const QString& text);
    void json(const QString& event, const StationSlot* slot, QJsonObject fields);
    void draw();
    QString slotLine(const StationSlot* slot, qsizetype portWidth, qsizetype modelWidth) const;
    QString counters() const;

    CliOptions m_options;
    Output m_output = Output::Lines;
    SystemSerialPlatform m_platform;
    FirmwareFileCheck::Result m_file;
    QString m_sha256;
    StationRecord m_record;
    std::unique_ptr<Station> m_station;
    QDateTime m_since;
    int m_interrupts = 0;
    int m_worst = 0;
    int m_status = 0;
    // What each slot shows after its attempt, until the device leaves.
    QHash<const StationSlot*, QString> m_results;
    QHash<const StationSlot*, qint64> m_percent;
    QTimer m_redraw;
    qsizetype m_linesDrawn = 0;
    bool m_dirty = false;
};
