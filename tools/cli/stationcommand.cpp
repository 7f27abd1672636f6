/*
 * Runs the station command. prepare() checks the firmware file, opens the station's record and,
 * with --database, a forwarder, then builds a Station and connects its signals to the on*
 * handlers; start() must follow a successful prepare(), since it uses m_station and
 * m_file.product. Each handler updates per-port state (m_order, m_kept, m_percent, m_inUse) and
 * reports in one of three ways: a plain line per event, a JSON object per event, or a block of one
 * row per slot that a 100 ms timer redraws when m_dirty is set. notice() puts messages above that
 * block. An interrupt, a hang-up or the first unwritable record stops the station taking devices,
 * and onFinished() drains the forwarder, picks the exit status and emits done().
 */
#include "stationcommand.h"

#include "engine/firmware/producttable.h"
#include "engine/line/linetarget.h"
#include "engine/line/pgconnection.h"
#include "engine/log/buildinfo.h"
#include "engine/log/runlogheader.h"
#include "engine/session/devicejob.h"
#include "engine/session/joboutcome.h"
#include "engine/station/station.h"
#include "jsonreporter.h"
#include "platform/console.h"
#include "platform/logfolder.h"
#include "platform/portdiagnosis.h"
#include "platform/portnames.h"
#include "platform/terminalscreen.h"
#include "reporter.h"
#include "terminaltext.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QStandardPaths>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace {

// Under a slot's line, its failure's details.
const QString DetailIndent = QStringLiteral("    ");

// The station's counters and the seq of its record lines are kept beside a record
// that is a file: a pipe or a device as the record keeps them in memory only.
QString stateFolderFor(const QString& record) {
    // With no record name there is no state folder, so counters are not kept across runs and
    // openForwarder() puts the outbox in the user's data folder instead.
    if (record.isEmpty())
        return QString();
    const QFileInfo info(record);
    // A path that does not exist yet counts as a file: a record "bench.jsonl" gives the folder
    // "bench.jsonl.state" whether or not it has been created.
    if (info.exists() && !info.isFile())
        return QString();
    return record + QStringLiteral(".state");
}

} // namespace

// The output mode is fixed here, with --json winning over a terminal; only hangUp() changes it
// later, and only from Terminal to Gone.
StationCommand::StationCommand(const CliOptions& options, QObject* parent)
    : QObject(parent)
    , m_options(options) {
    // Hands the platform's system ports to PortNames before any Station is built over them.
    PortNames::addExtraPorts(m_platform.systemPorts());
    m_output = options.json ? Output::Json : console::outIsTerminal() ? Output::Terminal : Output::Lines;
    // Handlers only set m_dirty, so many progress signals in one tick cost a single draw; the
    // timer runs only once start() sees a terminal.
    m_redraw.setInterval(100);
    connect(&m_redraw, &QTimer::timeout, this, [this] {
        if (m_dirty)
            draw();
    });
}

StationCommand::~StationCommand() = default;

