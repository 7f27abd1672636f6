// tarnwick-cli station on a bench whose devices come and go: the real binary, as an
// operator runs it, watching a folder of ports (TARNWICK_EXTRA_PORTS) in which each
// entry is a link to a simulated device's terminal. Creating a link plugs a device
// in; removing it, with the device's terminal closed at the same moment, pulls the
// cable. The devices live on this process's event loop, which every wait here turns;
// the scale's paced devices are spread over a few threads of their own instead, since
// 64 of them on one loop answer late (each run reports how late).
//
// The benches:
//   idle       the station's CPU with 16 slots and nothing plugged in, and with 16
//              devices done and staying (their checks repeated);
//   reaction   many plugs on a few slots, one device after another on each: from the
//              link created to the first byte the device receives (its identify
//              query), less the station's settle time, and from the cable pulled to
//              the port's "removed" event;
//   safetynet  the same with every notification of ports coming and going ignored:
//              the full read of the list alone must still find every port;
//   scale      16 and 64 paced Handhelds plugged at once and written with the largest
//              image, the last one's "finished" against one device alone, and one
//              device's plug to PASS against its wire time, the protocol's fixed
//              waits and the settle time;
//   endurance  one station process taking hundreds of small updates on 8 slots: its
//              resident memory every 50 devices and its open descriptors after every
//              unplug, with logs and a record written throughout.
// Every device's flash is checked byte for byte.
#include "devicehost.h"
#include "devsim/simulateddevice.h"
#include "markdowntable.h"
#include "processprobe.h"
#include "support/ptypair.h"
#include "updatecheck.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

namespace {

using processprobe::cpuSeconds;
using processprobe::loadAverage;
using processprobe::waitUntil;

// The station's own timings, as the tool documents them.
constexpr double SettleMs = 1000;
// The full read of the port list beside the notifications.
constexpr double RescanMs = 5000;
// The protocol's fixed waits in one update: a poll period before the first poll, the
// device's restart into its bootloader, and the quiet after the new firmware's label.
constexpr double FixedWaitsMs = 250 + 50 + 250;

QElapsedTimer g_clock;

double nowMs() {
    return static_cast<double>(g_clock.nsecsElapsed()) / 1e6;
}

// TARNWICK_SOURCE_DIR is a string literal joined to "/" at compile time, so
// "examples/pellix-1.2.4.hex" becomes that folder followed by "/examples/pellix-1.2.4.hex".
QString sourcePath(const char* relative) {
    return QStringLiteral(TARNWICK_SOURCE_DIR "/") + QLatin1String(relative);
}

// Waits by turning the event loop through waitUntil rather than sleeping, so the devices and the
// station's output go on being served; the limit is set 100 ms past the target so that the clock
// condition, not the limit, ends the wait.
void pause(int ms) {
    const double until = nowMs() + ms;
    waitUntil([until] { return nowMs() >= until; }, ms + 100);
}

// What /proc says about the tool's process.
qint64 residentKiB(qint64 pid) {
    // Reads the "VmRSS:" line of the status file, e.g. "VmRSS:\t  12345 kB": mid(6) leaves "\t
    // 12345 kB", trimmed and split on spaces its first word is 12345. Gives -1 when the process is
    // gone or the line is absent.
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const auto& line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Each open descriptor's target ("/dev/pts/7", "pipe:[1234]", a file's path).
QStringList descriptors(qint64 pid) {
    // Each entry of /proc/<pid>/fd is a symbolic link named by the descriptor's number; its target
    // names what is open.
    const QByteArray folder = QStringLiteral("/proc/%1/fd").arg(pid).toLocal8Bit();
    QStringList targets;
    DIR* dir = opendir(folder.constData());
    if (!dir)
        return targets;
    while (const dirent* entry = readdir(dir)) {
        // Skips "." and "..", the only names here starting with a dot.
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray path = folder + '/' + entry->d_name;
        char target[512];
        // readlink writes no terminating zero, so n is used as the length; one byte is left spare,
        // and a longer target is cut at 511 bytes.
        const auto n = readlink(path.constData(), target, sizeof target - 1);
        // A descriptor closed between the listing and the look: no longer open.
        if (n > 0)
            targets.append(QString::fromLocal8Bit(target, static_cast<qsizetype>(n)));
    }
    closedir(dir);
    // Sorted so that the lists printed in the report read in a fixed order.
    targets.sort();
    return targets;
}

// Works on its own copy, so the caller's order is kept; empty input gives 0, which the callers
// guard with their own empty checks where a goal depends on it.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank.
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values.at(std::max<std::size_t>(rank, 1) - 1);
}

QString ms(double value) {
    // Rounded to whole milliseconds, e.g. 12.6 gives "13 ms".
    return QStringLiteral("%1 ms").arg(value, 0, 'f', 0);
}

QString mib(qint64 kib) {
    // Two decimals of MiB, e.g. 12345 KiB is 12.0556 MiB, shown "12.06 MiB".
    return QStringLiteral("%1 MiB").arg(static_cast<double>(kib) / 1024.0, 0, 'f', 2);
}

// One event of the tool's --json output, stamped when this process read it.
struct StationEvent {
    // The whole line as parsed, for fields the benches read beyond kind and port ("reason",
    // "seconds").
    QJsonObject object;
    // The line's "event" field, e.g. "finished" or "removed"; empty when the field is absent.
    QString kind;
    // The line's "port" field; the benches look events up by slot name, so they rely on the tool
    // naming a port after its link in the folder.
    QString port;
    // When take() read the line, not when the tool wrote it: every line read in one call shares a
    // stamp.
    double atMs = 0;
};

