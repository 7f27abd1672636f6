#include "devicejob.h"

#include "engine/firmware/firmwarefilecheck.h"
#include "engine/firmware/producttable.h"
#include "platform/portdiagnosis.h"
#include "engine/session/devicescan.h"

DeviceJob::DeviceJob(SerialPlatform& platform, const QString& requestedName, QObject* parent)
    : QObject(parent)
    , m_platform(platform)
    , m_requestedName(requestedName)
    , m_session(new UpdateSession(platform, this)) {
    connect(m_session, &UpdateSession::logged, this, &DeviceJob::onLogged);
    // Connected before the scan exists, so the reply is known when the scan reports the device.
    connect(m_session, &UpdateSession::identified, this,
            [this](const QByteArray& reply) { m_lastIdentify = reply; });
    connect(m_session, &UpdateSession::connected, this, [this](const QString& text) {
        m_bootloaderAnswered = true;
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

void DeviceJob::probe() {
    m_scan = new DeviceScan(m_platform, *m_session, this);
    connect(m_scan, &DeviceScan::deviceFound, this, &DeviceJob::onFound);
    connect(m_scan, &DeviceScan::finished, this, &DeviceJob::onProbeFinished);
    // The lines that close the scan follow; none of them is an open's reason.
    connect(m_scan, &DeviceScan::finishing, this, [this] { m_expectOpenReason = false; });
    setStage(Stage::Probing);
    m_scan->start({m_port});
}

void DeviceJob::onLogged(const QString& line) {
    // The scan tells a port it could not open in the log: the line naming the port,
    // then the operating system's reason on a line of its own.
    if (m_stage != Stage::Probing)
        return;
    if (line.startsWith(QLatin1String("Could not open Port "))) {
        m_probeOpenFailed = true;
        m_expectOpenReason = true;
    } else if (m_expectOpenReason) {
        m_expectOpenReason = false;
        m_probeOpenError = line;
    }
}

void DeviceJob::onFound(const FoundDevice& device) {
    m_found = true;
    m_digit = m_lastIdentify.size() > 1 ? m_lastIdentify.at(1) : '\0';
    const Product* product = FirmwareFileCheck::productForDigit(m_digit);
    m_model = product ? product->name
                      : QStringLiteral("unknown product \"%1\"").arg(QString::fromLatin1(&m_digit, 1));
    m_versionBefore = device.version;
    m_visible = true;
    Q_EMIT deviceFound(this);
}

void DeviceJob::onProbeFinished() {
    endProbe();
    setStage(Stage::Probed);
}

void DeviceJob::endProbe() {
    if (m_scan) {
        m_scan->deleteLater();
        m_scan = nullptr;
    }
    // The scan leaves its last port open; the run opens it afresh, and a port with
    // nothing for this command is not held from anyone else.
    m_session->closePort();
}

void DeviceJob::startUpdate(const QStringList& lines, const Product& product, UpdateSession::Entry entry) {
    m_session->setImage(lines, product);
    m_clock.start();
    setStage(Stage::Restarting);
    // A port that does not open fails the session at once (failed() reports it).
    if (m_session->start(m_port, entry, m_versionBefore))
        m_restartSent = entry == UpdateSession::Entry::RestartDevice;
}

void DeviceJob::refuse(ExitStatus status, const QString& reason) {
    m_status = status;
    m_reason = reason;
    setStage(Stage::Failed);
}

void DeviceJob::skip() {
    setStage(Stage::Skipped);
}

void DeviceJob::interrupt() {
    if (m_stage == Stage::Probing) {
        endProbe();
        refuse(ExitStatus::Interrupted, QStringLiteral("interrupted while probing"));
        return;
    }
    if (m_session->running()) {
        m_session->stop();
        return;
    }
    if (!ended())
        refuse(ExitStatus::Interrupted, QStringLiteral("interrupted before the update began"));
}

void DeviceJob::onFailed(const SessionFailure& failure) {
    if (m_clock.isValid())
        m_elapsedMs = m_clock.elapsed();
    m_status = statusFor(failure.kind);
    if (failure.kind == FailureKind::PortNotOpened) {
        m_reason = QStringLiteral("could not open the port: ") +
                   PortDiagnosis::explain(m_port.systemLocation, failure.detail);
    } else if (failure.kind == FailureKind::Stopped) {
        m_reason = QStringLiteral("interrupted");
    } else {
        m_reason = failure.describe();
    }
    setStage(Stage::Failed);
}

void DeviceJob::onFinished() {
    m_elapsedMs = m_clock.elapsed();
    m_status = ExitStatus::Updated;
    setStage(Stage::Updated);
}

DeviceJob::DeviceState DeviceJob::deviceState() const {
    if (m_stage == Stage::Updated)
        return DeviceState::Updated;
    if (m_stage == Stage::Written || (m_session->Finished && m_bootloaderAnswered))
        return DeviceState::Written;
    if (m_bootloaderAnswered)
        return DeviceState::BootloaderPartial;
    if (m_restartSent)
        return DeviceState::BootloaderIntact;
    return DeviceState::Untouched;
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