// Each step that fails sets m_status, prints its reason and returns false, and nothing after it is
// opened: file check, then the ledger, then the forwarder, and the Station last.
bool StationCommand::prepare() {
    // The file is checked before any port is opened: a refused file touches no device.
    m_file = FirmwareFileCheck::check(m_options.file);
    if (!m_file.accepted) {
        m_status = code(ExitStatus::FileRefused);
        console::err(QStringLiteral("tarnwick-cli: ") + m_options.file + QStringLiteral(": ") +
                     m_file.refusal + QLatin1Char('\n'));
        return false;
    }
    StationPlan plan;
    plan.lines = m_file.lines;
    plan.product = m_file.product;
    plan.expectVersion = m_options.expectVersion;
    // An empty --log-dir falls back to the standard log folder.
    plan.logFolder = m_options.logDir.isEmpty() ? LogFolder::standard() : m_options.logDir;
    plan.logHeader = RunLogHeader::describing(buildinfo::version(), buildinfo::build());
    plan.logHeader.setFirmwareFile(m_options.file);
    plan.logHeader.product = m_file.product->name;
    // A negative settleMs means the option was not given, and the plan keeps its own value.
    if (m_options.settleMs >= 0)
        plan.settleMs = m_options.settleMs;
    // A bench promises a record of every attempt: without one it takes no device.
    StationLedger::Identity identity;
    identity.file = m_options.file;
    identity.fileSha256 = plan.logHeader.firmwareSha256;
    identity.stationName = m_options.stationName;
    identity.toolVersion = buildinfo::version();
    QString error;
    if (!m_ledger.open(m_options.record, stateFolderFor(m_options.record), identity, &error)) {
        m_status = code(ExitStatus::NotRecorded);
        console::err(
            QStringLiteral("tarnwick-cli: cannot write the record %1: %2\n").arg(m_options.record, error));
        return false;
    }
    // Nothing is drawn yet (m_linesDrawn is 0), so these warnings go straight to stderr through
    // notice().
    ledgerWarnings();
    // Only with --database; openForwarder() has already set m_status whenever it returns false.
    if (!m_options.database.isEmpty() && !openForwarder())
        return false;
    // The Station is built only once the record, and any forwarder, are ready, and its signals are
    // connected here, before start() runs.
    m_station = std::make_unique<Station>(m_platform, plan, PortPatterns(m_options.ports));
    connect(m_station.get(), &Station::plugged, this, &StationCommand::onPlugged);
    connect(m_station.get(), &Station::found, this, &StationCommand::onFound);
    connect(m_station.get(), &Station::progressed, this, &StationCommand::onProgress);
    connect(m_station.get(), &Station::attemptEnded, this, &StationCommand::onAttemptEnded);
    connect(m_station.get(), &Station::removed, this, &StationCommand::onRemoved);
    connect(m_station.get(), &Station::slotChanged, this, &StationCommand::onSlotChanged);
    connect(m_station.get(), &Station::warning, this,
            [this](const QString& text) { notice(QStringLiteral("tarnwick-cli: warning: ") + text + '\n'); });
    connect(m_station.get(), &Station::finished, this, &StationCommand::onFinished);
    return true;
}

bool StationCommand::openForwarder() {
    QString error;
    // A target that does not parse is a usage error, reported before any outbox is made.
    if (!LineTarget::parse(m_options.database, &error)) {
        m_status = code(ExitStatus::Usage);
        console::err(QStringLiteral("tarnwick-cli: --database: %1\n").arg(error));
        return false;
    }
    // Returning true here leaves m_forwarder closed, so drainForwarder() and the status row in
    // blockLines() both skip it.
    if (!PgConnection::available()) {
        // The bench still works, and records every attempt locally.
        console::err(
            QStringLiteral("tarnwick-cli: warning: %1; the records stay in the station's own record\n")
                .arg(PgConnection::unavailableReason()));
        return true;
    }
    // The outbox lives with the counters beside the record; without a record file, in
    // the user's data folder under the station's name.
    const QString state = stateFolderFor(m_options.record);
    // For example, a record "bench.jsonl" gives the outbox "bench.jsonl.state/outbox"; with a pipe
    // or no record, the data folder plus "/outbox/" plus the station's name.
    const QString outbox = !state.isEmpty()
                               ? state + QStringLiteral("/outbox")
                               : QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                                     QStringLiteral("/outbox/") + m_ledger.stationName();
    if (!m_forwarder.open(m_options.database, outbox, &error)) {
        m_status = code(ExitStatus::NotRecorded);
        console::err(QStringLiteral("tarnwick-cli: cannot forward to the database: %1\n").arg(error));
        return false;
    }
    if (m_forwarder.repairedLines() > 0)
        console::err(
            QStringLiteral("tarnwick-cli: warning: %1 torn or damaged line(s) of the outbox %2 were left "
                           "out; the station's record keeps them\n")
                .arg(m_forwarder.repairedLines())
                .arg(outbox));
    // Lines the record has and the outbox lacks: written just before a crash, or
    // before this station forwarded at all.
    const int adopted = m_forwarder.adoptFromRecord(m_options.record, m_ledger.stationName());
    if (adopted > 0)
        console::err(
            QStringLiteral("tarnwick-cli: %1 line(s) of the record %2 are not yet in the database; they "
                           "are sent first\n")
                .arg(adopted)
                .arg(m_options.record));
    // Connected only after the outbox is open and the backlog adopted, so each line the ledger
    // records from now on is handed to the forwarder.
    connect(&m_ledger, &StationLedger::recorded, &m_forwarder, &RecordForwarder::forward);
    connect(&m_forwarder, &RecordForwarder::statusChanged, this, &StationCommand::onForwardStatus);
    // These messages go through notice() so that on a terminal they land above the block rather
    // than being overwritten by the next redraw.
    connect(&m_forwarder, &RecordForwarder::problem, this, [this](const QString& reason) {
        notice(QStringLiteral(
                   "tarnwick-cli: the database %1 does not take records (%2); they wait in the outbox "
                   "and are sent when it does\n")
                   .arg(m_forwarder.target(), reason));
    });
    connect(&m_forwarder, &RecordForwarder::recovered, this, [this] {
        notice(
            QStringLiteral("tarnwick-cli: the database %1 takes records again\n").arg(m_forwarder.target()));
    });
    connect(&m_forwarder, &RecordForwarder::refused, this, [this](const QString& reason, int count) {
        notice(
            QStringLiteral("tarnwick-cli: warning: the database refused %1 record(s) (%2); they are kept in "
                           "%3/outbox.refused.jsonl, the station's record has them\n")
                .arg(count)
                .arg(reason, m_forwarder.outboxFolder()));
    });
    connect(&m_forwarder, &RecordForwarder::outboxFailed, this, [this](const QString& reason) {
        notice(
            QStringLiteral("tarnwick-cli: warning: %1; the station's record has the line, the database will "
                           "lack it\n")
                .arg(reason));
    });
    return true;
}