// A tarnwick-cli station process over a folder of its own, its JSON events stamped as
// they arrive on its standard output.
class StationProcess final {
public:
    // extra: further options for the station (the scale's --database).
    explicit StationProcess(const QString& file, const QHash<QString, QString>& environment = {},
                            const QStringList& extra = {}) {
        // Every station gets its own temporary folder, so the ports, logs, record and state of two
        // stations never mix; QTemporaryDir removes the folder with the object.
        ports = folder.filePath(QStringLiteral("ports"));
        logs = folder.filePath(QStringLiteral("logs"));
        record = folder.filePath(QStringLiteral("record.jsonl"));
        QDir().mkpath(ports);
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARNWICK_EXTRA_PORTS"), ports);
        // Whatever the tool keeps under XDG_STATE_HOME lands inside the temporary folder too.
        env.insert(QStringLiteral("XDG_STATE_HOME"), folder.filePath(QStringLiteral("state")));
        // The caller's variables go in after the folder's, so they can override them; the safety
        // net passes TARNWICK_NO_PORT_WATCH this way.
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            env.insert(it.key(), it.value());
        process.setProcessEnvironment(env);
        // Both connections are made before start(), so no output is missed; their context is the
        // process, so they go with it.
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] { take(); });
        QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                         [this] { err += process.readAllStandardError(); });
        // "--port" gets a pattern matching every entry of the ports folder, so a link created
        // later is a port the station can find; the extra options go last.
        process.start(QStringLiteral(TARNWICK_CLI),
                      QStringList{QStringLiteral("station"), file, QStringLiteral("--json"),
                                  QStringLiteral("--port"), ports + QStringLiteral("/*"),
                                  QStringLiteral("--record"), record, QStringLiteral("--log-dir"), logs} +
                          extra);
    }
    ~StationProcess() {
        // After stop() the process has already ended, so this kill is only for stations left
        // running by an early return.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    StationProcess(const StationProcess&) = delete;
    StationProcess& operator=(const StationProcess&) = delete;

    // Started and watching its ports (it says so on standard error).
    bool ready() {
        // err only grows while the event loop turns, so the wait must be one that turns it; 10 s
        // for the start, then up to 20 s for the line on standard error.
        return process.waitForStarted(10000) &&
               waitUntil([this] { return err.contains("plug devices in"); }, 20000);
    }
    qint64 pid() const { return process.processId(); }

    void link(const QString& slot, const QString& terminal) {
        // A symbolic link named after the slot, pointing at the device's terminal; its result is
        // not checked.
        QFile::link(terminal, QDir(ports).filePath(slot));
    }
    void unlink(const QString& slot) { QFile::remove(QDir(ports).filePath(slot)); }

    int count(const QString& slot, const QString& kind) const {
        // The index's key is the port, a bar and the kind, e.g. "slot3|removed"; a key never seen
        // gives an empty list and a count of 0.
        return static_cast<int>(m_index.value(slot + QLatin1Char('|') + kind).size());
    }
    const StationEvent& nth(const QString& slot, const QString& kind, int n) const {
        // n counts from 0 within that port and kind; callers pass only n below count(). The
        // reference points into m_events and holds only until the next take() appends.
        return m_events.at(static_cast<std::size_t>(m_index.value(slot + QLatin1Char('|') + kind).at(n)));
    }
    int results(const QString& slot) const {
        // Any of the three kinds ends a write attempt; Bay compares this sum against its value
        // from before the plug to see its own device's result.
        return count(slot, QStringLiteral("finished")) + count(slot, QStringLiteral("failed")) +
               count(slot, QStringLiteral("current"));
    }
    // The slot's last result event, of whichever kind.
    const StationEvent* lastResult(const QString& slot) const {
        // Compares the last event of each kind by arrival stamp; on a tie the strict comparison
        // keeps the kind met first (finished, then failed, then current). Gives nullptr when the
        // slot has none; callers ask only after results() has grown.
        const StationEvent* last = nullptr;
        for (const auto* kind : {"finished", "failed", "current"}) {
            const auto list = m_index.value(slot + QLatin1Char('|') + QLatin1String(kind));
            if (!list.isEmpty() &&
                (!last || m_events.at(static_cast<std::size_t>(list.last())).atMs > last->atMs))
                last = &m_events.at(static_cast<std::size_t>(list.last()));
        }
        return last;
    }
    const std::vector<StationEvent>& events() const { return m_events; }
    // Lines of standard output that were not a JSON object, a blank line among them.
    int badLines() const { return m_badLines; }

    // The first Ctrl+C; the summary's exit status, or -1 when the tool does not end.
    int stop(int timeoutMs = 60000) {
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        // SIGINT is what Ctrl+C sends in a terminal; then the event loop is turned until the
        // process has ended, up to timeoutMs.
        if (!waitUntil([this] { return process.state() == QProcess::NotRunning; }, timeoutMs))
            return -1;
        // A last read for the lines written between the last readyRead and the exit.
        take();
        // -2 when the process did not exit normally, e.g. it was ended by a signal.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

    // Declared first, so it is destroyed last: the process has been killed and its QProcess
    // destroyed before the folder it works in is removed.
    QTemporaryDir folder;
    QString ports;
    QString logs;
    QString record;
    QProcess process;
    // All standard error so far; ready() searches it and the reaction's failure report prints it.
    QByteArray err;

private:
    void take() {
        // One stamp for the whole read, taken before it, so each event's time is when this process
        // got to its output, within one turn of the loop.
        const double at = nowMs();
        m_buffer += process.readAllStandardOutput();
        qsizetype start = 0;
        // Only complete lines are parsed; a trailing part without its newline stays in the buffer
        // for the next call, e.g. from "{…a…}\n{…b" only a is parsed and "{…b" is kept.
        for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n', start)) {
            const auto document = QJsonDocument::fromJson(m_buffer.mid(start, end - start));
            start = end + 1;
            if (!document.isObject()) {
                ++m_badLines;
                continue;
            }
            StationEvent event;
            event.object = document.object();
            event.kind = event.object.value(QStringLiteral("event")).toString();
            event.port = event.object.value(QStringLiteral("port")).toString();
            event.atMs = at;
            // The index holds positions in m_events, not pointers, since push_back may move the
            // vector's storage.
            m_index[event.port + QLatin1Char('|') + event.kind].append(static_cast<int>(m_events.size()));
            m_events.push_back(std::move(event));
        }
        // Drops what was parsed, leaving only the unfinished line.
        m_buffer.remove(0, start);
    }

    QByteArray m_buffer;
    std::vector<StationEvent> m_events;
    QHash<QString, QList<int>> m_index;
    int m_badLines = 0;
};

// One plug of one device, as a slot saw it.
struct Plug {
    // The slot's name, which is also its link's name and the events' port.
    QString slot;
    // From the link created to the first byte the device received.
    double firstByteMs = -1;
    // The first byte the device received; the reaction counts 'H' as the identify query.
    char firstByte = 0;
    // The kind of the slot's last result event once the write ended: "finished", "failed" or
    // "current".
    QString result;
    // Whether the device's flash matched, byte for byte, what the update should leave.
    bool exact = false;
    // From the cable pulled (link removed, terminal closed) to the first "removed" event,
    // and its reason.
    double removedMs = -1;
    QString removedWhy;
};

// A slot of the bench, driven one step at a time from the event loop: a device is made
// and plugged in, identified, written, left there a while, pulled out; then the slot
// is idle until it is armed again.
class Bay final {
public:
    struct Plan {
        // The product each new device is made as; flashAfterUpdate is given the device's own
        // product when the flash is checked.
        SimProduct product = SimProduct::Handheld;
        QString file;
        // How long a device stays after its result, drawn at random between the two.
        int dwellMinMs = 0;
        int dwellMaxMs = 0;
    };

    // The station and the random generator are held by reference and must outlive the bay.
    Bay(StationProcess& station, QString name, Plan plan, QRandomGenerator& random)
        : m_station(station)
        , m_name(std::move(name))
        , m_plan(std::move(plan))
        , m_random(random) {}

    bool idle() const { return m_phase == Phase::Idle; }
    // Only a device that fails to open sets the problem; the bay then stays idle, and the reaction
    // arms no failed bay again.
    bool failed() const { return !m_problem.isEmpty(); }
    QString problem() const { return m_problem; }
    const QString& name() const { return m_name; }

    // The next device goes in after delayMs.
    void arm(int delayMs) {
        // Callers arm only idle bays; step() plugs the next device in once the clock passes m_at.
        m_phase = Phase::Resting;
        m_at = nowMs() + delayMs;
    }

    // Called with the device's terminal once its port is gone from the station.
    std::function<void(const QString& slot, const QString& terminal)> onLeft;
    // One entry for each device that went through the whole cycle, in the order they left; a
    // device still on its way is not here.
    std::vector<Plug> plugs;

    void step() {
        // The phases run Idle, Resting, Identifying, Writing, Dwelling, Leaving and back to Idle;
        // each call looks at the current phase only, and most calls change nothing.
        const double now = nowMs();
        switch (m_phase) {
        case Phase::Idle:
            return;
        case Phase::Resting:
            if (now >= m_at)
                plugIn();
            return;
        case Phase::Identifying:
            // Polls the count on each tick, beside the wroteToHost handler; whichever comes first
            // stamps the first byte, and the phase moves on once a stamp is there.
            if (m_device->bytesReceived() > 0)
                stampFirstByte();
            if (m_current.firstByteMs >= 0)
                m_phase = Phase::Writing;
            return;
        case Phase::Writing:
            // A result newer than the plug is this device's, even on a slot that has had many
            // devices before.
            if (m_station.results(m_name) > m_resultsBefore)
                done();
            return;
        case Phase::Dwelling:
            if (now >= m_at)
                pullOut();
            return;
        case Phase::Leaving:
            // left() is polled on each tick until the station has let go of the port.
            left();
            return;
        }
    }

private:
    enum class Phase { Idle, Resting, Identifying, Writing, Dwelling, Leaving };

    void plugIn() {
        // A new device for every plug, so each starts from its own fresh flash.
        SimOptions options;
        options.product = m_plan.product;
        m_device = std::make_unique<SimulatedDevice>(options);
        QString error;
        // A device that does not open leaves the bay failed and idle; the bench's other bays go
        // on.
        if (!m_device->open(&error)) {
            m_problem = QStringLiteral("simulated device: ") + error;
            m_phase = Phase::Idle;
            return;
        }
        // The flash before the update, needed to work out what the update should leave.
        m_initial = m_device->flash();
        // Clears the previous plug's stamps; its copy is already in plugs.
        m_current = Plug{};
        m_current.slot = m_name;
        // Unpaced, the device answers the identify query in the same call that read it.
        QObject::connect(m_device.get(), &SimulatedDevice::wroteToHost, m_device.get(), [this] {
            if (m_current.firstByteMs < 0 && m_device->bytesReceived() > 0)
                stampFirstByte();
        });
        // Counted before the link exists, so no result of this device can already be in the count.
        m_resultsBefore = m_station.results(m_name);
        m_terminal = m_device->portName();
        // Linking is the plug; the clock is read after it, so the time the link call itself takes
        // is not counted.
        m_station.link(m_name, m_terminal);
        m_pluggedAt = nowMs();
        m_phase = Phase::Identifying;
    }

    void stampFirstByte() {
        // Milliseconds since the link, e.g. link at 1000.0 ms and byte seen at 2012.5 ms gives
        // 1012.5 ms; the report later takes away the 1000 ms settle, leaving 12.5 ms.
        m_current.firstByteMs = nowMs() - m_pluggedAt;
        m_current.firstByte = m_device->received().at(0);
    }

