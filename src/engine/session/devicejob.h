#pragma once

#include "engine/session/deviceidentity.h"
#include "engine/session/devicestate.h"
#include "engine/session/sessionfailure.h"
#include "engine/session/updatesession.h"
#include "platform/portinfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class DeviceScan;
class RunLog;
struct RunLogHeader;
class ProductRule;
struct FoundDevice;
class SerialPlatform;
struct Product;

// What the identify probe of one port found.
struct ProbeResult {
    enum class Kind {
        NotProbed,
        Found,         // a device answered; `device` says which
        NoAnswer,      // the port opened and nothing answered within the discovery period
        PortNotOpened, // the port would not open: the system's words and the control's error code
        Bootloader,    // nothing answered the identify query, but a bootloader answered its poll
    };
    Kind kind = Kind::NotProbed;
    DeviceIdentity device;
    // Bootloader: the device character its version reply began with.
    char bootloaderChar = 0;
    QString openError;
    int openErrorCode = 0;
};

// How a job ended.
enum class JobEnd {
    None,         // not yet
    Updated,      // the new firmware announced itself
    Skipped,      // no device answered, and the front end did not ask for one here
    NoSuchPort,   // the name matched no port
    ProbeFailed,  // the probe found no device; probeResult() says why
    OtherProduct, // the device may not take the file; detail() is the refusal
    Current,      // the device already runs the firmware wanted: not written; detail() says which
    Interrupted,  // stopped before the update or during it; detail() says when
    RunFailed,    // the update session failed; failure() says why
};

// One port and the device on it, from the identify probe (a device scan of that port
// alone, so that every port of a bench is probed at once) through the product match
// to the update session that writes the firmware, and what it all came to. Each job
// owns its session; nothing is shared between jobs, so one device's failure disturbs
// no other. Every front end that updates devices by port drives its devices through jobs.
class DeviceJob final : public QObject {
    Q_OBJECT
public:
    enum class Stage {
        Waiting,    // nothing done yet
        Probing,    // the identify query is out
        Probed,     // the probe is over; the front end decides what follows
        Skipped,    // no device answered and none was asked for: the port is not written to
        Restarting, // the port is open, "R" sent (or not, in recovery), polling the bootloader
        Writing,    // the bootloader answered: erase and write commands under way
        Written,    // the last command was sent; waiting for the new firmware's whole label
        Updated,
        Failed, // refused before anything was sent, or the run failed
    };

    DeviceJob(SerialPlatform& platform, const QString& requestedName, QObject* parent = nullptr);
    ~DeviceJob() override;

    void setPort(const PortInfo& port) { m_port = port; }
    bool hasPort() const { return !m_port.systemLocation.isEmpty(); }
    // Whether the front end shows this port (a bench run over every port shows only
    // ports with a device).
    void setVisible(bool visible) { m_visible = visible; }
    bool visible() const { return m_visible; }
    // Keeps a log of the job's run (probe and update) in this folder, headed by this
    // header, whose port the job fills in; none when the folder is empty. A job
    // skipped with no device on its port leaves no log behind.
    void setLog(const QString& folder, const RunLogHeader& header);
    // The job's log file; empty when there is none.
    QString logPath() const;

    // How long the identify query is given (the discovery period unless set), and
    // whether a port where nothing answers it is then asked whether a bootloader
    // waits there (one poll).
    void setProbeWindow(int milliseconds) { m_probeWindowMs = milliseconds; }
    void setAskBootloader(bool ask) { m_askBootloader = ask; }
    // The label the new firmware must announce for the run to count as wanted in its
    // log (a station's expected version); empty: any label.
    void setExpectedVersion(const QString& label) { m_expectedVersion = label; }
    void probe();
    // After the probe: whether the device found may take a file of this product,
    // under the front end's rule; the job ends as OtherProduct when it may not.
    bool matchProduct(const Product& file, const ProductRule& rule);
    // Writes the image; the version before is what the probe found (none in recovery).
    // commandsTotal: the image's command count where the caller has it (see UpdateSession::setImage).
    void startUpdate(const QStringList& lines, const Product& product, UpdateSession::Entry entry,
                     std::int64_t commandsTotal = -1);
    // Ends the job without touching the device (more than the probe has).
    void refuse(JobEnd end, const QString& detail = QString());
    void skip();
    // Stops the probe or the run at once and lets the port go.
    void interrupt();
    // The front end no longer wants the job (its port left, say): stopped as by
    // interrupt(), keeping no log unless a device had answered.
    void abandon();