// The new status is compared with the last one shown: JSON gets an event when either the state or
// the waiting count changes, plain lines only when the state does, and a terminal picks the status
// up on its next redraw through m_dirty.
void StationCommand::onForwardStatus() {
    const ForwardStatus now = m_forwarder.status();
    const bool stateChanged = now.state != m_forwardShown.state;
    const bool countChanged = now.waiting != m_forwardShown.waiting;
    m_forwardShown = now;
    m_dirty = true;
    if (m_output == Output::Json && (stateChanged || countChanged)) {
        // Indexed by the state's integer value, so the names must follow the order of
        // ForwardStatus::State's enumerators, one name each.
        static const char* const names[] = {"connecting", "sending", "up-to-date", "retrying"};
        QJsonObject fields{{QStringLiteral("state"), QString::fromLatin1(names[static_cast<int>(now.state)])},
                           {QStringLiteral("waiting"), now.waiting}};
        // Only a retrying state carries a reason in the JSON event.
        if (now.state == ForwardStatus::State::Retrying)
            fields.insert(QStringLiteral("reason"), now.reason);
        json(QStringLiteral("database"), nullptr, fields);
    }
    // Plain lines: each change of state, not each record.
    if (m_output == Output::Lines && stateChanged)
        console::out(now.text() + QLatin1Char('\n'));
}

// Does nothing when the forwarder never opened (no --database, or no database support).
void StationCommand::drainForwarder() {
    if (!m_forwarder.isOpen())
        return;
    // Waits up to 5000 ms; on timeout the count still waiting is reported, and those records stay
    // in the outbox folder for the next start. The forwarder is closed either way.
    if (!m_forwarder.drain(5000))
        notice(
            QStringLiteral("tarnwick-cli: %1 record(s) wait in the outbox %2 for the database; they are sent "
                           "when the station next starts\n")
                .arg(m_forwarder.status().waiting)
                .arg(m_forwarder.outboxFolder()));
    m_forwarder.close();
}

void StationCommand::start() {
    // The time shown at the end of the counters row.
    m_since = QDateTime::currentDateTime();
    console::err(QStringLiteral("tarnwick-cli: station for %1 (%2); plug devices in, Ctrl+C to stop\n")
                     .arg(m_file.product->name, m_options.file));
    m_station->start();
    // A rescan of 2000 ms is shown as "2 s"; an empty portsHeardFrom() means ports are found only
    // by reading the list again.
    const double everyS = m_station->rescanMs() / 1000.0;
    const QString heardFrom = m_station->portsHeardFrom();
    console::err(
        heardFrom.isEmpty()
            ? QStringLiteral("tarnwick-cli: ports cannot all be heard coming and going here; the port "
                             "list is read every %1 s\n")
                  .arg(everyS)
            : QStringLiteral("tarnwick-cli: ports heard from %1; the port list is also read every %2 s\n")
                  .arg(heardFrom)
                  .arg(everyS));
    // Drawn at once so the block appears without waiting a timer tick; plain lines and JSON have
    // no block.
    if (m_output == Output::Terminal) {
        draw();
        m_redraw.start();
    }
}