    void done() {
        // Not null: step() calls this only once the slot's results have grown.
        m_current.result = m_station.lastResult(m_name)->kind;
        // The device's whole flash against the one worked out from its flash before the update,
        // the firmware file and its product.
        m_current.exact = m_device->flash() == flashAfterUpdate(m_initial, m_plan.file, m_device->product());
        m_phase = Phase::Dwelling;
        // bounded's upper end is excluded, hence the +1 that makes the Plan's maximum reachable.
        m_at = nowMs() + m_random.bounded(m_plan.dwellMinMs, m_plan.dwellMaxMs + 1);
    }

    void pullOut() {
        // Only "removed" events past this count belong to this pull.
        m_removedBefore = m_station.count(m_name, QStringLiteral("removed"));
        // The link goes before the terminal closes, both before the clock is read, so the removal
        // time counts from the whole cable pulled.
        m_station.unlink(m_name);
        m_device->disconnectTerminal();
        m_pulledAt = nowMs();
        m_phase = Phase::Leaving;
    }

    // The first "removed" is what the operator sees; the slot is free for the next
    // device once its port has left the station's list.
    void left() {
        // Nothing new for this slot yet: wait for the next tick.
        const int removed = m_station.count(m_name, QStringLiteral("removed"));
        if (removed <= m_removedBefore)
            return;
        // Several "removed" events can follow one pull; the first one's time and reason are taken
        // once, and later calls only look for the last.
        if (m_current.removedMs < 0) {
            const auto& first = m_station.nth(m_name, QStringLiteral("removed"), m_removedBefore);
            m_current.removedMs = first.atMs - m_pulledAt;
            m_current.removedWhy = first.object.value(QStringLiteral("reason")).toString();
        }
        const auto& last = m_station.nth(m_name, QStringLiteral("removed"), removed - 1);
        // The slot waits until the latest "removed" gives this reason, e.g. with 2 before the
        // pull, a third with another reason stamps the times, and a fourth with this reason frees
        // the slot.
        if (last.object.value(QStringLiteral("reason")).toString() != QLatin1String("the port left the list"))
            return;
        plugs.push_back(m_current);
        // The device goes only once the station has dropped its port, after its copy is saved.
        m_device.reset();
        m_phase = Phase::Idle;
        if (onLeft)
            onLeft(m_name, m_terminal);
    }

    StationProcess& m_station;
    QString m_name;
    Plan m_plan;
    QRandomGenerator& m_random;
    Phase m_phase = Phase::Idle;
    double m_at = 0;
    std::unique_ptr<SimulatedDevice> m_device;
    QByteArray m_initial;
    QString m_terminal;
    Plug m_current;
    double m_pluggedAt = 0;
    double m_pulledAt = 0;
    int m_resultsBefore = 0;
    int m_removedBefore = 0;
    QString m_problem;
};

// Steps every bay from the event loop while it lives.
class BayDriver final {
public:
    explicit BayDriver(std::vector<std::unique_ptr<Bay>>& bays)
        : m_bays(bays) {
        // Every 2 ms a tick, which bounds how late a poll in step() sees a change; PreciseTimer
        // keeps the ticks near that interval.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            // All bays are stepped in their vector's order within one tick.
            for (auto& bay : m_bays)
                bay->step();
        });
        // The timer lives in the driver, so the stepping ends when the driver is destroyed; the
        // benches declare it after the bays so it goes first.
        m_timer.start();
    }

private:
    // A reference to the caller's vector, which must outlive the driver.
    std::vector<std::unique_ptr<Bay>>& m_bays;
    QTimer m_timer;
};

// Bay by bay, each bay's plugs in the order they left; not one time order across bays.
std::vector<Plug> allPlugs(const std::vector<std::unique_ptr<Bay>>& bays) {
    std::vector<Plug> all;
    for (const auto& bay : bays)
        all.insert(all.end(), bay->plugs.begin(), bay->plugs.end());
    return all;
}

// Empty when no bay failed, which the callers read as no problem.
QString bayProblems(const std::vector<std::unique_ptr<Bay>>& bays) {
    QStringList problems;
    for (const auto& bay : bays) {
        if (bay->failed())
            problems << bay->name() + QStringLiteral(": ") + bay->problem();
    }
    return problems.join(QStringLiteral("; "));
}

// ---------------------------------------------------------------------------------
// Idle

struct IdleRow {
    QString what;
    double cpuS = 0;
    double wallS = 0;
    // CPU seconds over wall seconds, e.g. 0.06 s over 30 s gives 0.2 %; 0 when no wall time
    // passed.
    double percent() const { return wallS > 0 ? 100.0 * cpuS / wallS : 0; }
};

struct IdleResult {
    bool ok = false;
    QString problem;
    std::vector<IdleRow> rows;
};

// The station's CPU before and after a pause of this process; the wall time is measured, not
// assumed, so any overshoot of the pause is in both.
IdleRow idleFor(const QString& what, qint64 pid, int seconds) {
    IdleRow row;
    row.what = what;
    const double cpu = cpuSeconds(pid);
    const double start = nowMs();
    pause(seconds * 1000);
    row.wallS = (nowMs() - start) / 1000.0;
    row.cpuS = cpuSeconds(pid) - cpu;
    return row;
}

// One station of `slotCount` slots: nothing plugged in; every slot's device written
// and staying (each checked every few seconds); every slot a port with nothing on it.
IdleResult runIdle(int slotCount, int seconds, QTextStream& out) {
    // Two stations, one after the other, each in its own block: the first with devices that are
    // written and stay, the second with silent ports. Leaving a block destroys its station and
    // terminals before the next starts.
    IdleResult result;
    const QString file = sourcePath("examples/pellix-1.2.4.hex");
    {
        StationProcess station(file);
        if (!station.ready()) {
            result.problem = QStringLiteral("the station did not start");
            return result;
        }
        // Past its start-up.
        pause(2000);
        result.rows.push_back(idleFor(QStringLiteral("%1-slot bench, nothing plugged in").arg(slotCount),
                                      station.pid(), seconds));
        out << "  idle: nothing plugged, " << result.rows.back().percent() << " %\n";
        out.flush();

        // Declared after the station, so on an early return the devices are destroyed first and
        // the station is killed after.
        std::vector<std::unique_ptr<SimulatedDevice>> devices;
        for (int i = 0; i < slotCount; ++i) {
            SimOptions options;
            options.product = SimProduct::Pellix;
            auto device = std::make_unique<SimulatedDevice>(options);
            if (!device->open()) {
                result.problem = QStringLiteral("a simulated device did not open");
                return result;
            }
            // Slots are named slot1 to slot16 (for 16), the names that results() is asked about
            // below.
            station.link(QStringLiteral("slot%1").arg(i + 1), device->portName());
            devices.push_back(std::move(device));
        }
        // Every slot must show at least one result, of any kind, within two minutes.
        const bool done = waitUntil(
            [&] {
                for (int i = 0; i < slotCount; ++i) {
                    if (station.results(QStringLiteral("slot%1").arg(i + 1)) == 0)
                        return false;
                }
                return true;
            },
            120000);
        if (!done) {
            result.problem = QStringLiteral("not every device had its result");
            return result;
        }
        // A moment past the last result before measuring the devices that stay.
        pause(3000);
        result.rows.push_back(
            idleFor(QStringLiteral("%1 devices done and staying (each checked every 2.5 s)").arg(slotCount),
                    station.pid(), seconds));
        out << "  idle: devices staying, " << result.rows.back().percent() << " %\n";
        out.flush();
        // The exit status is not used by this bench.
        station.stop();
    }
    {
        StationProcess station(file);
        if (!station.ready()) {
            result.problem = QStringLiteral("the station did not start");
            return result;
        }
        // Terminals with nothing answering on their other end, so the station's probes get no
        // reply.
        std::vector<std::unique_ptr<PtyPair>> silent;
        for (int i = 0; i < slotCount; ++i) {
            silent.push_back(std::make_unique<PtyPair>());
            station.link(QStringLiteral("slot%1").arg(i + 1), silent.back()->slavePath());
        }
        // Past the first probes, into the longest pause between two.
        pause(20000);
        result.rows.push_back(
            idleFor(QStringLiteral("%1 ports with nothing on them (probed every 5 s)").arg(slotCount),
                    station.pid(), seconds));
        out << "  idle: silent ports, " << result.rows.back().percent() << " %\n";
        out.flush();
        station.stop();
    }
    result.ok = true;
    return result;
}

// ---------------------------------------------------------------------------------
// Reaction

struct ReactionResult {
    bool ok = false;
    QString problem;
    std::vector<Plug> plugs;
    // Plugs whose flash matched exactly.
    int exact = 0;
    // Plugs whose first received byte was 'H'.
    int firstByteWasIdentify = 0;
};

