#include "engine/station/stationslot.h"

#include "engine/firmware/productrule.h"
#include "engine/protocol/timings.h"
#include "engine/session/devicejob.h"
#include "engine/session/devicestate.h"

#include <cmath>

StationSlot::StationSlot(SerialPlatform& platform, const PortInfo& port, const StationPlan& plan,
                         double timeScale, QObject* parent)
    : QObject(parent)
    , m_platform(platform)
    , m_port(port)
    , m_plan(plan)
    , m_scale(timeScale) {
    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, &StationSlot::probe);
}

StationSlot::~StationSlot() {
    dropJob();
}

void StationSlot::setState(State state) {
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(this);
}

void StationSlot::schedule(int periodMs) {
    m_next.start(static_cast<int>(std::lround(periodMs * m_scale)));
}

void StationSlot::start() {
    setState(State::Settling);
    schedule(Timings::StationSettleMs);
}

void StationSlot::dropJob() {
    if (!m_job)
        return;
    disconnect(m_job, nullptr, this, nullptr);
    if (!m_job->ended())
        m_job->abandon();
    m_job->deleteLater();
    m_job = nullptr;
}

void StationSlot::probe() {
    if (m_stopping || m_gone)
        return;
    dropJob();
    m_job = new DeviceJob(m_platform, m_port.name, this);
    m_job->setPort(m_port);
    m_job->setVisible(false);
    // A probe that only checks the device with a result is still there keeps no log.
    m_checking = m_hasDevice;
    if (!m_checking && !m_plan.logFolder.isEmpty())
        m_job->setLog(m_plan.logFolder, m_plan.logHeader);
    connect(m_job, &DeviceJob::stageChanged, this, &StationSlot::onStage);
    connect(m_job, &DeviceJob::progressed, this, [this] { Q_EMIT progressed(this); });
    if (!m_checking)
        m_attempt.started = QDateTime::currentDateTime();
    if (m_state == State::Settling)
        setState(State::Probing);
    m_job->probe();
}

void StationSlot::onStage() {
    switch (m_job->stage()) {
    case DeviceJob::Stage::Probed:
        probed();
        break;
    case DeviceJob::Stage::Updated:
    case DeviceJob::Stage::Failed:
        ended();
        break;
    default:
        break;
    }
}

void StationSlot::probed() {
    const ProbeResult result = m_job->probeResult();
    if (m_stopping) {
        m_job->skip();
        setState(State::Stopped);
        return;
    }
    if (m_checking) {
        // A device left in its bootloader cannot answer: whoever answers is another one.
        const bool same = result.kind == ProbeResult::Kind::Found && result.device.digit == m_digit &&
                          result.device.version == m_version && !deviceNeedsRecovery(m_attempt.state);
        const bool left = !same && result.kind != ProbeResult::Kind::PortNotOpened;
        m_job->skip();
        // A device left in its bootloader cannot answer the probe, yet it is still there.
        if (!left || (result.kind == ProbeResult::Kind::NoAnswer && deviceNeedsRecovery(m_attempt.state))) {
            schedule(Timings::StationReprobeMs);
            return;
        }
        const bool another = result.kind == ProbeResult::Kind::Found;
        m_hasDevice = false;
        m_hasResult = false;
        setState(State::Waiting);
        Q_EMIT deviceLeft(this, another ? QStringLiteral("another device answered")
                                        : QStringLiteral("the device no longer answers"));
        // Another device: its own probe (with its log) at once.
        schedule(another ? 0 : Timings::StationReprobeMs);
        return;
    }

    switch (result.kind) {
    case ProbeResult::Kind::NotProbed:
    case ProbeResult::Kind::NoAnswer:
        // A port that opens again no longer shows why it would not.
        if (m_blockedReported)
            m_hasResult = false;
        m_blockedReported = false;
        m_job->skip();
        setState(State::Waiting);
        schedule(Timings::StationReprobeMs);
        return;
    case ProbeResult::Kind::PortNotOpened:
        // Held by another program, say: one attempt says so; the probe goes on quietly.
        if (m_blockedReported) {
            m_job->skip();
            schedule(Timings::StationReprobeMs);
            return;
        }
        m_blockedReported = true;
        m_model.clear();
        m_version.clear();
        m_attempt.model.clear();
        m_attempt.before.clear();
        m_job->refuse(JobEnd::ProbeFailed);
        return;
    case ProbeResult::Kind::Found:
        break;
    }

    m_blockedReported = false;
    m_hasDevice = true;
    m_digit = result.device.digit;
    m_model = m_job->model();
    m_version = result.device.version;
    m_attempt.model = m_model;
    m_attempt.before = m_version;
    m_attempt.after.clear();
    m_attempt.mismatch.clear();
    Q_EMIT found(this);
    if (!m_job || m_stopping)
        return;
    if (!m_job->matchProduct(*m_plan.product, ProductRule::sameProduct(m_digit)))
        return;
    if (!m_plan.expectVersion.isEmpty() && m_version == m_plan.expectVersion) {
        m_job->refuse(JobEnd::Current, QStringLiteral("already shows %1: not written").arg(m_version));
        return;
    }
    setState(State::Updating);
    m_job->startUpdate(m_plan.lines, *m_plan.product, UpdateSession::Entry::RestartDevice);
}

void StationSlot::ended() {
    const auto end = m_job->end();
    m_attempt.seconds = m_attempt.started.msecsTo(QDateTime::currentDateTime()) / 1000.0;
    m_attempt.state = m_job->deviceState();
    if (end == JobEnd::Updated) {
        m_attempt.after = m_job->newVersion();
        // What the device shows from now on, which the next probe compares with.
        m_version = m_attempt.after;
        if (!m_plan.expectVersion.isEmpty() && m_attempt.after != m_plan.expectVersion)
            m_attempt.mismatch =
                QStringLiteral("announced %1, expected %2").arg(m_attempt.after, m_plan.expectVersion);
    }
    if (end == JobEnd::Current)
        m_attempt.verdict = StationAttempt::Verdict::Current;
    else if (end == JobEnd::Updated && m_attempt.mismatch.isEmpty())
        m_attempt.verdict = StationAttempt::Verdict::Updated;
    else
        m_attempt.verdict = StationAttempt::Verdict::Failed;
    m_hasResult = true;
    setState(m_hasDevice ? State::Done : State::Waiting);
    Q_EMIT attemptEnded(this);
    if (m_gone) {
        leave(QStringLiteral("the port left the list"));
        return;
    }
    if (m_stopping) {
        setState(State::Stopped);
        return;
    }
    schedule(Timings::StationReprobeMs);
}

void StationSlot::leave(const QString& why) {
    m_next.stop();
    dropJob();
    m_hasDevice = false;
    Q_EMIT deviceLeft(this, why);
}

void StationSlot::portGone() {
    if (m_gone)
        return;
    m_gone = true;
    // A device being written ends first: its port's errors end the run, and the
    // attempt is recorded as what it came to.
    if (updating())
        return;
    leave(QStringLiteral("the port left the list"));
}

void StationSlot::stopTaking() {
    m_stopping = true;
    if (updating())
        return;
    m_next.stop();
    dropJob();
    setState(State::Stopped);
}

void StationSlot::stopNow() {
    m_stopping = true;
    if (updating() && m_job) {
        m_job->interrupt();
        return;
    }
    stopTaking();
}
