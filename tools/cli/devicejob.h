#pragma once

#include "exitstatus.h"
#include "platform/portinfo.h"
#include "engine/session/updatesession.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

class DeviceScan;
class SerialPlatform;
struct FoundDevice;
struct Product;

// One port of a command and the device on it: the identify probe (a device scan of
// that port alone, so that every port of a bench is probed at once), then the update
// session that writes the firmware. Each job owns its session; nothing is shared
// between jobs, so one device's failure disturbs no other.
class DeviceJob final : public QObject {
    Q_OBJECT
public:
    enum class Stage {
        Waiting,    // nothing done yet
        Probing,    // the identify query is out
        Probed,     // the probe is over; the command decides what follows
        Skipped,    // --all: no device answered here; the port is not written to
        Restarting, // the port is open, "R" sent (or not, in recovery), polling the bootloader
        Writing,    // the bootloader answered: erase and write commands under way
        Written,    // the last command was acknowledged; waiting for the new firmware
        Updated,
        Failed, // refused before anything was sent, or the run failed
    };
    // Where the device stands, for the report after a failure or an interruption.
    enum class DeviceState {
        Untouched,         // nothing but the identify query was sent
        BootloaderIntact,  // asked to restart into its bootloader; the flash is as it was
        BootloaderPartial, // the bootloader began writing: it waits there for a new update
        Written,           // every command acknowledged; the new firmware had not spoken yet
        Updated,
    };

    DeviceJob(SerialPlatform& platform, const QString& requestedName, QObject* parent = nullptr);
    ~DeviceJob() override;

    void setPort(const PortInfo& port) { m_port = port; }
    bool hasPort() const { return !m_port.systemLocation.isEmpty(); }
    // Shown in the progress and the summary; --all shows only ports with a device.
    void setVisible(bool visible) { m_visible = visible; }
    bool visible() const { return m_visible; }

    void probe();
    // Writes the image; versionBefore is what the probe found (empty in recovery).
    void startUpdate(const QStringList& lines, const Product& product, UpdateSession::Entry entry);
    // Ends the job without touching the device (more than the probe has).
    void refuse(ExitStatus status, const QString& reason);
    void skip();
    // Stops the probe or the run at once and lets the port go.
    void interrupt();

    QString requestedName() const { return m_requestedName; }
    const PortInfo& port() const { return m_port; }
    // The name to show and to give back in the recovery command.
    QString displayName() const { return m_port.systemLocation.isEmpty() ? m_requestedName : m_port.name; }

    Stage stage() const { return m_stage; }
    bool ended() const {
        return m_stage == Stage::Updated || m_stage == Stage::Failed || m_stage == Stage::Skipped;
    }
    DeviceState deviceState() const;

    // What the probe found.
    bool found() const { return m_found; }
    char identifyDigit() const { return m_digit; }
    // The product's name as people call it, or what the reply said when it names none.
    QString model() const { return m_model; }
    void setModel(const QString& model) { m_model = model; }
    QString versionBefore() const { return m_versionBefore; }
    bool probeOpenFailed() const { return m_probeOpenFailed; }
    QString probeOpenError() const { return m_probeOpenError; }

    QString bootloaderText() const { return m_bootloader; }
    SessionProgress progress() const { return m_session->progress(); }
    QString newVersion() const { return m_session->announcedLabel(); }
    bool sameVersion() const { return m_session->sameVersion(); }
    ExitStatus status() const { return m_status; }
    QString reason() const { return m_reason; }
    // From the start of the update to its end (or now), in seconds.
    double seconds() const;
    // Whether an update was started on the device (not so for one refused after the probe).
    bool started() const { return m_clock.isValid(); }
    // From the rate so far; negative while there is nothing to go by.
    double secondsLeft() const;

    UpdateSession& session() { return *m_session; }

Q_SIGNALS:
    void stageChanged(DeviceJob* job);
    void deviceFound(DeviceJob* job);
    void connected(DeviceJob* job);
    void progressed(DeviceJob* job);

private:
    void setStage(Stage stage);
    void onLogged(const QString& line);
    void onFound(const FoundDevice& device);
    void onProbeFinished();
    void onFailed(const SessionFailure& failure);
    void onFinished();
    void endProbe();

    SerialPlatform& m_platform;
    QString m_requestedName;
    PortInfo m_port;
    UpdateSession* m_session = nullptr;
    DeviceScan* m_scan = nullptr;
    bool m_visible = true;
    Stage m_stage = Stage::Waiting;

    bool m_found = false;
    char m_digit = 0;
    QByteArray m_lastIdentify;
    QString m_model;
    QString m_versionBefore;
    bool m_probeOpenFailed = false;
    bool m_expectOpenReason = false;
    QString m_probeOpenError;

    bool m_restartSent = false;
    bool m_bootloaderAnswered = false;
    QString m_bootloader;
    ExitStatus m_status = ExitStatus::Updated;
    QString m_reason;
    QElapsedTimer m_clock;
    QElapsedTimer m_writeClock;
    qint64 m_elapsedMs = -1;
};
