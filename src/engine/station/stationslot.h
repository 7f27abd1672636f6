#pragma once

#include "engine/log/runlogheader.h"
#include "engine/protocol/timings.h"
#include "engine/session/devicejob.h"
#include "engine/session/devicestate.h"
#include "platform/portinfo.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class DeviceJob;
class SerialPlatform;
struct Product;

// What every slot of a station does with the devices plugged into it: the file
// to write, the version a device must end up announcing, where the logs go.
struct StationPlan {
    QStringList lines;
    const Product* product = nullptr;
    // Empty: any version the new firmware announces is taken.
    QString expectVersion;
    QString logFolder;
    RunLogHeader logHeader;
    // How long a port that appears is left before its first probe.
    int settleMs = Timings::StationSettleMs;
    // The commands a run of the file sends, the same for every device: counted once
    // by the station rather than by each run (-1: not counted yet).
    std::int64_t commandsTotal = -1;
};

// How one attempt on one device came out. Each attempt starts from a blank one:
// nothing of an earlier device's attempt is carried into the next.
struct StationAttempt {
    enum class Verdict { Updated, Current, Failed };
    Verdict verdict = Verdict::Failed;
    // The attempt's own name (a UUID), made as it begins: the same in every copy of its record.
    QString id;
    // The wall-clock time it began, for the record; its length comes from a
    // monotonic clock, so a clock set back meanwhile changes nothing.
    QDateTime started;
    double seconds = 0;
    // The device was found waiting in its bootloader (a unit returned after a
    // failed update, say) and written as recovery writes it, without a restart.
    bool fromBootloader = false;
    QString model;
    QString before;
    QString after;
    // The new firmware announced another version than the one expected: the
    // reason, in a few words; empty otherwise.
    QString mismatch;
    DeviceState state = DeviceState::Untouched;
};

// One port of a station and the devices that come and go on it, one after the
// other. A port that appears is given time to settle, then probed; a device that
// answers is matched against the file's product and written at once, unless it
// already shows the version expected. Its result stays until the device leaves:
// the port leaves the list (an adapter pulled), or, on a port that stays (an
// adapter cabled to the bench), the device stops answering the probe that is
// repeated while the slot waits. A device is never written twice while it stays.
class StationSlot final : public QObject {
    Q_OBJECT
public:
    enum class State {
        Settling, // the port just appeared
        Waiting,  // no device answers; the probe is repeated
        Probing,  // the first probe of a device is out
        Updating, // the device is being written
        Done,     // the attempt ended; its result stays while the device does
        Stopped,  // the station takes no more devices
        InUse,    // another program holds the port: no device's attempt, probed again later
    };

    StationSlot(SerialPlatform& platform, const PortInfo& port, const StationPlan& plan, double timeScale,
                QObject* parent = nullptr);
    ~StationSlot() override;

    void start();
    // The port left the list. A device being written finishes (or fails) first.
    void portGone();
    // No new device, no new probe; a device being written goes on.
    void stopTaking();
    // The device being written is stopped at once.
    void stopNow();

    const PortInfo& port() const { return m_port; }
    State state() const { return m_state; }
    bool updating() const { return m_state == State::Updating; }
    bool gone() const { return m_gone; }
    // The device now or last on the slot, and its last attempt.
    QString model() const { return m_model; }
    QString version() const { return m_version; }
    bool hasResult() const { return m_hasResult; }
    const StationAttempt& attempt() const { return m_attempt; }
    // The job writing the device now, or the one whose attempt just ended.
    DeviceJob* job() const { return m_job; }
    // InUse: why the port would not open (the system's words and the control's code).
    const ProbeResult& blocked() const { return m_blocked; }

Q_SIGNALS:
    // A device answered and an attempt on it begins.
    void found(StationSlot* slot);
    void progressed(StationSlot* slot);
    // The attempt ended; job() is the attempt's until the handlers return.
    void attemptEnded(StationSlot* slot);
    // The device left (or the port did): the slot is free for the next one.
    void deviceLeft(StationSlot* slot, const QString& why);
    void stateChanged(StationSlot* slot);

private:
    void setState(State state);
    void probe();
    void onStage();
    void probed();
    void bootloaderFound(const ProbeResult& result);
    void ended();
    void schedule(int periodMs);
    void waitSilent();
    void dropJob();
    void leave(const QString& why);
    void beginAttempt();

    SerialPlatform& m_platform;
    PortInfo m_port;
    const StationPlan& m_plan;
    double m_scale;
    QTimer m_next;
    QPointer<DeviceJob> m_job;
    State m_state = State::Settling;
    // A device is (or was, until a probe shows otherwise) on the port.
    bool m_hasDevice = false;
    bool m_hasResult = false;
    // This probe only checks that the device with a result is still there.
    bool m_checking = false;
    ProbeResult m_blocked;
    // The pause before the next probe of a port that gives no answer, doubled
    // after every silent probe up to a limit and back to the start when anything answers.
    int m_silentPauseMs = 0;
    // Checks in a row that the device with a result did not answer.
    int m_missedChecks = 0;
    QElapsedTimer m_attemptClock;
    // When the probe that may begin an attempt started, by the wall clock and a monotonic one.
    QDateTime m_probeStarted;
    QElapsedTimer m_probeClock;
    bool m_gone = false;
    bool m_stopping = false;
    QString m_model;
    QString m_version;
    StationAttempt m_attempt;
};