    QString requestedName() const { return m_requestedName; }
    const PortInfo& port() const { return m_port; }
    // The name to show and to give back in a recovery command.
    QString displayName() const { return m_port.systemLocation.isEmpty() ? m_requestedName : m_port.name; }

    Stage stage() const { return m_stage; }
    bool ended() const {
        return m_stage == Stage::Updated || m_stage == Stage::Failed || m_stage == Stage::Skipped;
    }
    // Where the device stands. A run whose new firmware never gave a whole label is
    // "written", its firmware not confirmed, whatever the session took from the text.
    DeviceState deviceState() const {
        return m_unconfirmed ? DeviceState::Written : m_session->deviceState();
    }
    // The device waits in its bootloader: an update in recovery mode brings it back.
    bool recoveryNeeded() const { return deviceNeedsRecovery(deviceState()); }
    JobEnd end() const { return m_end; }
    const SessionFailure& failure() const { return m_failure; }
    QString detail() const { return m_detail; }

    const ProbeResult& probeResult() const { return m_probe; }
    bool found() const { return m_probe.kind == ProbeResult::Kind::Found; }
    // The product's name as people call it, or what the reply said when it names none.
    QString model() const { return m_model; }
    // A job that starts without a probe (recovery) names the product it writes.
    void setModel(const QString& model) { m_model = model; }
    QString versionBefore() const { return m_probe.device.version; }

    QString bootloaderText() const { return m_bootloader; }
    SessionProgress progress() const { return m_session->progress(); }
    // The whole label the new firmware announced: final once the job is Updated.
    QString newVersion() const { return m_announced; }
    bool sameVersion() const { return !m_announced.isEmpty() && m_announced == versionBefore(); }
    // From the start of the update to its end (or now), in seconds.
    double seconds() const;
    // Whether an update was started on the device (not so for one refused after the probe).
    bool started() const { return m_clock.isValid(); }
    // From the rate so far; negative while there is nothing to go by.
    double secondsLeft() const;

    UpdateSession& session() { return *m_session; }
    const UpdateSession& session() const { return *m_session; }

Q_SIGNALS:
    void stageChanged(DeviceJob* job);
    void deviceFound(DeviceJob* job);
    void connected(DeviceJob* job);
    void progressed(DeviceJob* job);
    // The log could not be written (once per job); the job goes on without it.
    void logWarning(const QString& text);

private:
    void setStage(Stage stage);
    void endAs(JobEnd end, const QString& detail = QString());
    void onFound(const FoundDevice& device);
    void onProbeFinished();
    void onFailed(const SessionFailure& failure);
    void onFinished();
    void onAnnouncementText();
    void confirmAnnouncement();
    void announcementFailed(FailureKind kind);
    void endProbe();
    void askBootloader();
    void onBootloaderText(const QByteArray& bytes);
    void bootloaderProbeOver();
    void beginLog();
    void openLog();
    void finishLog();
    void stopAnnouncementWait();
    QString outcomeWords() const;

    SerialPlatform& m_platform;
    QString m_requestedName;
    PortInfo m_port;
    UpdateSession* m_session = nullptr;
    DeviceScan* m_scan = nullptr;
    bool m_visible = true;
    bool m_abandoned = false;
    Stage m_stage = Stage::Waiting;
    JobEnd m_end = JobEnd::None;
    SessionFailure m_failure;
    QString m_detail;

    QString m_logFolder;
    std::unique_ptr<RunLogHeader> m_logHeader;
    RunLog* m_log = nullptr;
    bool m_logOpened = false;
    QString m_expectedVersion;

    ProbeResult m_probe;
    QString m_model;

    int m_probeWindowMs = 0;
    bool m_askBootloader = false;
    bool m_askingBootloader = false;
    QByteArray m_bootloaderBytes;
    QTimer* m_bootloaderTimer = nullptr;
    QDateTime m_logStart;

    // After the last command: the new firmware has this long to give its whole
    // label, and once it has, the line must fall quiet for a moment before the
    // label is taken as final (a later label in the same text replaces it).
    QTimer* m_announceDeadline = nullptr;
    QTimer* m_announceQuiet = nullptr;
    QString m_announced;
    bool m_unconfirmed = false;

    QString m_bootloader;
    QElapsedTimer m_clock;
    QElapsedTimer m_writeClock;
    qint64 m_elapsedMs = -1;
};