void StationCommand::stop(InterruptWatcher::Kind kind) {
    switch (kind) {
    case InterruptWatcher::Kind::Interrupt:
        interrupt();
        break;
    case InterruptWatcher::Kind::HangUp:
        hangUp();
        break;
    case InterruptWatcher::Kind::Closing:
        // The process is ended as soon as this returns: the devices being written
        // are stopped now, and each attempt is recorded, with the state it left its
        // device in, as it ends, inside stopNow().
        m_interrupts = 2;
        m_station->stopNow();
        break;
    }
}

// The count picks the step: 1 stops taking devices, 2 stops those being written, 3 and later do
// nothing. hangUp() and the first unwritable record raise the count to 1, so the next Ctrl+C then
// stops the writing at once.
void StationCommand::interrupt() {
    ++m_interrupts;
    if (m_interrupts == 1) {
        const int writing = m_station->writing();
        notice(writing == 0 ? QStringLiteral("tarnwick-cli: stopping\n")
                            : QStringLiteral("tarnwick-cli: stopping: no new devices; %1 being written "
                                             "will finish (Ctrl+C again stops them at once)\n")
                                  .arg(writing));
        m_station->stopTaking();
    } else if (m_interrupts == 2) {
        notice(QStringLiteral("tarnwick-cli: stopping the devices being written\n"));
        m_station->stopNow();
    }
}

void StationCommand::hangUp() {
    // Only the first hang-up acts.
    if (m_hungUp)
        return;
    m_hungUp = true;
    // Nothing more is drawn on a terminal that is gone; a pipe or a file still gets its lines.
    terminalscreen::letGo();
    if (m_output == Output::Terminal) {
        m_redraw.stop();
        m_output = Output::Gone;
    }
    // Nobody is left to press Ctrl+C again: the devices being written finish and are recorded.
    if (m_interrupts > 0)
        return;
    m_interrupts = 1;
    console::err(QStringLiteral("tarnwick-cli: the terminal closed: no new devices; %1 being written will "
                                "finish\n")
                     .arg(m_station->writing()));
    m_station->stopTaking();
}

// With plain lines, JSON, a gone terminal, or nothing drawn yet, the text goes straight to stderr.
void StationCommand::notice(const QString& text) {
    if (m_output != Output::Terminal || m_linesDrawn == 0) {
        console::err(text);
        return;
    }
    // The block is taken away, the notice written where it began and the block drawn
    // again under it: the notice stays above, where no redraw reaches.
    console::out(Reporter::erased(m_linesDrawn));
    m_linesDrawn = 0;
    console::err(text);
    draw();
}

// Only plain-lines output prints the event; every mode marks the block dirty, which only a
// terminal's timer acts on.
void StationCommand::line(const StationSlot* slot, const QString& text) {
    if (m_output == Output::Lines)
        console::out(slot->port().name + QStringLiteral(": ") + text + QLatin1Char('\n'));
    m_dirty = true;
}

// Fields is taken by value, so the caller's object is left alone; "event" and "port" are inserted
// last and replace any same-named keys already in fields.
void StationCommand::json(const QString& event, const StationSlot* slot, QJsonObject fields) {
    if (m_output != Output::Json)
        return;
    fields.insert(QStringLiteral("event"), event);
    if (slot)
        fields.insert(QStringLiteral("port"), slot->port().name);
    JsonReporter::write(fields);
}

void StationCommand::onPlugged(StationSlot* slot) {
    const QString port = slot->port().name;
    // Appended only the first time, so a port keeps its row position for the whole run.
    if (!m_order.contains(port))
        m_order.append(port);
    // A device plugged into the port again: what the last one left there is over.
    m_kept.remove(port);
    m_percent.remove(port);
    line(slot, QStringLiteral("plugged in"));
    json(QStringLiteral("plugged"), slot, {});
}

// A newly identified device also clears the port's last result and percentage, e.g. the line reads
// "found <model> <version>".
void StationCommand::onFound(StationSlot* slot) {
    m_kept.remove(slot->port().name);
    m_percent.remove(slot->port().name);
    line(slot, QStringLiteral("found %1 %2").arg(slot->model(), slot->version()));
    json(QStringLiteral("found"), slot,
         {{QStringLiteral("model"), slot->model()}, {QStringLiteral("version"), slot->version()}});
}