ReactionResult runReaction(int slotCount, int total, QRandomGenerator& random, QTextStream& out,
                           const QHash<QString, QString>& environment = {}) {
    ReactionResult result;
    // No more slots than plugs, so no bay is left without a first device.
    slotCount = std::min(slotCount, total);
    const QString file = sourcePath("examples/handheld-1.2.4.hex");
    StationProcess station(file, environment);
    if (!station.ready()) {
        result.problem = QStringLiteral("the station did not start: ") + QString::fromLocal8Bit(station.err);
        return result;
    }
    std::vector<std::unique_ptr<Bay>> bays;
    for (int i = 0; i < slotCount; ++i) {
        // The device stays from nothing to past a repeated probe, so that the cable is
        // pulled in every phase of the slot's watch.
        bays.push_back(std::make_unique<Bay>(station, QStringLiteral("slot%1").arg(i + 1),
                                             Bay::Plan{SimProduct::Handheld, file, 0, 3500}, random));
        // The first devices go in within the first second, each at its own random moment.
        bays.back()->arm(random.bounded(0, 1000));
    }
    // Plugs armed so far, the first round included.
    int started = slotCount;
    BayDriver driver(bays);
    // A slot whose device has left gets the next one after a short while, until the
    // plugs are all made.
    const bool finished = waitUntil(
        [&] {
            for (auto& bay : bays) {
                if (bay->idle() && started < total && !bay->failed()) {
                    bay->arm(random.bounded(50, 1500));
                    ++started;
                }
            }
            const bool allIdle =
                std::all_of(bays.begin(), bays.end(), [](const auto& bay) { return bay->idle(); });
            // Ends only when every plug has been armed and every bay has gone back to idle, i.e.
            // each device has left.
            return allIdle && started >= total;
        },
        total * 30000);
    // Taken before the stop, while the bays still hold them; the bays are destroyed with this
    // function.
    result.plugs = allPlugs(bays);
    const int status = station.stop();
    for (const auto& plug : result.plugs) {
        result.exact += plug.exact ? 1 : 0;
        // 'H' counts as the identify query.
        result.firstByteWasIdentify += plug.firstByte == 'H' ? 1 : 0;
    }
    // The problem text is built from parts, each starting with a space, e.g. " timed out after 40
    // plugs" when no bay failed.
    result.problem = bayProblems(bays);
    if (!finished)
        result.problem += QStringLiteral(" timed out after %1 plugs").arg(result.plugs.size());
    if (status != 0)
        result.problem += QStringLiteral(" the station ended with %1").arg(status);
    result.ok = result.problem.isEmpty();
    out << "  reaction: " << result.plugs.size() << " plugs on " << slotCount << " slots\n";
    out.flush();
    return result;
}

// ---------------------------------------------------------------------------------
// Scale

struct ScaleRun {
    bool ok = false;
    QString problem;
    int devices = 0;
    // From the links created to the last device's "finished".
    double lastFinishedS = 0;
    // The slowest attempt as the tool timed it (its probe's start to its end).
    double slowestAttemptS = 0;
    // Bytes each way of the busiest device at 10 bits a byte and 38400 bit/s, i.e. 3840 bytes a
    // second: 96000 bytes give 25 s.
    double wireS = 0;
    // The station's CPU since it started, start-up included, not a difference.
    double cpuS = 0;
    int exact = 0;
    // This process's CPU over the run (the devices' threads and the watch of the tool).
    double benchCpuS = 0;
    // How late the devices' replies left against their wire time: on average, and the worst.
    double replyLateMeanMs = 0;
    double replyLateWorstMs = 0;
};

// One station, devices all made before any is plugged, then all plugged in one loop; the run waits
// for every slot's result, then checks each device's flash and its replies' lateness on that
// device's own thread.
ScaleRun runScale(int devices, int threads, const QStringList& extra) {
    ScaleRun run;
    run.devices = devices;
    const QString file = sourcePath("tests/data/firmware/handheld-max.hex");
    StationProcess station(file, {}, extra);
    if (!station.ready()) {
        run.problem = QStringLiteral("the station did not start");
        return run;
    }
    // No more threads than devices: the run of one device gets one thread.
    DeviceHost host(std::min(threads, devices));
    // Only pointers are kept here; the devices are reached through the host.
    std::vector<SimulatedDevice*> bench;
    std::vector<QByteArray> initial;
    std::vector<QString> terminals;
    for (int i = 0; i < devices; ++i) {
        SimOptions options;
        options.product = SimProduct::Handheld;
        options.pace = true;
        QString error;
        auto* device = host.add(options, &error);
        if (!device) {
            run.problem = QStringLiteral("a simulated device did not open: ") + error;
            return run;
        }
        // initial and terminals are read right after this, so the code relies on onDeviceThread
        // returning only once its function has run.
        host.onDeviceThread(device, [&] {
            initial.push_back(device->flash());
            terminals.push_back(device->portName());
        });
        bench.push_back(device);
    }
    // This process's CPU is taken after the devices are made, so making them is not counted in the
    // bench's CPU.
    const double benchCpu = cpuSeconds(QCoreApplication::applicationPid());
    // One stamp before all the links, so the last result's time also covers the links created
    // after the first.
    const double plugged = nowMs();
    for (int i = 0; i < devices; ++i)
        station.link(QStringLiteral("slot%1").arg(i + 1), terminals.at(static_cast<std::size_t>(i)));
    const auto allDone = [&] {
        for (int i = 0; i < devices; ++i) {
            if (station.results(QStringLiteral("slot%1").arg(i + 1)) == 0)
                return false;
        }
        return true;
    };
    // Ten minutes for all devices; an early return leaves the station to be killed by its
    // destructor.
    if (!waitUntil(allDone, 600000)) {
        run.problem = QStringLiteral("not every device had its result in 10 minutes");
        return run;
    }
    run.cpuS = cpuSeconds(station.pid());
    run.benchCpuS = cpuSeconds(QCoreApplication::applicationPid()) - benchCpu;
    SimulatedDevice::Lateness late;
    int finished = 0;
    for (int i = 0; i < devices; ++i) {
        const auto slot = QStringLiteral("slot%1").arg(i + 1);
        // Not null: allDone has seen a result on every slot.
        const auto* result = station.lastResult(slot);
        if (result->kind == QLatin1String("finished"))
            ++finished;
        run.lastFinishedS = std::max(run.lastFinishedS, (result->atMs - plugged) / 1000.0);
        // The tool's own time for the attempt, read from the event's "seconds" field.
        run.slowestAttemptS =
            std::max(run.slowestAttemptS, result->object.value(QStringLiteral("seconds")).toDouble());
        auto* device = bench.at(static_cast<std::size_t>(i));
        QByteArray flash;
        qint64 bytes = 0;
        SimulatedDevice::Lateness its;
        // Read on the device's own thread, between two of its events.
        host.onDeviceThread(device, [&] {
            flash = device->flash();
            bytes = device->bytesReceived() + device->bytesSent();
            its = device->replyLateness();
        });
        // Byte for byte against the flash the update should leave, worked out from the flash read
        // before plugging.
        run.exact +=
            flash == flashAfterUpdate(initial.at(static_cast<std::size_t>(i)), file, device->product()) ? 1
                                                                                                        : 0;
        // Bytes received and sent are added, so both directions are counted as sharing the one
        // wire time.
        run.wireS = std::max(run.wireS, static_cast<double>(bytes) * 10 / 38400);
        // Sums over all devices, so the mean is over every message, not a mean of each device's
        // means.
        late.messages += its.messages;
        late.totalNs += its.totalNs;
        late.worstNs = std::max(late.worstNs, its.worstNs);
    }
    // Nanoseconds over messages, to milliseconds; 0 when no message was timed.
    run.replyLateMeanMs =
        late.messages > 0 ? static_cast<double>(late.totalNs) / static_cast<double>(late.messages) / 1e6 : 0;
    run.replyLateWorstMs = static_cast<double>(late.worstNs) / 1e6;
    const int status = station.stop();
    // Devices not finishing is reported before a bad exit status; only one of them is kept.
    if (finished != devices)
        run.problem = QStringLiteral("%1 of %2 devices finished").arg(finished).arg(devices);
    else if (status != 0)
        run.problem = QStringLiteral("the station ended with %1").arg(status);
    run.ok = run.problem.isEmpty();
    return run;
}

ScaleRun medianRun(std::vector<ScaleRun> runs) {
    // Sorted by the time to the last result, so the middle one is the median.
    std::sort(runs.begin(), runs.end(),
              [](const ScaleRun& a, const ScaleRun& b) { return a.lastFinishedS < b.lastFinishedS; });
    // A failed run, if there is one, is returned instead, so the report shows the failure rather
    // than hiding it behind a good median.
    for (const auto& run : runs) {
        if (!run.ok)
            return run;
    }
    // With 3 runs, index 1; with 2, index 1 as well, the slower. The list must not be empty; main
    // always gives at least one run.
    return runs.at(runs.size() / 2);
}

