#include "engine/session/devicejob.h"

#include "engine/firmware/productrule.h"
#include "engine/log/runlog.h"
#include "engine/log/runlogheader.h"

#include <QDateTime>
#include "engine/session/devicescan.h"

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
        if (phase == RunPhase::LastCommandSent)
            setStage(Stage::Written);
    });
    connect(m_session, &UpdateSession::finished, this, &DeviceJob::onFinished);
    connect(m_session, &UpdateSession::failed, this, &DeviceJob::onFailed);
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
    connect(m_log, &RunLog::warning, this, &DeviceJob::logWarning);
    connect(m_session, &UpdateSession::logged, m_log, &RunLog::line);
    connect(m_session, &UpdateSession::detailLogged, m_log, &RunLog::line);
    connect(m_session, &UpdateSession::deviceText, m_log, &RunLog::deviceText);
    if (!m_log->begin(m_logFolder, m_port.systemLocation.isEmpty() ? m_requestedName : m_port.systemLocation,
                      QDateTime::currentDateTime()))
        return;
    m_logHeader->port = m_port;
    m_log->writeHeader(*m_logHeader);
}

void DeviceJob::finishLog() {
    if (!m_log)
        return;
    // A port with nothing on it, passed over in a scan of every port, is not worth a file.
    if ((m_end == JobEnd::Skipped || m_abandoned) && !found())
        m_log->discard();
    else
        m_log->finish(outcomeWords(), deviceStateWords(deviceState()));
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
    Q_EMIT deviceFound(this);
}

void DeviceJob::onProbeFinished() {
    endProbe();
    if (m_probe.kind == ProbeResult::Kind::NotProbed)
        m_probe.kind = ProbeResult::Kind::NoAnswer;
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

void DeviceJob::startUpdate(const QStringList& lines, const Product& product, UpdateSession::Entry entry) {
    m_session->setImage(lines, product);
    beginLog();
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
        endProbe();
        endAs(JobEnd::Interrupted, QStringLiteral("interrupted while probing"));
        return;
    }
    if (m_session->running()) {
        m_session->stop();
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
    if (m_clock.isValid())
        m_elapsedMs = m_clock.elapsed();
    m_failure = failure;
    if (failure.kind == FailureKind::Stopped)
        endAs(JobEnd::Interrupted, QStringLiteral("interrupted"));
    else
        endAs(JobEnd::RunFailed);
}

void DeviceJob::onFinished() {
    m_elapsedMs = m_clock.elapsed();
    endAs(JobEnd::Updated);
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
