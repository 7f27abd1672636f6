#include "stationcommand.h"

#include "engine/firmware/producttable.h"
#include "engine/log/buildinfo.h"
#include "engine/log/runlogheader.h"
#include "engine/session/devicejob.h"
#include "engine/station/station.h"
#include "joboutcome.h"
#include "jsonreporter.h"
#include "platform/console.h"
#include "platform/logfolder.h"
#include "platform/portnames.h"
#include "reporter.h"

#include <QJsonObject>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace {

QString hex4(const std::optional<quint16>& id) {
    return id ? QStringLiteral("%1").arg(*id, 4, 16, QLatin1Char('0')) : QString();
}

// The reason in a few words, for a slot's line.
QString shortened(const QString& reason) {
    return reason.size() > 60 ? reason.left(59) + QChar(0x2026) : reason;
}

} // namespace

StationCommand::StationCommand(const CliOptions& options, QObject* parent)
    : QObject(parent)
    , m_options(options) {
    PortNames::addExtraPorts(m_platform.systemPorts());
    m_output = options.json ? Output::Json : console::outIsTerminal() ? Output::Terminal : Output::Lines;
    m_redraw.setInterval(100);
    connect(&m_redraw, &QTimer::timeout, this, [this] {
        if (m_dirty)
            draw();
    });
}

StationCommand::~StationCommand() = default;

bool StationCommand::prepare() {
    // The file is checked before any port is opened: a refused file touches no device.
    m_file = FirmwareFileCheck::check(m_options.file);
    if (!m_file.accepted) {
        m_status = code(ExitStatus::FileRefused);
        console::err(QStringLiteral("tarnwick-cli: ") + m_options.file + QStringLiteral(": ") +
                     m_file.refusal + QLatin1Char('\n'));
        return false;
    }
    if (!m_options.record.isEmpty() && !m_record.open(m_options.record)) {
        m_status = code(ExitStatus::Usage);
        console::err(QStringLiteral("tarnwick-cli: cannot write the record %1: %2\n")
                         .arg(m_options.record, m_record.errorString()));
        return false;
    }
    StationPlan plan;
    plan.lines = m_file.lines;
    plan.product = m_file.product;
    plan.expectVersion = m_options.expectVersion;
    plan.logFolder = m_options.logDir.isEmpty() ? LogFolder::standard() : m_options.logDir;
    plan.logHeader = RunLogHeader::describing(buildinfo::version(), buildinfo::build());
    plan.logHeader.setFirmwareFile(m_options.file);
    plan.logHeader.product = m_file.product->name;
    m_sha256 = plan.logHeader.firmwareSha256;
    m_station = std::make_unique<Station>(m_platform, plan, PortPatterns(m_options.ports));
    connect(m_station.get(), &Station::plugged, this, &StationCommand::onPlugged);
    connect(m_station.get(), &Station::found, this, &StationCommand::onFound);
    connect(m_station.get(), &Station::progressed, this, &StationCommand::onProgress);
    connect(m_station.get(), &Station::attemptEnded, this, &StationCommand::onAttemptEnded);
    connect(m_station.get(), &Station::removed, this, &StationCommand::onRemoved);
    connect(m_station.get(), &Station::slotChanged, this, [this] { m_dirty = true; });
    connect(m_station.get(), &Station::warning, this, [](const QString& text) {
        console::err(QStringLiteral("tarnwick-cli: warning: ") + text + '\n');
    });
    connect(m_station.get(), &Station::finished, this, &StationCommand::onFinished);
    return true;
}

void StationCommand::start() {
    m_since = QDateTime::currentDateTime();
    console::err(QStringLiteral("tarnwick-cli: station for %1 (%2); plug devices in, Ctrl+C to stop\n")
                     .arg(m_file.product->name, m_options.file));
    m_station->start();
    if (m_output == Output::Terminal) {
        draw();
        m_redraw.start();
    }
}

void StationCommand::interrupt() {
    ++m_interrupts;
    if (m_interrupts == 1) {
        const int writing = m_station->writing();
        console::err(writing == 0 ? QStringLiteral("tarnwick-cli: stopping\n")
                                  : QStringLiteral("tarnwick-cli: stopping: no new devices; %1 being written "
                                                   "will finish (Ctrl+C again stops them at once)\n")
                                        .arg(writing));
        m_station->stopTaking();
    } else if (m_interrupts == 2) {
        console::err(QStringLiteral("tarnwick-cli: stopping the devices being written\n"));
        m_station->stopNow();
    }
}

void StationCommand::line(const StationSlot* slot, const QString& text) {
    if (m_output == Output::Lines)
        console::out(slot->port().name + QStringLiteral(": ") + text + QLatin1Char('\n'));
    m_dirty = true;
}

void StationCommand::json(const QString& event, const StationSlot* slot, QJsonObject fields) {
    if (m_output != Output::Json)
        return;
    fields.insert(QStringLiteral("event"), event);
    if (slot)
        fields.insert(QStringLiteral("port"), slot->port().name);
    JsonReporter::write(fields);
}

