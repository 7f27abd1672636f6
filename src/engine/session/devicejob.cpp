#include "engine/session/devicejob.h"

#include "engine/firmware/productrule.h"
#include "engine/firmware/producttable.h"
#include "engine/log/runlog.h"
#include "engine/log/runlogheader.h"
#include "engine/protocol/replyrecognition.h"
#include "engine/protocol/timings.h"
#include "engine/session/devicescan.h"
#include "platform/serialplatform.h"

#include <cmath>

DeviceJob::DeviceJob(SerialPlatform& platform, const QString& requestedName, QObject* parent)
    : QObject(parent)
    , m_platform(platform)
    , m_requestedName(requestedName)
    , m_session(new UpdateSession(platform, this)) {
    connect(m_session, &UpdateSession::connected, this, [this](const QString& text) {
        m_bootloader = text;
        m_writeClock.start();
        setStage(Stage::Writing);
        Q_EMIT connected(this);
    });
    connect(m_session, &UpdateSession::progressed, this, [this] { Q_EMIT progressed(this); });
    connect(m_session, &UpdateSession::phaseChanged, this, [this](RunPhase phase) {
        if (phase == RunPhase::LastCommandSent) {
            setStage(Stage::Written);
            m_announceDeadline->start();
        }
    });
    connect(m_session, &UpdateSession::finished, this, &DeviceJob::onFinished);
    connect(m_session, &UpdateSession::failed, this, &DeviceJob::onFailed);
    connect(m_session, &UpdateSession::deviceText, this, &DeviceJob::onBootloaderText);
    // The session reports the text before it reads the label from it.
    connect(m_session, &UpdateSession::deviceText, this, &DeviceJob::onAnnouncementText,
            Qt::QueuedConnection);
    // An adapter pulled while the new firmware is awaited: nothing more can come.
    connect(m_session, &UpdateSession::portError, this, [this] {
        if (m_stage == Stage::Written)
            announcementFailed(FailureKind::PortGone);
    });

    const auto scaled = [&platform](int ms) {
        return static_cast<int>(std::lround(ms * platform.timeScale()));
    };
    m_announceDeadline = new QTimer(this);
    m_announceDeadline->setSingleShot(true);
    m_announceDeadline->setInterval(scaled(Timings::AnnounceWaitMs));
    connect(m_announceDeadline, &QTimer::timeout, this, [this] {
        if (m_session->wholeLabel().isEmpty())
            announcementFailed(m_session->phase() == RunPhase::Done ? FailureKind::NoWholeLabel
                                                                    : FailureKind::NoAnnouncement);
        else
            // A text that goes on and on still ends here, with the last whole label it gave.
            confirmAnnouncement();
    });
    m_announceQuiet = new QTimer(this);
    m_announceQuiet->setSingleShot(true);
    m_announceQuiet->setInterval(scaled(Timings::AnnounceQuietMs));
    connect(m_announceQuiet, &QTimer::timeout, this, &DeviceJob::confirmAnnouncement);
    m_bootloaderTimer = new QTimer(this);
    m_bootloaderTimer->setSingleShot(true);
    m_bootloaderTimer->setInterval(scaled(Timings::BootloaderProbeMs));
    connect(m_bootloaderTimer, &QTimer::timeout, this, &DeviceJob::bootloaderProbeOver);
}

DeviceJob::~DeviceJob() = default;

void DeviceJob::setStage(Stage stage) {
    if (m_stage == stage)
        return;
    m_stage = stage;
    Q_EMIT stageChanged(this);
}

void DeviceJob::setLog(const QString& folder, const RunLogHeader& header) {
    m_logFolder = folder;
    m_logHeader = std::make_unique<RunLogHeader>(header);
}

QString DeviceJob::logPath() const {
    return m_log ? m_log->path() : QString();
}

void DeviceJob::beginLog() {
    if (m_log || m_logFolder.isEmpty() || !m_logHeader)
        return;
    m_log = new RunLog(this);
    m_logStart = QDateTime::currentDateTime();
    connect(m_log, &RunLog::warning, this, &DeviceJob::logWarning);
    connect(m_session, &UpdateSession::logged, m_log, &RunLog::line);
    connect(m_session, &UpdateSession::detailLogged, m_log, &RunLog::line);
    connect(m_session, &UpdateSession::deviceText, m_log, &RunLog::deviceText);
}

void DeviceJob::openLog() {
    // The file is made only once something answered, or a run starts: a probe of
    // a port with nothing on it, repeated every few seconds by a station, leaves
    // no file behind. The lines of the probe wait in the log until then.
    if (!m_log || m_logOpened)
        return;
    m_logOpened = true;
    if (!m_log->begin(m_logFolder, m_port.systemLocation.isEmpty() ? m_requestedName : m_port.systemLocation,
                      m_logStart))
        return;
    m_logHeader->port = m_port;
    m_log->writeHeader(*m_logHeader);
}