// ---------------------------------------------------------------------------------
// Endurance

struct CurvePoint {
    int devices = 0;
    // The station's resident memory at that point.
    qint64 rssKiB = 0;
    // All of the station's open descriptors, with every slot empty.
    int descriptors = 0;
    // Seconds since the first device was armed.
    double atS = 0;
};

struct EnduranceResult {
    bool ok = false;
    QString problem;
    int devices = 0;
    int slotCount = 0;
    // Memory at rest, before the first device.
    qint64 startRssKiB = 0;
    std::vector<CurvePoint> curve;
    int startDescriptors = 0;
    // The descriptors at rest; extraDescriptors takes these away to show what is new.
    QStringList startTargets;
    // With every slot empty (after each round of unplugs, once the last port has left):
    // the count against the start, and what the worst extra descriptors were.
    int worstEmptyDrift = 0;
    QStringList worstEmptyExtra;
    // Rounds that ended, each with every slot empty.
    int rounds = 0;
    // Half a second after every single unplug, other slots busy: the descriptors that
    // belong to no open port (see baseDescriptors), against the same count at the start,
    int worstUnplugDrift = 0;
    QStringList worstUnplugExtra;
    // Unplugs whose half-second check ran.
    int unplugsChecked = 0;
    // and the unplugged port's own terminal or lock file still open.
    int portsHeld = 0;
    // The descriptors beyond the start at the first unplug found with its port still held.
    QStringList heldExample;
    int exact = 0;
    // Plugs whose last result was "finished".
    int updated = 0;
    int recordLines = 0;
    int recordParsed = 0;
    // Record lines telling an update to v1.2.4 on a bay's port.
    int recordUpdated = 0;
    int logsKept = 0;
    // Record lines whose "log" path still exists at the end.
    int recordedLogsPresent = 0;
    double wallS = 0;
    double cpuS = 0;
};

// A descriptor that belongs to no device: not a terminal or the lock file the serial
// port holds while it is open, not a run log, and not a folder of /sys that the port
// list is reading at that moment.
int baseDescriptors(const QStringList& targets, const QString& logs) {
    // E.g. "/dev/pts/3", "pipe:[12]", a file under the logs folder and a "/run/lock/LCK.." file
    // give 1, the pipe.
    return static_cast<int>(std::count_if(targets.begin(), targets.end(), [&logs](const QString& target) {
        return !target.startsWith(QLatin1String("/dev/pts/")) && !target.startsWith(logs) &&
               !target.startsWith(QLatin1String("/run/lock/LCK..")) &&
               !target.startsWith(QLatin1String("/sys/"));
    }));
}

// The serial port's lock file for the slot's link, "/run/lock/LCK.._tmp_x_ports_bay3".
bool holdsLock(const QStringList& targets, const QString& slot) {
    // Both ends are matched, so "bay1" does not match "…_ports_bay11".
    return std::any_of(targets.begin(), targets.end(), [&slot](const QString& target) {
        return target.startsWith(QLatin1String("/run/lock/LCK..")) &&
               target.endsWith(QStringLiteral("_ports_") + slot);
    });
}

// A terminal whose device is gone shows as "/dev/pts/7 (deleted)".
bool holds(const QStringList& targets, const QString& terminal) {
    return std::any_of(targets.begin(), targets.end(), [&terminal](const QString& target) {
        // Exact, or followed by a space as in "/dev/pts/7 (deleted)", so "/dev/pts/7" never
        // matches "/dev/pts/70".
        return target == terminal || target.startsWith(terminal + QLatin1Char(' '));
    });
}

QStringList extraDescriptors(QStringList now, const QStringList& start) {
    // Takes away one occurrence for each start entry, so repeats count: now [pipe, pipe,
    // /dev/pts/4] less start [pipe] leaves [pipe, /dev/pts/4].
    for (const auto& target : start)
        now.removeOne(target);
    return now;
}

EnduranceResult runEndurance(int slotCount, int total, QRandomGenerator& random, QTextStream& out) {
    // Rounds of up to one device a slot, each round waiting for every bay to be idle and every
    // unplug check to have run; after each round the descriptors are counted with every slot
    // empty, and every 50 devices the memory is taken.
    EnduranceResult result;
    result.slotCount = slotCount;
    const QString file = sourcePath("examples/pellix-1.2.4.hex");
    StationProcess station(file);
    if (!station.ready()) {
        result.problem = QStringLiteral("the station did not start");
        return result;
    }
    const qint64 pid = station.pid();
    // Descriptor targets are absolute paths, so the logs folder is compared as one too.
    const QString logs = QFileInfo(station.logs).absoluteFilePath();
    // The tool at rest, before the first device.
    pause(500);
    result.startTargets = descriptors(pid);
    result.startDescriptors = static_cast<int>(result.startTargets.size());
    const int startBase = baseDescriptors(result.startTargets, logs);
    result.startRssKiB = residentKiB(pid);
    const double begun = nowMs();

    std::vector<std::unique_ptr<Bay>> bays;
    // The context of the unplug checks' timers: it is destroyed on return, before the locals the
    // checks refer to, so no check runs after they are gone.
    QObject checks;
    // Checks scheduled but not yet run; a round is over only at zero.
    int pendingChecks = 0;
    for (int i = 0; i < slotCount; ++i) {
        bays.push_back(std::make_unique<Bay>(station, QStringLiteral("bay%1").arg(i + 1),
                                             Bay::Plan{SimProduct::Pellix, file, 0, 1000}, random));
        // Within a round a slot takes one device, so neither its lock file nor its
        // terminal is anyone else's until the round ends, and the round waits for this.
        bays.back()->onLeft = [&](const QString& slot, const QString& terminal) {
            // Counted at once, so the round cannot end before this check has run.
            ++pendingChecks;
            // Slot and terminal are copied into the timer's function; half a second after the port
            // left the station's list.
            QTimer::singleShot(500, &checks, [&, slot, terminal] {
                --pendingChecks;
                ++result.unplugsChecked;
                const auto now = descriptors(pid);
                // Either the unplugged port's terminal or its lock file still open counts as held.
                if (holds(now, terminal) || holdsLock(now, slot)) {
                    ++result.portsHeld;
                    if (result.heldExample.isEmpty())
                        result.heldExample = extraDescriptors(now, result.startTargets);
                }
                // Only descriptors of no port are compared here, since other slots may still have
                // theirs open.
                const int drift = baseDescriptors(now, logs) - startBase;
                if (drift > result.worstUnplugDrift) {
                    result.worstUnplugDrift = drift;
                    result.worstUnplugExtra = extraDescriptors(now, result.startTargets);
                }
            });
        };
    }
    BayDriver driver(bays);

    int done = 0;
    while (done < total) {
        // Rounds of up to one device a slot, cut so that every 50th device ends a round.
        const int round = std::min({slotCount, 50 - done % 50, total - done});
        // Only the first bays of the vector are armed in a short round; the rest stay idle.
        for (int i = 0; i < round; ++i)
            bays.at(static_cast<std::size_t>(i))->arm(random.bounded(0, 500));
        const auto roundOver = [&] {
            return pendingChecks == 0 &&
                   std::all_of(bays.begin(), bays.end(), [](const auto& bay) { return bay->idle(); });
        };
        if (!waitUntil(roundOver, 120000)) {
            result.problem = QStringLiteral("a round did not end in two minutes after %1 devices").arg(done);
            break;
        }
        // A failed bay ends the run with its problem.
        if (!bayProblems(bays).isEmpty()) {
            result.problem = bayProblems(bays);
            break;
        }
        done += round;
        ++result.rounds;
        // Every slot is empty: the count back to the start (given a moment for a read
        // of the port list that may be under way).
        waitUntil([&] { return descriptors(pid).size() <= result.startDescriptors; }, 1000);
        const auto now = descriptors(pid);
        const int drift = static_cast<int>(now.size()) - result.startDescriptors;
        // The extras are also kept for the first non-zero drift, a negative one included, so a
        // change is shown even when it never went above the start.
        if (drift > result.worstEmptyDrift || (drift != 0 && result.worstEmptyExtra.isEmpty())) {
            result.worstEmptyDrift = std::max(result.worstEmptyDrift, drift);
            result.worstEmptyExtra = extraDescriptors(now, result.startTargets);
        }
        // E.g. a total of 120 gives points at 50, 100 and 120.
        if (done % 50 == 0 || done == total) {
            result.curve.push_back(
                {done, residentKiB(pid), static_cast<int>(now.size()), (nowMs() - begun) / 1000.0});
            out << "  endurance: " << done << " devices, " << mib(result.curve.back().rssKiB) << ", "
                << now.size() << " descriptors\n";
            out.flush();
        }
    }
    result.wallS = (nowMs() - begun) / 1000.0;
    // The station's CPU since it started, not a difference.
    result.cpuS = cpuSeconds(pid);
    const auto plugs = allPlugs(bays);
    result.devices = static_cast<int>(plugs.size());
    for (const auto& plug : plugs) {
        result.exact += plug.exact ? 1 : 0;
        result.updated += plug.result == QLatin1String("finished") ? 1 : 0;
    }
    // Stopped after the plugs are collected; the record is read only once the station has ended.
    const int status = station.stop();

    // One record line per device, each a whole JSON object telling an update.
    QFile record(station.record);
    if (record.open(QIODevice::ReadOnly)) {
        for (const auto& line : record.readAll().split('\n')) {
            // The split leaves an empty piece after the final newline, which is not a line.
            if (line.isEmpty())
                continue;
            ++result.recordLines;
            const auto document = QJsonDocument::fromJson(line);
            if (!document.isObject())
                continue;
            ++result.recordParsed;
            const auto object = document.object();
            // An update to v1.2.4 on one of this bench's bays; all three must hold.
            if (object.value(QStringLiteral("result")).toString() == QLatin1String("updated") &&
                object.value(QStringLiteral("after")).toString() == QLatin1String("v1.2.4") &&
                object.value(QStringLiteral("port")).toString().startsWith(QLatin1String("bay")))
                ++result.recordUpdated;
            // A line without a "log" field gives an empty path, which is not counted.
            if (QFileInfo::exists(object.value(QStringLiteral("log")).toString()))
                ++result.recordedLogsPresent;
        }
    }
    // Files at the top of the logs folder only.
    result.logsKept = static_cast<int>(QDir(station.logs).entryList(QDir::Files).size());

    // A problem from the rounds is kept before the exit status, and that before bad output lines.
    if (result.problem.isEmpty() && status != 0)
        result.problem = QStringLiteral("the station ended with %1").arg(status);
    if (result.problem.isEmpty() && station.badLines() > 0)
        result.problem = QStringLiteral("%1 output lines were not JSON").arg(station.badLines());
    result.ok = result.problem.isEmpty();
    return result;
}