void StationCommand::onPlugged(StationSlot* slot) {
    line(slot, QStringLiteral("plugged in"));
    json(QStringLiteral("plugged"), slot, {});
}

void StationCommand::onFound(StationSlot* slot) {
    m_results.remove(slot);
    m_percent.remove(slot);
    line(slot, QStringLiteral("found %1 %2").arg(slot->model(), slot->version()));
    json(QStringLiteral("found"), slot,
         {{QStringLiteral("model"), slot->model()}, {QStringLiteral("version"), slot->version()}});
}

void StationCommand::onProgress(StationSlot* slot) {
    const auto* job = slot->job();
    if (!job)
        return;
    const auto now = job->progress();
    const qint64 percent = now.commandsTotal > 0 ? 100 * now.commandsDone / now.commandsTotal : 0;
    const qint64 step = m_output == Output::Json ? 1 : 10;
    if (percent / step <= m_percent.value(slot, -1) / step && m_percent.contains(slot)) {
        m_dirty = true;
        return;
    }
    m_percent.insert(slot, percent);
    line(slot, QStringLiteral("writing %1 %").arg(percent));
    json(QStringLiteral("progress"), slot,
         {{QStringLiteral("done"), static_cast<qint64>(now.commandsDone)},
          {QStringLiteral("total"), static_cast<qint64>(now.commandsTotal)}});
}

void StationCommand::record(StationSlot* slot, int status, const QString& reason, const QString& state) {
    if (!m_record.isOpen())
        return;
    const auto& attempt = slot->attempt();
    const auto& port = slot->port();
    const QDateTime started = attempt.started.toOffsetFromUtc(attempt.started.offsetFromUtc());
    QString result;
    switch (attempt.verdict) {
    case StationAttempt::Verdict::Updated:
        result = QStringLiteral("updated");
        break;
    case StationAttempt::Verdict::Current:
        result = QStringLiteral("current");
        break;
    case StationAttempt::Verdict::Failed:
        result = QStringLiteral("failed");
        break;
    }
    const bool written = m_record.append({
        {QStringLiteral("time"), started.toString(Qt::ISODateWithMs)},
        {QStringLiteral("seconds"), std::round(attempt.seconds * 10) / 10},
        {QStringLiteral("port"), port.name},
        {QStringLiteral("serial"), port.serialNumber},
        {QStringLiteral("vid"), hex4(port.vendorId)},
        {QStringLiteral("pid"), hex4(port.productId)},
        {QStringLiteral("location"), port.usbLocation},
        {QStringLiteral("model"), attempt.model},
        {QStringLiteral("before"), attempt.before},
        {QStringLiteral("after"), attempt.after},
        {QStringLiteral("result"), result},
        {QStringLiteral("code"), status},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("state"), state},
        {QStringLiteral("file"), m_options.file},
        {QStringLiteral("sha256"), m_sha256},
        {QStringLiteral("version"), buildinfo::version()},
        {QStringLiteral("log"), slot->job() ? Reporter::shownPath(slot->job()->logPath()) : QString()},
    });
    if (!written)
        console::err(QStringLiteral("tarnwick-cli: warning: the record %1 could not be written: %2\n")
                         .arg(m_record.path(), m_record.errorString()));
}

void StationCommand::onAttemptEnded(StationSlot* slot) {
    const auto* job = slot->job();
    const auto& attempt = slot->attempt();
    // The record's states: the flash untouched, left in the bootloader, or written.
    const auto state =
        Reporter::stateKey(attempt.state == DeviceState::Updated ? DeviceState::Written : attempt.state);
    int status = job ? code(joboutcome::status(*job)) : 0;
    QString reason = job ? joboutcome::reason(*job) : QString();
    if (!attempt.mismatch.isEmpty()) {
        status = code(ExitStatus::WrongVersion);
        reason = attempt.mismatch;
    }
    // On disk before anyone sees the result.
    record(slot, status, reason, state);

    const QString log = job ? Reporter::shownPath(job->logPath()) : QString();
    QJsonObject fields{{QStringLiteral("model"), attempt.model}};
    if (!log.isEmpty())
        fields.insert(QStringLiteral("log"), log);
    switch (attempt.verdict) {
    case StationAttempt::Verdict::Updated:
        m_results.insert(slot, QStringLiteral("PASS %1").arg(attempt.after));
        line(slot, QStringLiteral("PASS %1 -> %2 in %3 s; remove the device")
                       .arg(attempt.before, attempt.after)
                       .arg(attempt.seconds, 0, 'f', 1));
        fields.insert(QStringLiteral("before"), attempt.before);
        fields.insert(QStringLiteral("version"), attempt.after);
        fields.insert(QStringLiteral("seconds"), attempt.seconds);
        json(QStringLiteral("finished"), slot, fields);
        break;
    case StationAttempt::Verdict::Current:
        m_results.insert(slot, QStringLiteral("CURRENT %1").arg(attempt.before));
        line(slot, QStringLiteral("CURRENT %1, not written; remove the device").arg(attempt.before));
        fields.insert(QStringLiteral("version"), attempt.before);
        json(QStringLiteral("current"), slot, fields);
        break;
    case StationAttempt::Verdict::Failed: {
        m_worst = std::max(m_worst, status);
        m_results.insert(slot, QStringLiteral("FAIL %1").arg(shortened(reason)));
        QString text =
            QStringLiteral("FAIL (%1): %2; %3").arg(status).arg(reason, deviceStateWords(attempt.state));
        if (deviceNeedsRecovery(attempt.state))
            text += QStringLiteral("; bring it back with: ") +
                    Reporter::recoveryCommand(m_options.file, slot->port().name);
        if (!log.isEmpty())
            text += QStringLiteral("; its log is ") + log;
        line(slot, text + QStringLiteral("; remove the device"));
        fields.insert(QStringLiteral("code"), status);
        fields.insert(QStringLiteral("reason"), reason);
        fields.insert(QStringLiteral("state"), state);
        if (!attempt.after.isEmpty())
            fields.insert(QStringLiteral("version"), attempt.after);
        if (deviceNeedsRecovery(attempt.state))
            fields.insert(QStringLiteral("recovery"),
                          Reporter::recoveryCommand(m_options.file, slot->port().name));
        json(QStringLiteral("failed"), slot, fields);
        break;
    }
    }
    if (m_output == Output::Terminal)
        draw();
}