void DeviceJob::finishLog() {
    if (!m_log)
        return;
    // A port with nothing on it, passed over in a scan of every port, is not worth a file.
    if ((m_end == JobEnd::Skipped || m_abandoned) && !found() &&
        m_probe.kind != ProbeResult::Kind::Bootloader) {
        if (m_logOpened)
            m_log->discard();
        return;
    }
    openLog();
    // A run that went as wanted leaves a log rotation may compress and remove first;
    // the logs support asks for are those of the others.
    const bool wanted =
        m_end == JobEnd::Skipped || m_end == JobEnd::Current ||
        (m_end == JobEnd::Updated && (m_expectedVersion.isEmpty() || m_announced == m_expectedVersion));
    m_log->finish(outcomeWords(), deviceStateWords(deviceState()),
                  wanted ? RunLog::Verdict::Succeeded : RunLog::Verdict::Failed);
}

QString DeviceJob::outcomeWords() const {
    switch (m_end) {
    case JobEnd::None:
        return QString();
    case JobEnd::Skipped:
        return QStringLiteral("identified: %1 %2, not written").arg(m_model, versionBefore());
    case JobEnd::Updated:
        return QStringLiteral("updated: the new firmware announced %1%2")
            .arg(newVersion(), sameVersion() ? QStringLiteral(", the version it had before") : QString());
    case JobEnd::NoSuchPort:
        return QStringLiteral("no serial port of that name");
    case JobEnd::ProbeFailed:
        return m_probe.kind == ProbeResult::Kind::PortNotOpened
                   ? QStringLiteral("could not open the port: ") + m_probe.openError
                   : QStringLiteral("no device answered the identify query");
    case JobEnd::OtherProduct:
    case JobEnd::Current:
    case JobEnd::Interrupted:
        return m_detail;
    case JobEnd::RunFailed:
        return m_failure.describe();
    }
    return QString();
}

void DeviceJob::endAs(JobEnd end, const QString& detail) {
    m_end = end;
    m_detail = detail;
    finishLog();
    setStage(end == JobEnd::Updated   ? Stage::Updated
             : end == JobEnd::Skipped ? Stage::Skipped
                                      : Stage::Failed);
}

void DeviceJob::probe() {
    m_scan = new DeviceScan(m_platform, *m_session, this);
    connect(m_scan, &DeviceScan::deviceFound, this, &DeviceJob::onFound);
    connect(m_scan, &DeviceScan::notOpened, this, [this](const PortInfo&, const QString& reason, int code) {
        m_probe.kind = ProbeResult::Kind::PortNotOpened;
        m_probe.openError = reason;
        m_probe.openErrorCode = code;
    });
    connect(m_scan, &DeviceScan::finished, this, &DeviceJob::onProbeFinished);
    if (m_probeWindowMs > 0)
        m_scan->setPeriod(m_probeWindowMs);
    // The probe is over at the answer: a job has one port, and nothing after the reply is waited for.
    m_scan->setEndAtAnswer(true);
    m_probe = {};
    beginLog();
    setStage(Stage::Probing);
    m_scan->start({m_port});
}

void DeviceJob::onFound(const FoundDevice& device) {
    m_probe.kind = ProbeResult::Kind::Found;
    m_probe.device = device;
    m_model = device.productName();
    m_visible = true;
    openLog();
    Q_EMIT deviceFound(this);
}

void DeviceJob::onProbeFinished() {
    endProbe();
    if (m_probe.kind == ProbeResult::Kind::NotProbed) {
        m_probe.kind = ProbeResult::Kind::NoAnswer;
        if (m_askBootloader) {
            askBootloader();
            return;
        }
    }
    setStage(Stage::Probed);
}

void DeviceJob::askBootloader() {
    // A unit whose update failed waits in its bootloader, which ignores the
    // identify query but answers a poll with its version reply.
    m_bootloaderBytes.clear();
    if (!m_session->openPort(m_port)) {
        setStage(Stage::Probed);
        return;
    }
    m_askingBootloader = true;
    if (m_log)
        m_log->line(QStringLiteral("Asking for a bootloader on Port ") + m_port.name + QStringLiteral("..."));
    m_session->sendBootloaderPoll();
    m_bootloaderTimer->start();
}

void DeviceJob::onBootloaderText(const QByteArray& bytes) {
    if (!m_askingBootloader)
        return;
    m_bootloaderBytes += bytes;
    for (const auto& product : ProductTable::rows()) {
        const auto seen =
            ReplyRecognition::recognise(m_bootloaderBytes, QByteArray(1, product.deviceChar), false);
        // The device character, the major and minor version, then "K".
        if (seen.kind != ReplyKind::VersionReply || seen.packet.size() < 4)
            continue;
        m_probe.kind = ProbeResult::Kind::Bootloader;
        m_probe.bootloaderChar = product.deviceChar;
        const auto name = ProductTable::bootloaderName(product.deviceChar, false);
        m_model = name.isEmpty() ? QStringLiteral("unknown") : name;
        if (m_log)
            m_log->line(QStringLiteral("A bootloader answered: %1 Boot Loader v%2.%3")
                            .arg(m_model)
                            .arg(static_cast<unsigned char>(seen.packet.at(1)) - 128)
                            .arg(static_cast<unsigned char>(seen.packet.at(2))));
        openLog();
        bootloaderProbeOver();
        return;
    }
    // Bytes that never form a version reply are not kept beyond a reply's size.
    if (m_bootloaderBytes.size() > Timings::MaxPendingReply)
        m_bootloaderBytes.clear();
}