QString yesNo(bool met) {
    // The bold "no" stands out in the Markdown table.
    return met ? QStringLiteral("yes") : QStringLiteral("**no**");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Started first, before any bench takes a stamp.
    g_clock.start();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times tarnwick-cli station on simulated devices plugged in and pulled out: its idle cost, its "
        "reaction (with and without notifications), 16 and 64 paced updates at once, and a long run."));
    parser.addHelpOption();
    const QCommandLineOption benchesOption(
        QStringLiteral("only"),
        QStringLiteral("The benches to run, comma-separated: idle, reaction, "
                       "safetynet, scale, endurance."),
        QStringLiteral("LIST"), QStringLiteral("idle,reaction,safetynet,scale,endurance"));
    const QCommandLineOption plugsOption(QStringLiteral("plugs"), QStringLiteral("Plugs for the reaction."),
                                         QStringLiteral("N"), QStringLiteral("60"));
    const QCommandLineOption slotsOption(QStringLiteral("slots"), QStringLiteral("Slots for the reaction."),
                                         QStringLiteral("N"), QStringLiteral("6"));
    const QCommandLineOption devicesOption(
        QStringLiteral("devices"), QStringLiteral("Paced devices at once for the scale, comma-separated."),
        QStringLiteral("LIST"), QStringLiteral("16,64"));
    const QCommandLineOption deviceThreadsOption(
        QStringLiteral("device-threads"),
        QStringLiteral("Threads the scale's simulated devices are spread over (1: all on the main thread)."),
        QStringLiteral("N"), QStringLiteral("4"));
    const QCommandLineOption idleOption(QStringLiteral("idle-seconds"),
                                        QStringLiteral("How long each idle state is measured."),
                                        QStringLiteral("S"), QStringLiteral("30"));
    const QCommandLineOption repeatOption(QStringLiteral("repeat"),
                                          QStringLiteral("Runs of each scale size (median)."),
                                          QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption enduranceOption(QStringLiteral("endurance"),
                                             QStringLiteral("Devices through the long run."),
                                             QStringLiteral("N"), QStringLiteral("500"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Seed of the random waits."),
                                        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption databaseOption(
        QStringLiteral("database"),
        QStringLiteral("The scale's stations forward to this database (one that is down: the outbox fills)."),
        QStringLiteral("URL"));
    parser.addOptions({benchesOption, plugsOption, slotsOption, devicesOption, deviceThreadsOption,
                       repeatOption, enduranceOption, seedOption, idleOption, databaseOption});
    parser.process(app);
    // Only names listed here run; a name with a typo runs nothing and gives no error.
    const auto benches = parser.value(benchesOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // One generator across all benches in their fixed order, so a bench's random waits depend on
    // the seed and on which benches ran before it.
    QRandomGenerator random(parser.value(seedOption).toUInt());
    // At least one thread, whatever is given.
    const int scaleThreads = std::max(1, parser.value(deviceThreadsOption).toInt());
    // The database option is passed to the scale's stations only.
    const QStringList scaleExtra =
        parser.isSet(databaseOption) ? QStringList{QStringLiteral("--database"), parser.value(databaseOption)}
                                     : QStringList();

    QTextStream out(stdout);
    out << "tarnwick-cli station, load average at the start: " << loadAverage() << '\n';
    out.flush();
    int status = 0;
    QStringList summary;
    QStringList tables;

    if (benches.contains(QLatin1String("idle"))) {
        // Always 16 slots; at least 5 s for each state.
        const auto idle = runIdle(16, std::max(5, parser.value(idleOption).toInt()), out);
        if (!idle.ok)
            status = 1;
        QString text;
        QTextStream table(&text);
        table << "Idle, one station process with 16 slots; load " << loadAverage() << "\n\n";
        MarkdownTable idleTable({QStringLiteral("State"), QStringLiteral("Tool's CPU"),
                                 QStringLiteral("Wall time"), QStringLiteral("Share of a core"),
                                 QStringLiteral("Goal"), QStringLiteral("Met")});
        // Only the first row, nothing plugged in, has a goal.
        for (std::size_t i = 0; i < idle.rows.size(); ++i) {
            const auto& row = idle.rows.at(i);
            idleTable.addRow({row.what, QStringLiteral("%1 s").arg(row.cpuS, 0, 'f', 2),
                              QStringLiteral("%1 s").arg(row.wallS, 0, 'f', 0),
                              QStringLiteral("%1 %").arg(row.percent(), 0, 'f', 2),
                              i == 0 ? QStringLiteral("at most 0.2 %") : QStringLiteral("-"),
                              i == 0 ? yesNo(row.percent() <= 0.2) : QStringLiteral("-")});
        }
        idleTable.print(table);
        if (!idle.ok)
            table << "\nPROBLEM: " << idle.problem << '\n';
        table.flush();
        tables << text;
        // The summary line is the nothing-plugged-in row alone.
        if (!idle.rows.empty())
            summary << QStringLiteral("SUMMARY\ttarnwick-cli station, idle with 16 slots and nothing plugged "
                                      "in\t%1 % of a core\tat most 0.2 %")
                           .arg(idle.rows.front().percent(), 0, 'f', 2);
    }

    if (benches.contains(QLatin1String("reaction"))) {
        const int total = std::max(1, parser.value(plugsOption).toInt());
        // At least one slot and no more than the plugs.
        const int slotCount = std::min(total, std::max(1, parser.value(slotsOption).toInt()));
        const auto reaction = runReaction(slotCount, total, random, out);
        std::vector<double> identify;
        std::vector<double> removal;
        QMap<QString, int> reasons;
        for (const auto& plug : reaction.plugs) {
            // Every plug here was stamped: a bay leaves Identifying only once it has a first byte,
            // and records a plug only after its first "removed", so neither value is -1.
            identify.push_back(plug.firstByteMs - SettleMs);
            removal.push_back(plug.removedMs);
            // QMap keeps the reasons ordered by their text in the report.
            ++reasons[plug.removedWhy];
        }
        const double identify95 = percentile(identify, 0.95);
        const double removal95 = percentile(removal, 0.95);
        // An empty list is not a met goal, even though its percentile reads 0.
        const bool identifyMet = !identify.empty() && identify95 <= 50;
        const bool removalMet = !removal.empty() && removal95 <= 100;
        // Any plug whose flash was not exact fails the run as well.
        if (!reaction.ok || reaction.exact != static_cast<int>(reaction.plugs.size()))
            status = 1;
        QString text;
        QTextStream table(&text);
        table << "Reaction, " << reaction.plugs.size() << " plugs of unpaced Handhelds on " << slotCount
              << " slots, each written, left 0-3.5 s, then pulled; load " << loadAverage() << "\n\n";
        MarkdownTable reactionTable({QStringLiteral("Measure"), QStringLiteral("Plugs"),
                                     QStringLiteral("Median"), QStringLiteral("95th percentile"),
                                     QStringLiteral("Worst"), QStringLiteral("Goal"), QStringLiteral("Met")});
        reactionTable.addRow({QStringLiteral("Port appearing to the first byte written, less the 1 s settle"),
                              QString::number(identify.size()), ms(percentile(identify, 0.5)), ms(identify95),
                              ms(percentile(identify, 1.0)), QStringLiteral("95 % within 50 ms"),
                              yesNo(identifyMet)});
        reactionTable.addRow({QStringLiteral("Port leaving to its `removed` event"),
                              QString::number(removal.size()), ms(percentile(removal, 0.5)), ms(removal95),
                              ms(percentile(removal, 1.0)), QStringLiteral("95 % within 100 ms"),
                              yesNo(removalMet)});
        reactionTable.print(table);
        table << "\nFirst byte the identify query \"H\": " << reaction.firstByteWasIdentify << " of "
              << reaction.plugs.size() << "; flash exact: " << reaction.exact << " of "
              << reaction.plugs.size() << "; first `removed` reason:";
        for (auto it = reasons.cbegin(); it != reasons.cend(); ++it)
            table << " \"" << it.key() << "\" " << it.value() << ';';
        if (!reaction.ok)
            table << "\nPROBLEM: " << reaction.problem;
        table << '\n';
        table.flush();
        tables << text;
        summary << QStringLiteral("SUMMARY\ttarnwick-cli station: plug to first byte, less the settle (%1 "
                                  "plugs)\tmedian %2, 95th percentile %3\t95 % within 50 ms")
                       .arg(identify.size())
                       .arg(ms(percentile(identify, 0.5)), ms(identify95));
        summary << QStringLiteral("SUMMARY\ttarnwick-cli station: unplug to `removed`\tmedian %1, 95th "
                                  "percentile %2, worst %3\t95 % within 100 ms")
                       .arg(ms(percentile(removal, 0.5)), ms(removal95), ms(percentile(removal, 1.0)));
    }

    if (benches.contains(QLatin1String("safetynet"))) {
        // A fifth of the reaction's plugs, at least 4: 60 gives 12, on at most 4 slots.
        const int total = std::max(4, parser.value(plugsOption).toInt() / 5);
        const int slotCount = std::min(total, 4);
        const auto net = runReaction(slotCount, total, random, out,
                                     {{QStringLiteral("TARNWICK_NO_PORT_WATCH"), QStringLiteral("1")}});
        std::vector<double> identify;
        std::vector<double> removal;
        for (const auto& plug : net.plugs) {
            identify.push_back(plug.firstByteMs - SettleMs);
            removal.push_back(plug.removedMs);
        }
        // Every plug found, made and written exact.
        const bool every = net.ok && static_cast<int>(net.plugs.size()) == total && net.exact == total;
        const double worst = percentile(identify, 1.0);
        if (!every)
            status = 1;
        QString text;
        QTextStream table(&text);
        table << "Safety net, " << net.plugs.size() << " plugs of unpaced Handhelds on " << slotCount
              << " slots with every notification ignored (TARNWICK_NO_PORT_WATCH=1): the full read every "
              << RescanMs / 1000 << " s alone; load " << loadAverage() << "\n\n";
        MarkdownTable netTable({QStringLiteral("Measure"), QStringLiteral("Plugs"), QStringLiteral("Median"),
                                QStringLiteral("95th percentile"), QStringLiteral("Worst"),
                                QStringLiteral("Goal"), QStringLiteral("Met")});
        netTable.addRow({QStringLiteral("Port appearing to the first byte written, less the 1 s settle"),
                         QString::number(identify.size()), ms(percentile(identify, 0.5)),
                         ms(percentile(identify, 0.95)), ms(worst),
                         QStringLiteral("every port, within the read period"),
                         yesNo(every && worst <= RescanMs + 200)});
        netTable.addRow({QStringLiteral("Port leaving to its `removed` event"),
                         QString::number(removal.size()), ms(percentile(removal, 0.5)),
                         ms(percentile(removal, 0.95)), ms(percentile(removal, 1.0)), QStringLiteral("-"),
                         QStringLiteral("-")});
        netTable.print(table);
        table << "\nFlash exact: " << net.exact << " of " << total << '\n';
        if (!net.ok)
            table << "PROBLEM: " << net.problem << '\n';
        table.flush();
        tables << text;
        summary << QStringLiteral(
                       "SUMMARY\ttarnwick-cli station, notifications ignored (the full read alone)\t%1 "
                       "of %2 plugs found and written exact; plug to first byte, less the settle, "
                       "worst %3\tevery port")
                       .arg(net.exact)
                       .arg(total)
                       .arg(ms(worst));
    }

    if (benches.contains(QLatin1String("scale"))) {
        std::vector<int> sizes;
        for (const auto& size : parser.value(devicesOption).split(QLatin1Char(','), Qt::SkipEmptyParts))
            sizes.push_back(std::max(2, size.toInt()));
        const int repeat = std::max(1, parser.value(repeatOption).toInt());
        std::vector<ScaleRun> ones;
        std::vector<std::vector<ScaleRun>> manys(sizes.size());
        // Each repeat runs one device, then every size in turn.
        for (int i = 0; i < repeat; ++i) {
            ones.push_back(runScale(1, scaleThreads, scaleExtra));
            out << "  scale: 1 device, last finished " << ones.back().lastFinishedS << " s; load "
                << loadAverage() << '\n';
            out.flush();
            for (std::size_t k = 0; k < sizes.size(); ++k) {
                manys[k].push_back(runScale(sizes[k], scaleThreads, scaleExtra));
                out << "  scale: " << sizes[k] << " devices, last finished " << manys[k].back().lastFinishedS
                    << " s; load " << loadAverage() << '\n';
                out.flush();
            }
        }
        // The first entry of runs is always the single device.
        const ScaleRun one = medianRun(ones);
        std::vector<ScaleRun> runs{one};
        for (const auto& many : manys)
            runs.push_back(medianRun(many));
        for (const auto& run : runs) {
            // A run fails the status when it failed or any of its flashes was not exact.
            if (!run.ok || run.exact != run.devices)
                status = 1;
        }
        QString text;
        QTextStream table(&text);
        table << "Scale, paced Handhelds (38400 bit/s) written with handheld-max.hex, plugged at once; "
              << repeat << (repeat == 1 ? " run" : " runs (median)") << "; the devices on " << scaleThreads
              << (scaleThreads == 1 ? " thread" : " threads") << "; load " << loadAverage()
              << (scaleExtra.isEmpty() ? "" : "; forwarding to a database that is down") << "\n\n";
        MarkdownTable scaleTable({QStringLiteral("Devices"), QStringLiteral("Plug to the last `finished`"),
                                  QStringLiteral("Against one"),
                                  QStringLiteral("Slowest attempt (tool's time)"),
                                  QStringLiteral("Wire time"), QStringLiteral("Tool's CPU"),
                                  QStringLiteral("CPU per device"), QStringLiteral("Bench's CPU"),
                                  QStringLiteral("Replies late, mean / worst"), QStringLiteral("Flash")});
        for (const auto& run : runs) {
            scaleTable.addRow(
                {QString::number(run.devices), QStringLiteral("%1 s").arg(run.lastFinishedS, 0, 'f', 2),
                 QStringLiteral("%1 ×").arg(one.lastFinishedS > 0 ? run.lastFinishedS / one.lastFinishedS : 0,
                                            0, 'f', 3),
                 QStringLiteral("%1 s").arg(run.slowestAttemptS, 0, 'f', 2),
                 QStringLiteral("%1 s").arg(run.wireS, 0, 'f', 2),
                 QStringLiteral("%1 s").arg(run.cpuS, 0, 'f', 2),
                 QStringLiteral("%1 s").arg(run.devices > 0 ? run.cpuS / run.devices : 0, 0, 'f', 3),
                 QStringLiteral("%1 s").arg(run.benchCpuS, 0, 'f', 2),
                 QStringLiteral("%1 / %2 ms")
                     .arg(run.replyLateMeanMs, 0, 'f', 2)
                     .arg(run.replyLateWorstMs, 0, 'f', 1),
                 !run.ok ? QStringLiteral("FAILED: ") + run.problem
                         : QStringLiteral("%1 of %2 exact").arg(run.exact).arg(run.devices)});
        }
        scaleTable.print(table);
        // One device alone: where its time goes.
        const double floorS = one.wireS + (FixedWaitsMs + SettleMs) / 1000.0;
        const double over = floorS > 0 ? 100.0 * (one.lastFinishedS - floorS) / floorS : 0;
        table << "\nOne device, plug to PASS: " << QString::number(one.lastFinishedS, 'f', 2) << " s against "
              << QString::number(floorS, 'f', 2) << " s of wire time (" << QString::number(one.wireS, 'f', 2)
              << " s), the protocol's fixed waits (" << QString::number(FixedWaitsMs / 1000.0, 'f', 2)
              << " s) and the settle (" << QString::number(SettleMs / 1000.0, 'f', 2)
              << " s): " << (over >= 0 ? "+" : "") << QString::number(over, 'f', 1)
              << " % (goal: within 3 %; " << yesNo(std::abs(over) <= 3) << ")\n";
        table.flush();
        tables << text;
        summary << QStringLiteral(
                       "SUMMARY\ttarnwick-cli station, one paced Handheld: plug to PASS\t%1 s for %2 s "
                       "of wire time, fixed waits and settle (%3%4 %)\twithin 3 %")
                       .arg(one.lastFinishedS, 0, 'f', 2)
                       .arg(floorS, 0, 'f', 2)
                       .arg(over >= 0 ? QStringLiteral("+") : QString())
                       .arg(over, 0, 'f', 1);
        // From the second entry, skipping the single device.
        for (std::size_t k = 1; k < runs.size(); ++k) {
            const auto& many = runs[k];
            summary << QStringLiteral(
                           "SUMMARY\ttarnwick-cli station, %1 paced Handhelds plugged at once\t%2 s to "
                           "the last, %3 × one device; CPU %4 s a device\tat most 1.05 ×")
                           .arg(many.devices)
                           .arg(many.lastFinishedS, 0, 'f', 2)
                           .arg(one.lastFinishedS > 0 ? many.lastFinishedS / one.lastFinishedS : 0, 0, 'f', 3)
                           .arg(many.devices > 0 ? many.cpuS / many.devices : 0, 0, 'f', 3);
        }
    }

    if (benches.contains(QLatin1String("endurance"))) {
        // At least 50, on 8 slots.
        const int total = std::max(50, parser.value(enduranceOption).toInt());
        const auto run = runEndurance(8, total, random, out);
        if (!run.ok || run.exact != run.devices || run.recordUpdated != run.devices)
            status = 1;
        // Rounds are cut at every 50th device, so the first point of the curve is at exactly 50
        // devices; an empty curve gives 0 and so no growth.
        const qint64 at50 = run.curve.empty() ? 0 : run.curve.front().rssKiB;
        const qint64 last = run.curve.empty() ? 0 : run.curve.back().rssKiB;
        // E.g. 40.00 MiB at the 50th and 41.00 MiB at the last gives 2.5 %.
        const double growth =
            at50 > 0 ? 100.0 * static_cast<double>(last - at50) / static_cast<double>(at50) : 0;
        QString text;
        QTextStream table(&text);
        table << "Endurance, one station process, " << run.devices << " unpaced Pellixes written with "
              << "pellix-1.2.4.hex on " << run.slotCount << " slots in " << run.rounds << " rounds, "
              << QString::number(run.wallS, 'f', 0) << " s, tool's CPU " << QString::number(run.cpuS, 'f', 1)
              << " s; load " << loadAverage() << "\n\n";
        MarkdownTable curve({QStringLiteral("Devices"), QStringLiteral("Resident memory"),
                             QStringLiteral("Against the 50th"),
                             QStringLiteral("Descriptors, all slots empty"), QStringLiteral("Time")});
        // The start, before the first device, as the table's first row.
        curve.addRow({QStringLiteral("0 (start)"), mib(run.startRssKiB), QStringLiteral("-"),
                      QString::number(run.startDescriptors), QStringLiteral("0 s")});
        for (const auto& point : run.curve)
            curve.addRow(
                {QString::number(point.devices), mib(point.rssKiB),
                 QStringLiteral("%1 %").arg(at50 > 0 ? 100.0 * static_cast<double>(point.rssKiB - at50) /
                                                           static_cast<double>(at50)
                                                     : 0,
                                            0, 'f', 1),
                 QString::number(point.descriptors), QStringLiteral("%1 s").arg(point.atS, 0, 'f', 0)});
        curve.print(table);
        table << '\n';
        MarkdownTable checks({QStringLiteral("Check"), QStringLiteral("Result"), QStringLiteral("Goal"),
                              QStringLiteral("Met")});
        checks.addRow({QStringLiteral("Resident memory after the last device against the 50th"),
                       QStringLiteral("%1 → %2 (%3 %)").arg(mib(at50), mib(last)).arg(growth, 0, 'f', 1),
                       QStringLiteral("within 5 %"), yesNo(at50 > 0 && std::abs(growth) <= 5)});
        checks.addRow(
            {QStringLiteral("Descriptors with every slot empty, after each of %1 rounds").arg(run.rounds),
             QStringLiteral("start %1, worst drift %2%3")
                 .arg(run.startDescriptors)
                 .arg(run.worstEmptyDrift > 0 ? QStringLiteral("+") : QString())
                 .arg(run.worstEmptyDrift),
             QStringLiteral("back to the start"), yesNo(run.worstEmptyDrift == 0)});
        checks.addRow(
            {QStringLiteral("0.5 s after each of %1 unplugs: the port's terminal or lock file still open")
                 .arg(run.unplugsChecked),
             QString::number(run.portsHeld), QStringLiteral("0"), yesNo(run.portsHeld == 0)});
        checks.addRow(
            {QStringLiteral("0.5 s after each unplug, other slots busy: descriptors of no open port "
                            "against the start"),
             QStringLiteral("worst drift %1").arg(run.worstUnplugDrift), QStringLiteral("0"),
             yesNo(run.worstUnplugDrift == 0)});
        checks.addRow({QStringLiteral("Flash exact"),
                       QStringLiteral("%1 of %2").arg(run.exact).arg(run.devices), QStringLiteral("all"),
                       yesNo(run.exact == run.devices)});
        checks.addRow({QStringLiteral("Record lines parsed, each an update to v1.2.4"),
                       QStringLiteral("%1 lines, %2 parsed, %3 updates")
                           .arg(run.recordLines)
                           .arg(run.recordParsed)
                           .arg(run.recordUpdated),
                       QStringLiteral("one per device"),
                       yesNo(run.recordLines == run.devices && run.recordUpdated == run.devices)});
        checks.addRow({QStringLiteral("Run logs kept at the end (rotation)"),
                       QStringLiteral("%1; %2 of the recorded logs still there")
                           .arg(run.logsKept)
                           .arg(run.recordedLogsPresent),
                       // The folder's 2,000 run logs at most; the successful runs' newest 200 at least.
                       QStringLiteral("at most 2,000; 200 recorded"),
                       yesNo(run.logsKept <= 2000 && run.recordedLogsPresent >= std::min(200, run.devices))});
        checks.print(table);
        if (!run.heldExample.isEmpty())
            table << "\nDescriptors beyond the start when a port was still held: "
                  << run.heldExample.join(QStringLiteral(", ")) << '\n';
        if (!run.worstUnplugExtra.isEmpty())
            table << "\nDescriptors beyond the start at the worst unplug: "
                  << run.worstUnplugExtra.join(QStringLiteral(", ")) << '\n';
        if (!run.worstEmptyExtra.isEmpty())
            table << "\nExtra descriptors at the worst drift: "
                  << run.worstEmptyExtra.join(QStringLiteral(", ")) << '\n';
        if (!run.ok)
            table << "\nPROBLEM: " << run.problem << '\n';
        table.flush();
        tables << text;
        summary << QStringLiteral(
                       "SUMMARY\ttarnwick-cli station, %1 devices through one process\tresident "
                       "memory %2 after the 50th, %3 after the last (%4 %); descriptors with every "
                       "slot empty: worst drift %5; ports still held after an unplug: %6\twithin "
                       "5 %; back to the start")
                       .arg(run.devices)
                       .arg(mib(at50), mib(last))
                       .arg(growth, 0, 'f', 1)
                       .arg(run.worstEmptyDrift)
                       .arg(run.portsHeld);
    }

    // The progress lines are already out; then every bench's table, then the tab-separated SUMMARY
    // lines.
    out << '\n' << tables.join(QLatin1Char('\n')) << '\n' << summary.join(QLatin1Char('\n')) << '\n';
    // 1 when any bench missed a check that fails the run, else 0.
    return status;
}
