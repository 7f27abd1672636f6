#include "engine/station/stationslot.h"

#include "engine/firmware/productrule.h"
#include "engine/firmware/producttable.h"
#include "engine/protocol/timings.h"
#include "engine/session/devicejob.h"
#include "engine/session/devicestate.h"

#include <QUuid>

#include <algorithm>
#include <cmath>

StationSlot::StationSlot(SerialPlatform& platform, const PortInfo& port, const StationPlan& plan,
                         double timeScale, QObject* parent)
    : QObject(parent)
    , m_platform(platform)
    , m_port(port)
    , m_plan(plan)
    , m_scale(timeScale) {
    m_next.setSingleShot(true);
    // A coarse timer may fire a twentieth of its period late: 50 ms of a settle's second.
    m_next.setTimerType(Qt::PreciseTimer);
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
    schedule(m_plan.settleMs);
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
    // A returned unit may be waiting in its bootloader, where only a poll gets an answer.
    m_job->setAskBootloader(true);
    // A device gets the whole discovery period to answer; a port that has been
    // silent is asked briefly, so that it is held only as long as an answer takes.
    if (m_silentPauseMs > 0 && !m_hasDevice)
        m_job->setProbeWindow(Timings::StationQuickProbeMs);
    // A probe that only checks the device with a result is still there keeps no log.
    m_checking = m_hasDevice;
    if (!m_checking && !m_plan.logFolder.isEmpty())
        m_job->setLog(m_plan.logFolder, m_plan.logHeader);
    m_job->setExpectedVersion(m_plan.expectVersion);
    connect(m_job, &DeviceJob::stageChanged, this, &StationSlot::onStage);
    connect(m_job, &DeviceJob::progressed, this, [this] { Q_EMIT progressed(this); });
    if (!m_checking) {
        m_probeStarted = QDateTime::currentDateTime();
        m_probeClock.start();
    }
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

void StationSlot::waitSilent() {
    // Nothing answered: ask again later, a little later each time.
    m_silentPauseMs = m_silentPauseMs == 0 ? Timings::StationReprobeMs
                                           : std::min(2 * m_silentPauseMs, Timings::StationReprobeMaxMs);
    schedule(m_silentPauseMs);
}

void StationSlot::beginAttempt() {
    m_attempt = StationAttempt{};
    m_attempt.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_attempt.started = m_probeStarted;
    m_attemptClock = m_probeClock;
}

void StationSlot::probed() {
    const ProbeResult result = m_job->probeResult();
    if (m_stopping) {
        m_job->skip();
        setState(State::Stopped);
        return;
    }
    if (result.kind == ProbeResult::Kind::PortNotOpened) {
        // Another program holds the port (or the system refuses it): the slot's
        // state, not a device's attempt. Whatever result it showed stays with the
        // device, which may still be there.
        m_job->skip();
        m_blocked = result;
        if (!m_hasDevice)
            setState(State::InUse);
        waitSilent();
        return;
    }
    m_blocked = {};
    const bool answered =
        result.kind == ProbeResult::Kind::Found || result.kind == ProbeResult::Kind::Bootloader;
    if (m_checking) {
        m_job->skip();
        // Whatever answers without a gap is the device that has the result: a new
        // attempt on a port that stays needs the port to fall silent first.
        if (answered) {
            m_missedChecks = 0;
            schedule(Timings::StationCheckPauseMs);
            return;
        }
        // One answer lost (a busy machine, a noisy line) is not a device gone.
        if (++m_missedChecks < 2) {
            schedule(Timings::StationReprobeMs);
            return;
        }
        m_missedChecks = 0;
        m_hasDevice = false;
        m_hasResult = false;
        m_silentPauseMs = 0;
        setState(State::Waiting);
        Q_EMIT deviceLeft(this, QStringLiteral("the device no longer answers"));
        waitSilent();
        return;
    }

    if (!answered) {
        m_job->skip();
        setState(State::Waiting);
        waitSilent();
        return;
    }

    m_silentPauseMs = 0;
    m_hasDevice = true;
    beginAttempt();
    if (result.kind == ProbeResult::Kind::Bootloader) {
        bootloaderFound(result);
        return;
    }
    const char digit = result.device.digit;
    m_model = m_job->model();
    m_version = result.device.version;
    m_attempt.model = m_model;
    m_attempt.before = m_version;
    Q_EMIT found(this);
    if (!m_job || m_stopping)
        return;
    if (!m_job->matchProduct(*m_plan.product, ProductRule::sameProduct(digit)))
        return;
    if (!m_plan.expectVersion.isEmpty() && m_version == m_plan.expectVersion) {
        m_job->refuse(JobEnd::Current, QStringLiteral("already shows %1: not written").arg(m_version));
        return;
    }
    setState(State::Updating);
    m_job->startUpdate(m_plan.lines, *m_plan.product, UpdateSession::Entry::RestartDevice,
                       m_plan.commandsTotal);
}

void StationSlot::bootloaderFound(const ProbeResult& result) {
    // A device already waiting in its bootloader (the usual state of a unit sent
    // back after a failed update) has no version to show. Its version reply names
    // the bootloader only: it is brought back as recovery brings it back when that
    // bootloader is the file's product's and no other product's, since an image
    // written to another processor would leave it unusable.
    m_model = m_job->model();
    m_version.clear();
    m_attempt.model = m_model;
    m_attempt.fromBootloader = true;
    Q_EMIT found(this);
    if (!m_job || m_stopping)
        return;
    QStringList sharing;
    for (const auto& product : ProductTable::rows()) {
        if (product.deviceChar == result.bootloaderChar)
            sharing.append(product.name);
    }
    const auto& file = *m_plan.product;
    if (!sharing.contains(file.name)) {
        m_job->refuse(
            JobEnd::OtherProduct,
            QStringLiteral("a device waiting in its %1 bootloader, which %2 devices do not use: not "
                           "written; bring it back with its own product's file")
                .arg(m_model, file.name));
        return;
    }
    if (sharing.size() > 1) {
        m_job->refuse(JobEnd::OtherProduct,
                      QStringLiteral("a device waiting in its %1 bootloader, which %2 devices share: not "
                                     "written, as its bootloader does not say which it is; if it is a %3, "
                                     "bring it back in recovery mode with this file")
                          .arg(m_model, sharing.join(QStringLiteral(" and ")), file.name));
        return;
    }
    m_model = file.name;
    m_attempt.model = m_model;
    setState(State::Updating);
    m_job->setModel(m_model);
    m_job->startUpdate(m_plan.lines, file, UpdateSession::Entry::BootloaderWaiting, m_plan.commandsTotal);
}

void StationSlot::ended() {
    const auto end = m_job->end();
    m_attempt.seconds = m_attemptClock.isValid() ? m_attemptClock.elapsed() / 1000.0 : 0.0;
    m_attempt.state = m_job->deviceState();
    if (end == JobEnd::Updated) {
        m_attempt.after = m_job->newVersion();
        // What the device shows from now on.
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