void DeviceJob::bootloaderProbeOver() {
    if (!m_askingBootloader)
        return;
    m_askingBootloader = false;
    m_bootloaderTimer->stop();
    m_session->closePort();
    setStage(Stage::Probed);
}

void DeviceJob::endProbe() {
    if (m_scan) {
        m_scan->reset();
        m_scan->deleteLater();
        m_scan = nullptr;
    }
    // The scan leaves its last port open; the run opens it afresh, and a port with
    // nothing for this job is not held from anyone else.
    m_session->closePort();
}

bool DeviceJob::matchProduct(const Product& file, const ProductRule& rule) {
    const auto refusal = rule.refusal(file);
    if (refusal.isEmpty())
        return true;
    endAs(JobEnd::OtherProduct, refusal);
    return false;
}

void DeviceJob::startUpdate(const QStringList& lines, const Product& product, UpdateSession::Entry entry,
                            std::int64_t commandsTotal) {
    m_session->setImage(lines, product, commandsTotal);
    beginLog();
    openLog();
    m_clock.start();
    setStage(Stage::Restarting);
    // A port that does not open fails the session at once (failed() reports it).
    m_session->start(m_port, entry, versionBefore());
}

void DeviceJob::refuse(JobEnd end, const QString& detail) {
    endAs(end, detail);
}

void DeviceJob::skip() {
    endAs(JobEnd::Skipped);
}

void DeviceJob::interrupt() {
    if (m_stage == Stage::Probing) {
        m_askingBootloader = false;
        m_bootloaderTimer->stop();
        endProbe();
        endAs(JobEnd::Interrupted, QStringLiteral("interrupted while probing"));
        return;
    }
    if (m_session->running()) {
        m_session->stop();
        return;
    }
    // The first text of the new firmware has come, its whole label not yet.
    if (m_stage == Stage::Written) {
        announcementFailed(FailureKind::Stopped);
        return;
    }
    if (!ended())
        endAs(JobEnd::Interrupted, QStringLiteral("interrupted before the update began"));
}

void DeviceJob::abandon() {
    m_abandoned = true;
    interrupt();
}

void DeviceJob::onFailed(const SessionFailure& failure) {
    stopAnnouncementWait();
    if (m_clock.isValid())
        m_elapsedMs = m_clock.elapsed();
    m_failure = failure;
    if (failure.kind == FailureKind::Stopped)
        endAs(JobEnd::Interrupted, QStringLiteral("interrupted"));
    else
        endAs(JobEnd::RunFailed);
}

void DeviceJob::onFinished() {
    // The session completes on the first text with a "v", as the window shows it;
    // the job's outcome waits for the whole label, however the adapter splits it.
    onAnnouncementText();
}

void DeviceJob::onAnnouncementText() {
    if (m_stage != Stage::Written || m_session->phase() != RunPhase::Done)
        return;
    if (!m_session->wholeLabel().isEmpty())
        m_announceQuiet->start();
}

void DeviceJob::confirmAnnouncement() {
    if (m_stage != Stage::Written)
        return;
    stopAnnouncementWait();
    m_announced = m_session->wholeLabel();
    m_elapsedMs = m_clock.elapsed();
    endAs(JobEnd::Updated);
}

void DeviceJob::announcementFailed(FailureKind kind) {
    if (m_stage != Stage::Written)
        return;
    stopAnnouncementWait();
    m_elapsedMs = m_clock.elapsed();
    // Stopped the session's wait (the wizard's own would go on) and let the port go.
    if (m_session->running()) {
        const QSignalBlocker quiet(m_session);
        m_session->stop();
    }
    m_session->closePort();
    m_failure = {};
    m_failure.kind = kind;
    if (kind == FailureKind::NoAnnouncement || kind == FailureKind::NoWholeLabel)
        m_failure.command = Timings::AnnounceWaitMs / 1000;
    m_unconfirmed = true;
    if (kind == FailureKind::Stopped)
        endAs(JobEnd::Interrupted, QStringLiteral("interrupted"));
    else
        endAs(JobEnd::RunFailed);
}

void DeviceJob::stopAnnouncementWait() {
    m_announceDeadline->stop();
    m_announceQuiet->stop();
}

double DeviceJob::seconds() const {
    if (m_elapsedMs >= 0)
        return m_elapsedMs / 1000.0;
    return m_clock.isValid() ? m_clock.elapsed() / 1000.0 : 0.0;
}

double DeviceJob::secondsLeft() const {
    const auto now = m_session->progress();
    if (!m_writeClock.isValid() || now.commandsDone <= 0 || now.commandsTotal <= 0)
        return -1;
    const double perCommand = m_writeClock.elapsed() / 1000.0 / static_cast<double>(now.commandsDone);
    return perCommand * static_cast<double>(now.commandsTotal - now.commandsDone);
}
