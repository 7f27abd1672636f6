#include "updatecommand.h"

#include "engine/firmware/producttable.h"
#include "engine/log/buildinfo.h"
#include "engine/log/runlogheader.h"
#include "engine/session/devicejob.h"
#include "engine/session/joboutcome.h"
#include "platform/console.h"
#include "platform/logfolder.h"
#include "platform/portnames.h"
#include "platform/terminalscreen.h"
#include "reporter.h"

#include <algorithm>

UpdateCommand::UpdateCommand(const CliOptions& options, Reporter* reporter, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_reporter(reporter) {
    PortNames::addExtraPorts(m_platform.systemPorts());
}

UpdateCommand::~UpdateCommand() = default;

bool UpdateCommand::prepare() {
    // The file is checked before any port is opened: a refused file touches no device.
    if (!scanOnly()) {
        m_file = FirmwareFileCheck::check(m_options.file);
        if (!m_file.accepted) {
            m_status = code(ExitStatus::FileRefused);
            if (m_reporter)
                m_reporter->abandon(m_status, m_options.file + QStringLiteral(": ") + m_file.refusal);
            return false;
        }
    }

    auto& list = m_platform.systemPorts();
    const bool everyPort = m_options.all || (scanOnly() && m_options.ports.isEmpty());
    if (everyPort) {
        const auto ports = list.all();
        for (const auto& port : ports) {
            auto* job = new DeviceJob(m_platform, port.name, this);
            job->setPort(port);
            // Only ports with a device on them are worth a line.
            job->setVisible(false);
            m_jobs.append(job);
        }
        if (m_jobs.isEmpty()) {
            m_status = code(ExitStatus::NoDevice);
            if (m_reporter)
                m_reporter->abandon(m_status, QStringLiteral("no serial port on this machine."));
            return false;
        }
    } else {
        QStringList locations;
        for (const auto& name : m_options.ports) {
            auto* job = new DeviceJob(m_platform, name, this);
            m_jobs.append(job);
            const auto port = PortNames::resolve(list, name);
            if (!port)
                continue;
            // Two sessions on one port would talk over each other.
            if (locations.contains(port->systemLocation)) {
                m_status = code(ExitStatus::Usage);
                if (m_reporter)
                    m_reporter->abandon(m_status, QStringLiteral("the port %1 is named twice.").arg(name));
                return false;
            }
            locations.append(port->systemLocation);
            job->setPort(*port);
        }
    }
    // One log a device, in the user's log folder unless another is named.
    const QString logFolder = m_options.logDir.isEmpty() ? LogFolder::standard() : m_options.logDir;
    auto header = RunLogHeader::describing(buildinfo::version(), buildinfo::build());
    if (!scanOnly()) {
        header.setFirmwareFile(m_options.file);
        header.product = m_file.product->name;
    }
    for (auto* job : m_jobs) {
        job->setLog(logFolder, header);
        // One warning for the command: every device's log goes to the same folder.
        connect(job, &DeviceJob::logWarning, this, [this](const QString& text) {
            if (m_logWarned)
                return;
            m_logWarned = true;
            console::err(QStringLiteral("tarnwick-cli: ") + text + QLatin1Char('\n'));
        });
        connect(job, &DeviceJob::stageChanged, this, &UpdateCommand::onStageChanged);
        if (!m_reporter)
            continue;
        connect(job, &DeviceJob::deviceFound, this,
                [this](DeviceJob* j) { m_reporter->event(*j, Reporter::Event::Found); });
        connect(job, &DeviceJob::connected, this,
                [this](DeviceJob* j) { m_reporter->event(*j, Reporter::Event::Connected); });
        connect(job, &DeviceJob::progressed, this,
                [this](DeviceJob* j) { m_reporter->event(*j, Reporter::Event::Progress); });
    }
    if (m_reporter) {
        m_reporter->setFile(m_options.file);
        m_reporter->begin(m_jobs);
    }
    return true;
}

void UpdateCommand::start() {
    for (auto* job : m_jobs) {
        if (!job->hasPort())
            job->refuse(JobEnd::NoSuchPort);
    }
    if (m_options.recovery) {
        // The devices wait in their bootloader: no probe, no restart request.
        for (auto* job : m_jobs) {
            if (!job->ended())
                job->setModel(m_file.product->name);
        }
        startUpdates();
        return;
    }
    for (auto* job : m_jobs) {
        if (!job->ended())
            job->probe();
    }
    probesOver();
}

void UpdateCommand::onStageChanged(DeviceJob* job) {
    if (m_reporter) {
        switch (job->stage()) {
        case DeviceJob::Stage::Restarting:
            m_reporter->event(*job, Reporter::Event::Started);
            break;
        case DeviceJob::Stage::Written:
            m_reporter->event(*job, Reporter::Event::Written);
            break;
        case DeviceJob::Stage::Updated:
            m_reporter->event(*job, Reporter::Event::Finished);
            break;
        case DeviceJob::Stage::Failed:
            if (job->visible())
                m_reporter->event(*job, Reporter::Event::Failed);
            break;
        default:
            break;
        }
    }
    if (job->stage() == DeviceJob::Stage::Probed)
        probesOver();
    else if (job->ended())
        finish();
}

void UpdateCommand::probesOver() {
    if (m_updating || m_interrupted)
        return;
    const bool probing = std::any_of(m_jobs.cbegin(), m_jobs.cend(), [](const DeviceJob* job) {
        return job->stage() == DeviceJob::Stage::Probing || job->stage() == DeviceJob::Stage::Waiting;
    });
    if (probing)
        return;
    m_updating = true;
    for (auto* job : m_jobs) {
        if (job->stage() != DeviceJob::Stage::Probed)
            continue;
        if (!job->found()) {
            if (job->visible())
                job->refuse(JobEnd::ProbeFailed);
            else
                job->skip();
        } else if (scanOnly()) {
            job->skip();
        } else {
            // Written unattended, a device takes only a file of its own product.
            job->matchProduct(*m_file.product, ProductRule::sameProduct(job->probeResult().device.digit));
        }
    }
    startUpdates();
}

void UpdateCommand::startUpdates() {
    m_updating = true;
    const auto entry =
        m_options.recovery ? UpdateSession::Entry::BootloaderWaiting : UpdateSession::Entry::RestartDevice;
    // Every device starts in the same turn of the event loop: the bench finishes
    // when its slowest device does, not after the sum of them.
    for (auto* job : m_jobs) {
        if (!job->ended() && !m_interrupted)
            job->startUpdate(m_file.lines, *m_file.product, entry);
    }
    finish();
}

void UpdateCommand::stop(InterruptWatcher::Kind kind) {
    if (kind != InterruptWatcher::Kind::HangUp) {
        interrupt();
        return;
    }
    terminalscreen::letGo();
    if (m_reporter)
        m_reporter->terminalGone();
}

void UpdateCommand::interrupt() {
    if (m_finished || m_interrupted)
        return;
    m_interrupted = true;
    for (auto* job : m_jobs)
        job->interrupt();
    finish();
}

void UpdateCommand::finish() {
    if (m_finished || (!m_updating && !m_interrupted))
        return;
    const bool running =
        std::any_of(m_jobs.cbegin(), m_jobs.cend(), [](const DeviceJob* job) { return !job->ended(); });
    if (running)
        return;
    m_finished = true;

    int status = 0;
    bool anyDevice = false;
    for (const auto* job : m_jobs) {
        if (!job->visible())
            continue;
        anyDevice = true;
        status = std::max(status, code(joboutcome::status(*job)));
    }
    if (m_interrupted)
        status = code(ExitStatus::Interrupted);
    else if (scanOnly())
        status =
            std::any_of(m_jobs.cbegin(), m_jobs.cend(), [](const DeviceJob* job) { return job->found(); })
                ? 0
                : code(ExitStatus::NoDevice);
    if (!anyDevice && !m_interrupted) {
        status = code(ExitStatus::NoDevice);
        if (m_reporter)
            m_reporter->abandon(
                status, QStringLiteral("no device answered on any of the %1 ports.").arg(m_jobs.size()));
        emitDone(status);
        return;
    }
    if (m_reporter)
        m_reporter->end(status, m_options.file, m_interrupted);
    emitDone(status);
}

void UpdateCommand::emitDone(int status) {
    m_status = status;
    // Queued: the command may end inside start(), before the event loop runs.
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT done(m_status); }, Qt::QueuedConnection);
}