// m_inUse makes the in-use report come once per stretch: any other state takes the port out of the
// set, so a later InUse reports again.
void StationCommand::onSlotChanged(StationSlot* slot) {
    m_dirty = true;
    const QString port = slot->port().name;
    if (slot->state() != StationSlot::State::InUse) {
        m_inUse.remove(port);
        return;
    }
    // Still in use from an earlier change: already reported.
    if (m_inUse.contains(port))
        return;
    m_inUse.insert(port);
    // The system's words, and where it can be told, which program holds the port.
    const QString reason = PortDiagnosis::explain(slot->port().systemLocation, slot->blocked().openError,
                                                  slot->blocked().openErrorCode);
    line(slot, QStringLiteral("in use by another program (%1)").arg(reason));
    json(QStringLiteral("in-use"), slot, {{QStringLiteral("reason"), reason}});
}

// Without a job there is no progress to report.
void StationCommand::onProgress(StationSlot* slot) {
    const auto* job = slot->job();
    if (!job)
        return;
    const QString port = slot->port().name;
    const auto now = job->progress();
    // Whole percent by integer division: 37 of 120 commands gives 3700 / 120 = 30; a total of 0
    // gives 0.
    const qint64 percent = now.commandsTotal > 0 ? 100 * now.commandsDone / now.commandsTotal : 0;
    // JSON reports every percent; plain lines and the terminal only every tenth.
    const qint64 step = m_output == Output::Json ? 1 : 10;
    // Skipped when the port already has a reported percent and the new one is in the same or a
    // lower step: after 30, 38 gives 3 <= 3 and is skipped, while 40 gives 4 > 3 and is reported.
    // A port's first progress is always reported because contains() is false. Skipped updates
    // still set m_dirty so the bar keeps moving.
    if (percent / step <= m_percent.value(port, -1) / step && m_percent.contains(port)) {
        m_dirty = true;
        return;
    }
    m_percent.insert(port, percent);
    line(slot, QStringLiteral("writing %1 %").arg(percent));
    json(QStringLiteral("progress"), slot,
         {{QStringLiteral("done"), static_cast<qint64>(now.commandsDone)},
          {QStringLiteral("total"), static_cast<qint64>(now.commandsTotal)}});
}

// takeWarnings() empties the ledger's list, so each warning is shown once; called after the ledger
// opens and after each recorded attempt.
void StationCommand::ledgerWarnings() {
    const auto warnings = m_ledger.takeWarnings();
    for (const auto& warning : warnings)
        notice(QStringLiteral("tarnwick-cli: warning: ") + warning + QLatin1Char('\n'));
}

