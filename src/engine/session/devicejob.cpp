#include "engine/session/devicejob.h"

#include "engine/firmware/productrule.h"
#include "engine/session/devicescan.h"

DeviceJob::DeviceJob(SerialPlatform& platform, const QString& requestedName, QObject* parent)
    : QObject(parent)
    , m_platform(platform)
    , m_requestedName(requestedName)
    , m_session(new UpdateSession(platform, this)) {
    connect(m_session, &UpdateSession::connected, this, [this](const QString& text) {
        m_bootloaderAnswered = true;
        m_bootloader = text;
        m_writeClock.start();
        setStage(Stage::Writing);
        Q_EMIT connected(this);
    });
    connect(m_session, &UpdateSession::progressed, this, [this] { Q_EMIT progressed(this); });
    connect(m_session, &UpdateSession::phaseChanged, this, [this](RunPhase phase) {
        if (phase != RunPhase::LastCommandSent)
            return;
        m_written = true;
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

void DeviceJob::endAs(JobEnd end, const QString& detail) {
    m_end = end;
    m_detail = detail;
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
    m_clock.start();
    setStage(Stage::Restarting);
    // A port that does not open fails the session at once (failed() reports it).
    if (m_session->start(m_port, entry, versionBefore()))
        m_restartSent = entry == UpdateSession::Entry::RestartDevice;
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

DeviceState DeviceJob::deviceState() const {
    if (m_stage == Stage::Updated)
        return DeviceState::Updated;
    if (m_stage == Stage::Written || m_written)
        return DeviceState::Written;
    if (m_bootloaderAnswered)
        return DeviceState::BootloaderPartial;
    if (m_restartSent)
        return DeviceState::BootloaderIntact;
    return DeviceState::Untouched;
}

bool DeviceJob::recoveryNeeded() const {
    const auto state = deviceState();
    return state == DeviceState::BootloaderIntact || state == DeviceState::BootloaderPartial;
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