void StationCommand::onRemoved(StationSlot* slot, const QString& why) {
    m_results.remove(slot);
    m_percent.remove(slot);
    line(slot, QStringLiteral("removed (%1)").arg(why));
    json(QStringLiteral("removed"), slot, {{QStringLiteral("reason"), why}});
}

QString StationCommand::counters() const {
    const auto& counts = m_station->counts();
    return QStringLiteral("updated %1  current %2  failed %3  total %4  since %5")
        .arg(counts.updated)
        .arg(counts.current)
        .arg(counts.failed)
        .arg(counts.total())
        .arg(m_since.toString(QStringLiteral("HH:mm:ss")));
}

QString StationCommand::slotLine(const StationSlot* slot, qsizetype portWidth, qsizetype modelWidth) const {
    QString what;
    switch (slot->state()) {
    case StationSlot::State::Settling:
        what = QStringLiteral("plugged in, settling");
        break;
    case StationSlot::State::Waiting:
        what = QStringLiteral("waiting for a device");
        break;
    case StationSlot::State::Probing:
        what = QStringLiteral("identifying");
        break;
    case StationSlot::State::Updating: {
        const auto* job = slot->job();
        const auto now = job ? job->progress() : SessionProgress{};
        if (!job || job->stage() == DeviceJob::Stage::Restarting) {
            what = QStringLiteral("restarting into its bootloader");
            break;
        }
        what = Reporter::bar(now.commandsTotal > 0 ? static_cast<double>(now.commandsDone) /
                                                         static_cast<double>(now.commandsTotal)
                                                   : 0);
        break;
    }
    case StationSlot::State::Done:
        what = m_results.value(slot) + QStringLiteral(" - remove the device");
        break;
    case StationSlot::State::Stopped:
        what = QStringLiteral("stopped");
        break;
    case StationSlot::State::InUse:
        what = QStringLiteral("in use by another program");
        break;
    }
    if (slot->state() == StationSlot::State::Waiting && m_results.contains(slot))
        what = m_results.value(slot);
    const QString model = slot->model().isEmpty() ? QStringLiteral("-") : slot->model();
    return slot->port().name.leftJustified(portWidth) + QStringLiteral("  ") +
           model.leftJustified(modelWidth) + QStringLiteral("  ") + what;
}

void StationCommand::draw() {
    if (m_output != Output::Terminal)
        return;
    m_dirty = false;
    const auto all = m_station->slotList();
    qsizetype portWidth = 4;
    qsizetype modelWidth = 5;
    for (const auto* slot : all) {
        portWidth = std::max(portWidth, slot->port().name.size());
        modelWidth = std::max(modelWidth, slot->model().size());
    }
    QStringList lines;
    for (const auto* slot : all)
        lines.append(slotLine(slot, portWidth, modelWidth));
    lines.append(counters());
    // A slot that left takes its line with it.
    console::out(Reporter::redrawn(lines, m_linesDrawn));
    m_linesDrawn = lines.size();
}

void StationCommand::onFinished() {
    m_redraw.stop();
    draw();
    const auto& counts = m_station->counts();
    m_status = m_station->stoppedDevices() ? code(ExitStatus::Interrupted) : m_worst;
    if (m_output == Output::Json) {
        JsonReporter::write({{QStringLiteral("event"), QStringLiteral("summary")},
                             {QStringLiteral("updated"), counts.updated},
                             {QStringLiteral("current"), counts.current},
                             {QStringLiteral("failed"), counts.failed},
                             {QStringLiteral("total"), counts.total()},
                             {QStringLiteral("status"), m_status}});
    } else {
        console::out(counters() + QLatin1Char('\n'));
    }
    Q_EMIT done(m_status);
}