void StationCommand::onAttemptEnded(StationSlot* slot) {
    const auto& attempt = slot->attempt();
    const QString port = slot->port().name;
    // On disk before anyone sees the result.
    const auto entry = m_ledger.record(*slot);
    const int status = entry.code;
    const QString& reason = entry.reason;
    const QString& state = entry.state;
    const bool recorded = entry.recorded;
    // Computed before m_recordError is filled in below, so it is true only for the first attempt
    // of the run that could not be recorded.
    const bool firstUnrecorded = !recorded && m_recordError.isEmpty();
    Kept kept;
    // The attempt's model wins; the slot's is used when the attempt has none.
    kept.model = attempt.model.isEmpty() ? slot->model() : attempt.model;
    QString unrecorded;
    if (!recorded) {
        kept.notRecorded = entry.notRecorded;
        // Only the first failure's words are kept for the run; each later unrecorded attempt still
        // carries its own in kept.notRecorded.
        if (m_recordError.isEmpty())
            m_recordError = kept.notRecorded;
        unrecorded = QStringLiteral("; NOT RECORDED: ") + kept.notRecorded;
        json(QStringLiteral("record-failed"), slot,
             {{QStringLiteral("path"), m_ledger.recordPath()}, {QStringLiteral("reason"), kept.notRecorded}});
    }

    const QString& log = entry.log;
    QJsonObject fields{{QStringLiteral("model"), attempt.model}};
    if (!log.isEmpty())
        fields.insert(QStringLiteral("log"), log);
    switch (attempt.verdict) {
    case StationAttempt::Verdict::Updated:
        kept.verdict = QStringLiteral("PASS %1").arg(attempt.after);
        // For example "PASS v1.2.3 -> v1.2.4 in 12.3 s; remove the device", the seconds with one
        // decimal.
        line(slot, QStringLiteral("PASS %1 -> %2 in %3 s%4; remove the device")
                       .arg(attempt.before, attempt.after)
                       .arg(attempt.seconds, 0, 'f', 1)
                       .arg(unrecorded));
        fields.insert(QStringLiteral("before"), attempt.before);
        fields.insert(QStringLiteral("version"), attempt.after);
        fields.insert(QStringLiteral("seconds"), attempt.seconds);
        json(QStringLiteral("finished"), slot, fields);
        break;
    case StationAttempt::Verdict::Current:
        // An already current device is not written; its verdict names the version found.
        kept.verdict = QStringLiteral("CURRENT %1").arg(attempt.before);
        line(slot,
             QStringLiteral("CURRENT %1, not written%2; remove the device").arg(attempt.before, unrecorded));
        fields.insert(QStringLiteral("version"), attempt.before);
        json(QStringLiteral("current"), slot, fields);
        break;
    case StationAttempt::Verdict::Failed: {
        // Keeps the highest failure code of the run; passes and current devices leave it alone, so
        // a run without failures ends with 0.
        m_worst = std::max(m_worst, status);
        const QString& recovery = entry.recovery;
        kept.verdict = QStringLiteral("FAIL");
        kept.reason = reason;
        // What the operator needs to put the device right, on the screen until the slot takes another.
        kept.details.append(deviceStateWords(attempt.state));
        if (!recovery.isEmpty()) {
            // The command on a row of its own, whole, to be copied as it stands.
            kept.details.append(QStringLiteral("bring it back with:"));
            kept.details.append(QStringLiteral("  ") + recovery);
        }
        if (!log.isEmpty())
            kept.details.append(QStringLiteral("its log: ") + log);
        // For example "FAIL (code): reason; state words; bring it back with: command; its log is
        // path", then any NOT RECORDED part.
        QString text =
            QStringLiteral("FAIL (%1): %2; %3").arg(status).arg(reason, deviceStateWords(attempt.state));
        if (!recovery.isEmpty())
            text += QStringLiteral("; bring it back with: ") + recovery;
        if (!log.isEmpty())
            text += QStringLiteral("; its log is ") + log;
        line(slot, text + unrecorded + QStringLiteral("; remove the device"));
        fields.insert(QStringLiteral("code"), status);
        fields.insert(QStringLiteral("reason"), reason);
        fields.insert(QStringLiteral("state"), state);
        if (!attempt.after.isEmpty())
            fields.insert(QStringLiteral("version"), attempt.after);
        if (!recovery.isEmpty())
            fields.insert(QStringLiteral("recovery"), recovery);
        json(QStringLiteral("failed"), slot, fields);
        break;
    }
    }
    // Appended after the failure's details, so a result the record lacks also stays() on screen.
    if (!recorded)
        kept.details.append(QStringLiteral("not recorded: ") + kept.notRecorded);
    // Replaces whatever the port kept from an earlier attempt.
    m_kept.insert(port, kept);

    if (firstUnrecorded) {
        // A bench promises a record of every attempt: the devices being written
        // finish (and are recorded if the record takes them after all); no other is taken.
        const int writing = m_station->writing();
        notice(QStringLiteral("tarnwick-cli: the record %1 could not be written (%2): no new devices%3\n")
                   .arg(m_ledger.recordPath(), m_recordError,
                        writing == 0 ? QString()
                                     : QStringLiteral("; %1 being written will finish (Ctrl+C stops them "
                                                      "at once)")
                                           .arg(writing)));
        // At least 1, so that the next Ctrl+C goes straight to stopping the devices being written.
        m_interrupts = std::max(m_interrupts, 1);
        m_station->stopTaking();
    }
    ledgerWarnings();
    // Drawn at once rather than on the next tick, so the verdict is on screen right after it is
    // recorded.
    if (m_output == Output::Terminal)
        draw();
}

void StationCommand::onRemoved(StationSlot* slot, const QString& why) {
    const QString port = slot->port().name;
    m_percent.remove(port);
    m_inUse.remove(port);
    // A failure, or a result the record lacks, stays until the slot takes another device.
    auto kept = m_kept.find(port);
    if (kept != m_kept.end() && kept->stays())
        kept->removed = true;
    else
        m_kept.remove(port);
    line(slot, QStringLiteral("removed (%1)").arg(why));
    json(QStringLiteral("removed"), slot, {{QStringLiteral("reason"), why}});
}

// For example "updated 3  current 1  failed 0  total 4  since 09:15:02"; the time is when start()
// ran.
QString StationCommand::counters() const {
    const auto& counts = m_station->counts();
    return QStringLiteral("updated %1  current %2  failed %3  total %4  since %5")
        .arg(counts.updated)
        .arg(counts.current)
        .arg(counts.failed)
        .arg(counts.total())
        .arg(m_since.toString(QStringLiteral("HH:mm:ss")));
}

QStringList StationCommand::slotLines(const QString& port, const StationSlot* slot, qsizetype portWidth,
                                      qsizetype modelWidth, int columns) const {
    using terminaltext::cut;
    using terminaltext::width;
    // A null slot means the port left the list; blockLines() only asks for such a port when m_kept
    // has it, which result() relies on when it reads through kept.
    const auto kept = m_kept.constFind(port);
    const bool hasKept = kept != m_kept.cend();
    QString model = slot ? slot->model() : QString();
    if (model.isEmpty() && hasKept)
        model = kept->model;
    // Names by path tell their sockets apart at their ends: a name cut keeps its end.
    const QString name =
        port.size() > portWidth ? QChar(0x2026) + port.right(std::max<qsizetype>(portWidth - 1, 0)) : port;
    const QString head = name.leftJustified(portWidth) + QStringLiteral("  ") +
                         (model.isEmpty() ? QStringLiteral("-") : model).leftJustified(modelWidth) +
                         QStringLiteral("  ");
    // A line whose middle (a reason) gives way, cut, so that its end stays in view.
    const auto fitted = [&](const QString& start, const QString& middle, const QString& end) {
        const int room = columns - width(head) - width(start) - width(end);
        if (middle.isEmpty() || room < 8)
            return cut(head + start + middle + end, columns);
        return cut(head + start + cut(middle, room) + end, columns);
    };
    bool showsKept = false;
    // Marks that this row shows a kept result, so its detail rows are added below it.
    const auto result = [&](const QString& end) {
        showsKept = true;
        const QString start = kept->verdict + (kept->reason.isEmpty() ? QString() : QStringLiteral(" "));
        return fitted(start, kept->reason,
                      (kept->notRecorded.isEmpty() ? QString() : QStringLiteral(" - NOT RECORDED")) + end);
    };
    const QString removed = QStringLiteral(" - removed");

    QString first;
    if (!slot) {
        first = result(removed);
    } else {
        switch (slot->state()) {
        case StationSlot::State::Settling:
            first = fitted(QStringLiteral("plugged in, settling"), {}, {});
            break;
        case StationSlot::State::Waiting:
            // A waiting slot still shows the last result of its port, and " - removed" once that
            // device was taken out.
            first = hasKept ? result(kept->removed ? removed : QString())
                            : fitted(QStringLiteral("waiting for a device"), {}, {});
            break;
        case StationSlot::State::Probing:
            first = fitted(QStringLiteral("identifying"), {}, {});
            break;
        case StationSlot::State::Updating: {
            const auto* job = slot->job();
            const bool recovering = slot->attempt().fromBootloader;
            // Until the job writes there is no bar: the slot is still restarting into the
            // bootloader, or recovering a device that started in it.
            if (!job || job->stage() == DeviceJob::Stage::Restarting) {
                first = fitted(recovering ? QStringLiteral("recovering from its bootloader")
                                          : QStringLiteral("restarting into its bootloader"),
                               {}, {});
                break;
            }
            const auto now = job->progress();
            // The bar is given the fraction done, from 0 to 1; a total of 0 gives an empty bar.
            const QString bar =
                Reporter::bar(now.commandsTotal > 0 ? static_cast<double>(now.commandsDone) /
                                                          static_cast<double>(now.commandsTotal)
                                                    : 0);
            first =
                fitted(bar, {}, recovering ? QStringLiteral("  recovering from its bootloader") : QString());
            break;
        }
        case StationSlot::State::Done:
            first = hasKept ? result(QStringLiteral(" - remove the device"))
                            : fitted(QStringLiteral("done - remove the device"), {}, {});
            break;
        case StationSlot::State::Stopped:
            // Stopping takes no verdict away: only a slot without one shows "stopped".
            first = hasKept ? result(kept->removed ? removed : QString())
                            : fitted(QStringLiteral("stopped"), {}, {});
            break;
        case StationSlot::State::InUse:
            // The system's open error is the part cut to fit, so the closing bracket stays in
            // view.
            first = fitted(QStringLiteral("in use by another program ("), slot->blocked().openError,
                           QStringLiteral(")"));
            break;
        }
    }
    QStringList lines{first};
    // Rows without a kept result, such as a slot writing again, have no detail rows.
    if (!showsKept)
        return lines;
    for (const auto& detail : kept->details) {
        // A detail's own leading spaces (a command to copy) add to the indent.
        qsizetype lead = 0;
        while (lead < detail.size() && detail.at(lead) == QLatin1Char(' '))
            ++lead;
        lines += terminaltext::wrapped(detail.mid(lead), columns, DetailIndent + detail.left(lead));
    }
    return lines;
}

QStringList StationCommand::blockLines() const {
    const int columns = Reporter::terminalColumns();
    // Live slots by port name, so rows follow m_order rather than the station's list.
    QHash<QString, const StationSlot*> live;
    const auto all = m_station->slotList();
    for (const auto* slot : all)
        live.insert(slot->port().name, slot);
    QStringList shown;
    qsizetype portWidth = 4;
    qsizetype modelWidth = 5;
    for (const auto& port : m_order) {
        const auto* slot = live.value(port);
        // A port with neither a live slot nor a kept result takes no row.
        if (!slot && !m_kept.contains(port))
            continue;
        shown.append(port);
        portWidth = std::max(portWidth, port.size());
        const QString model = slot && !slot->model().isEmpty() ? slot->model() : m_kept.value(port).model;
        modelWidth = std::max(modelWidth, model.size());
    }
    // The verdict matters more than the whole of a long port name: the names' column
    // gives way first, down to a width that still tells the sockets apart.
    constexpr qsizetype VerdictRoom = 34;
    constexpr qsizetype NarrowestPort = 12;
    // The 4 is the two two-space gaps in a row's head. With 80 columns and a 10-wide model column,
    // ports get at most 80 - 10 - 4 - 34 = 32; at 60 columns they get 12, and never less than 12,
    // however narrow the terminal.
    if (portWidth + modelWidth + 4 + VerdictRoom > columns)
        portWidth = std::max(NarrowestPort, columns - modelWidth - 4 - VerdictRoom);
    QStringList lines;
    for (const auto& port : shown)
        lines += slotLines(port, live.value(port), portWidth, modelWidth, columns);
    // The counters are the block's last line, then the database status when forwarding.
    lines.append(terminaltext::cut(counters(), columns));
    if (m_forwarder.isOpen())
        lines.append(terminaltext::cut(m_forwarder.status().text(), columns));
    return lines;
}

void StationCommand::draw() {
    if (m_output != Output::Terminal)
        return;
    // Cleared before drawing, so a change during this draw is picked up by the next tick.
    m_dirty = false;
    const auto lines = blockLines();
    // A slot that left takes its line with it.
    console::out(Reporter::redrawn(lines, m_linesDrawn));
    m_linesDrawn = lines.size();
}

void StationCommand::onFinished() {
    // Stopped first so no tick draws while the run ends.
    m_redraw.stop();
    // Drained before the summary, so a timeout's message comes out ahead of the final counters.
    drainForwarder();
    const auto& counts = m_station->counts();
    // Devices stopped mid-write come first: they wait in their bootloader for the
    // recovery the operator must run before anything else. A record that could not
    // be written comes next, above any one device's failure: those are in the
    // record, while what the record lacks is known only from this run's output.
    m_status = m_station->stoppedDevices() ? code(ExitStatus::Interrupted)
               : !m_recordError.isEmpty()  ? code(ExitStatus::NotRecorded)
                                           : m_worst;
    // Each output ends in its own way; a gone terminal gets no summary.
    switch (m_output) {
    case Output::Json:
        JsonReporter::write({{QStringLiteral("event"), QStringLiteral("summary")},
                             {QStringLiteral("updated"), counts.updated},
                             {QStringLiteral("current"), counts.current},
                             {QStringLiteral("failed"), counts.failed},
                             {QStringLiteral("total"), counts.total()},
                             {QStringLiteral("status"), m_status}});
        break;
    case Output::Terminal:
        // The block ends with the counters: drawn once more, they are its last line.
        draw();
        break;
    case Output::Lines:
        console::out(counters() + QLatin1Char('\n'));
        break;
    case Output::Gone:
        break;
    }
    // Emitted last; status() returns the same value afterwards.
    Q_EMIT done(m_status);
}
