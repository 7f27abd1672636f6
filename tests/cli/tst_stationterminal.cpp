// tarnwick-cli station as the operator sees it: the real binary in a tmux pane of a
// given width, simulated devices plugged into a watched folder, and the pane read
// back as the terminal emulator renders it (capture-pane), so that what is checked
// is the screen itself: lines that fit, notices that stay, verdicts that are kept,
// recovery commands in view. tmux rather than a screen model of our own: it is a
// real, widely used terminal emulator, so a wrapped line, a scroll or a cursor
// movement that goes astray shows exactly as an operator would see it. Also here:
// a terminal that closes mid-write, and a record that cannot be written.
#include "stationrig.h"
#include "support/runlogreader.h"
#include "terminaltext.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using K = SimFault::Kind;

QString quoted(const QString& word) {
    QString text = word;
    text.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// The first of the lines from `from` on that the pattern matches a part of; -1 when none does.
int find(const QStringList& lines, const QString& pattern, int from = 0) {
    const QRegularExpression re(pattern);
    for (int i = std::max(from, 0); i < lines.size(); ++i) {
        if (re.match(lines.at(i)).hasMatch())
            return i;
    }
    return -1;
}

// A station in a detached tmux session on a server of its own, working in a folder
// that holds the firmware file (so that the recovery commands name it briefly, as
// on a bench run from the firmware's folder), the watched ports, the record and the logs.
class PaneStation {
public:
    PaneStation(int columns, const QStringList& extra = {}, const QString& recordPath = {})
        : columns(columns) {
        static int serial = 0;
        socket = QStringLiteral("tarnwick-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial);
        ports = folder.filePath(QStringLiteral("ports"));
        QDir().mkpath(ports);
        record = recordPath.isEmpty() ? folder.filePath(QStringLiteral("record.jsonl")) : recordPath;
        QFile::copy(handheldFile(), folder.filePath(file));
        config = folder.filePath(QStringLiteral("tmux.conf"));
        QFile conf(config);
        if (conf.open(QIODevice::WriteOnly))
            conf.write("set -g remain-on-exit on\nset -g status off\nset -g history-limit 5000\n");
        conf.close();
        env = CliRig::environment();
        env.insert(QStringLiteral("TARNWICK_EXTRA_PORTS"), ports);
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.remove(QStringLiteral("TMUX"));
        // The server's socket in the case's folder, which goes with it.
        env.insert(QStringLiteral("TMUX_TMPDIR"), folder.path());
        QStringList command{quoted(QStringLiteral(TARNWICK_CLI)),
                            QStringLiteral("station"),
                            file,
                            QStringLiteral("--port"),
                            quoted(ports + QStringLiteral("/*")),
                            QStringLiteral("--record"),
                            quoted(record),
                            QStringLiteral("--log-dir"),
                            QStringLiteral("logs")};
        for (const auto& word : extra)
            command.append(quoted(word));
        started =
            !tmux({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-x"),
                   QString::number(columns), QStringLiteral("-y"), QStringLiteral("30"), QStringLiteral("-s"),
                   QStringLiteral("t"), QStringLiteral("-c"), folder.path(),
                   // The shell outlives a Ctrl+C (its trap), to note the tool's exit status:
                   // tmux may keep a dead pane's status to itself until it reaps the tool.
                   QStringLiteral("trap : INT; ") + command.join(QLatin1Char(' ')) +
                       QStringLiteral("; echo $? > ") + quoted(folder.filePath(QStringLiteral("status")))})
                 .isNull();
    }
    ~PaneStation() { tmux({QStringLiteral("kill-server")}); }

    // The tmux client's output; a null array when it failed. The event loop turns
    // meanwhile: the simulated devices live on it.
    QByteArray tmux(const QStringList& args) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("tmux"), QStringList{QStringLiteral("-u"), QStringLiteral("-L"), socket,
                                                          QStringLiteral("-f"), config} +
                                                  args);
        if (!process.waitForStarted(5000) ||
            !QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        const auto out = process.readAllStandardOutput();
        if (process.exitCode() != 0)
            return {};
        return out.isNull() ? QByteArray("") : out;
    }

    // What the pane shows, or with its history everything it has shown; a line the
    // terminal wrapped comes back joined, as one line wider than the pane.
    QStringList screen(bool withHistory = false) {
        QStringList args{QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-J"),
                         QStringLiteral("-t"), QStringLiteral("t")};
        if (withHistory)
            args << QStringLiteral("-S") << QStringLiteral("-");
        auto lines = QString::fromUtf8(tmux(args)).split(QLatin1Char('\n'));
        while (!lines.isEmpty() && lines.constLast().trimmed().isEmpty())
            lines.removeLast();
        return lines;
    }
    QString shown() { return screen().join(QLatin1Char('\n')); }
    // The index of the first line matching, -1 when none does.
    int lineOf(const QString& pattern) { return find(screen(), pattern); }
    bool waitForLine(const QString& pattern, int timeoutMs = 30000) {
        return QTest::qWaitFor([&] { return lineOf(pattern) >= 0; }, timeoutMs);
    }

    QString pane(const QString& format) {
        return QString::fromUtf8(tmux({QStringLiteral("display-message"), QStringLiteral("-p"),
                                       QStringLiteral("-t"), QStringLiteral("t"), format}))
            .trimmed();
    }
    void keys(const QString& key) {
        tmux({QStringLiteral("send-keys"), QStringLiteral("-t"), QStringLiteral("t"), key});
    }
    // The tool's exit status once it has ended (128 + N after signal N); -1 when it
    // has not ended within the time.
    int finish(int timeoutMs = 60000) {
        QFile status(folder.filePath(QStringLiteral("status")));
        if (!QTest::qWaitFor([&] { return status.exists() && status.size() > 0; }, timeoutMs))
            return -1;
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        bool number = false;
        const int code = status.readAll().trimmed().toInt(&number);
        return number ? code : -1;
    }

    void plug(const QString& slot, const SimulatedDevice& device) {
        const auto path = QDir(ports).filePath(slot);
        QFile::remove(path);
        QFile::link(device.portName(), path);
    }
    void unplug(const QString& slot) { QFile::remove(QDir(ports).filePath(slot)); }
    QList<QJsonObject> records() const {
        QFile in(record);
        if (!in.open(QIODevice::ReadOnly))
            return {};
        return CliRig::jsonLines(in.readAll());
    }

    const int columns;
    const QString file = QStringLiteral("handheld-1.2.4.hex");
    QTemporaryDir folder;
    QString socket;
    QString config;
    QString ports;
    QString record;
    QProcessEnvironment env;
    bool started = false;
};

// The line of a slot, as the screen shows it: name, model, then what it says.
QString slotLine(const QString& slot, const QString& what) {
    return QStringLiteral("^") + QRegularExpression::escape(slot) + QStringLiteral(" +Orvane Handheld +") +
           what;
}

enum class Scene { CtrlCOnce, CtrlCTwice, PulledMidWrite, FromBootloader, RecordFull };
enum class Flash { Written, Untouched, Bootloader };

} // namespace

Q_DECLARE_METATYPE(Scene)

class TestStationTerminal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void fitted_data();
    void fitted();
    void screen_data();
    void screen();
    void hangUpMidWrite();
    void unwritableRecordInJson();
};

void TestStationTerminal::initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty())
        QSKIP("tmux is not installed (scripts/install-deps installs it): the screen cannot be read back");
}

// What a redrawn line may take: cells, not characters.
void TestStationTerminal::fitted_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("cut");
    const QString dots(QChar(0x2026));
    QTest::newRow("fits") << "PASS v1.2.4" << 20 << 11 << "PASS v1.2.4";
    QTest::newRow("exactly") << "PASS v1.2.4" << 11 << 11 << "PASS v1.2.4";
    QTest::newRow("one too many") << "PASS v1.2.4" << 10 << 11 << "PASS v1.2" + dots;
    QTest::newRow("wide characters") << QString::fromUtf8("端口端口") << 5 << 8
                                     << QString::fromUtf8("端口") + dots;
    QTest::newRow("wide character on the edge")
        << QString::fromUtf8("a端口") << 4 << 5 << "a" + QString::fromUtf8("端") + dots;
    QTest::newRow("emoji beyond the BMP")
        << QString::fromUtf8("ok 🔥 x") << 6 << 7 << QString::fromUtf8("ok 🔥") + dots;
    QTest::newRow("combining marks take no cell") << QString::fromUtf8("Ge\u0301ra\u0301t ok") << 7 << 8
                                                  << QString::fromUtf8("Ge\u0301ra\u0301t ") + dots;
    QTest::newRow("a line break becomes a space") << "a\nb" << 10 << 3 << "a b";
    QTest::newRow("no room") << "abc" << 0 << 3 << "";
}

void TestStationTerminal::fitted() {
    QFETCH(QString, text);
    QFETCH(int, columns);
    QFETCH(int, width);
    QFETCH(QString, cut);
    QCOMPARE(terminaltext::width(text), width);
    const auto shown = terminaltext::cut(text, columns);
    QCOMPARE(shown, cut);
    QVERIFY(terminaltext::width(shown) <= std::max(columns, 0));
    // Wrapped, nothing is lost and no row is too wide.
    const auto rows = terminaltext::wrapped(text, std::max(columns, 4), QStringLiteral("  "));
    for (const auto& row : rows) {
        QVERIFY2(terminaltext::width(row) <= std::max(columns, 4), qPrintable(row));
        QVERIFY(row.startsWith(QStringLiteral("  ")));
    }
    QString joined;
    for (const auto& row : rows)
        joined += row.mid(2);
    QString plain = text;
    plain.replace(QLatin1Char('\n'), QLatin1Char(' '));
    plain.remove(QLatin1Char(' '));
    joined.remove(QLatin1Char(' '));
    QCOMPARE(joined, plain);
}

void TestStationTerminal::screen_data() {
    QTest::addColumn<int>("columns");
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<int>("status");
    // What the screen shows at the end, top to bottom: a pattern for each line, in order.
    QTest::addColumn<QStringList>("finalLines");
    QTest::addColumn<QStringList>("absent");

    const QString recoveryOf =
        QStringLiteral("^      tarnwick-cli update handheld-1\\.2\\.4\\.hex --recovery --port %1$");
    const QString totals = QStringLiteral("^updated %1  current 0  failed %2  total %3  since ");
    QTest::newRow("Ctrl+C once, 70 columns")
        << 70 << Scene::CtrlCOnce << 0
        << QStringList{QStringLiteral("^tarnwick-cli: stopping: no new devices; 1 being written will finish"),
                       slotLine(QStringLiteral("done"), QStringLiteral("PASS v1\\.2\\.4$")),
                       slotLine(QStringLiteral("slow"), QStringLiteral("PASS v1\\.2\\.4$")),
                       totals.arg(2).arg(0).arg(2)}
        << QStringList{QStringLiteral("stopped"), QStringLiteral("FAIL")};
    QTest::newRow("Ctrl+C twice, 80 columns")
        << 80 << Scene::CtrlCTwice << 130
        << QStringList{QStringLiteral("^tarnwick-cli: stopping: no new devices; 1 being written will finish"),
                       QStringLiteral("^tarnwick-cli: stopping the devices being written"),
                       slotLine(QStringLiteral("slow"), QStringLiteral("FAIL interrupted$")),
                       QStringLiteral("^    left in its bootloader, "),
                       QStringLiteral("^    bring it back with:$"),
                       recoveryOf.arg(QStringLiteral("slow")),
                       QStringLiteral("^    its log: logs/"),
                       totals.arg(0).arg(1).arg(1)}
        << QStringList{QStringLiteral("stopped")};
    QTest::newRow("pulled mid-write, 70 columns")
        << 70 << Scene::PulledMidWrite << 4
        << QStringList{slotLine(QStringLiteral("s0"), QStringLiteral("PASS v1\\.2\\.4$")),
                       slotLine(QStringLiteral("s1"), QStringLiteral("PASS v1\\.2\\.4$")),
                       totals.arg(2).arg(1).arg(3)}
        << QStringList{QStringLiteral("stopped")};
    QTest::newRow("recovered from its bootloader, 80 columns")
        << 80 << Scene::FromBootloader << 0
        << QStringList{slotLine(QStringLiteral("boot"), QStringLiteral("PASS v1\\.2\\.4$")),
                       totals.arg(1).arg(0).arg(1)}
        << QStringList{QStringLiteral("FAIL")};
    QTest::newRow("record cannot be written, 70 columns")
        << 70 << Scene::RecordFull << 7
        << QStringList{QStringLiteral(
                           "^tarnwick-cli: the record /dev/full could not be written \\(No space left on "
                           "device\\): no new devices; 1 being written will finish"),
                       slotLine(QStringLiteral("slow"), QStringLiteral("PASS v1\\.2\\.4 - NOT RECORDED$")),
                       QStringLiteral("^    not recorded: No space left on device$"),
                       slotLine(QStringLiteral("fast"), QStringLiteral("PASS v1\\.2\\.4 - NOT RECORDED$")),
                       QStringLiteral("^    not recorded: No space left on device$"),
                       totals.arg(2).arg(0).arg(2)}
        << QStringList{QStringLiteral("^late ")};
}

void TestStationTerminal::screen() {
    QFETCH(int, columns);
    QFETCH(Scene, scene);
    QFETCH(int, status);
    QFETCH(QStringList, finalLines);
    QFETCH(QStringList, absent);

    CliRig devices;
    QList<Flash> flash;
    QStringList extra;
    QString recordPath;
    if (scene == Scene::RecordFull)
        recordPath = QStringLiteral("/dev/full");
    PaneStation station(columns, extra, recordPath);
    QVERIFY2(station.started, "tmux did not start the station");
    QVERIFY2(station.waitForLine(QStringLiteral("^updated 0  current 0  failed 0  total 0  since ")),
             qPrintable(station.shown() + station.pane(QStringLiteral("#{pane_dead} #{pane_dead_status}"))));

    switch (scene) {
    case Scene::CtrlCOnce: {
        auto& done = devices.addDevice(SimProduct::Handheld);
        auto& slow = devices.addDevice(SimProduct::Handheld, {}, true);
        flash = {Flash::Written, Flash::Written};
        station.plug(QStringLiteral("done"), done);
        station.plug(QStringLiteral("slow"), slow);
        QVERIFY(
            station.waitForLine(slotLine(QStringLiteral("done"), QStringLiteral("PASS v1\\.2\\.4 - remove "
                                                                                "the device$"))));
        QVERIFY2(station.waitForLine(slotLine(QStringLiteral("slow"), QStringLiteral("\\[#+-+\\] +\\d+ %$"))),
                 qPrintable(station.shown()));
        station.keys(QStringLiteral("C-c"));
        // The notice stays above the slots while they are redrawn under it.
        QVERIFY(station.waitForLine(QStringLiteral("^tarnwick-cli: stopping: no new")));
        QTest::qWait(500);
        QVERIFY2(station.lineOf(QStringLiteral("^tarnwick-cli: stopping: no new")) <
                     station.lineOf(QStringLiteral("^done ")),
                 qPrintable(station.shown()));
        break;
    }
    case Scene::CtrlCTwice: {
        auto& slow = devices.addDevice(SimProduct::Handheld, {}, true);
        flash = {Flash::Bootloader};
        station.plug(QStringLiteral("slow"), slow);
        QVERIFY(station.waitForLine(slotLine(QStringLiteral("slow"), QStringLiteral("\\[#+-+\\]"))));
        station.keys(QStringLiteral("C-c"));
        QVERIFY(station.waitForLine(QStringLiteral("^tarnwick-cli: stopping: no new")));
        station.keys(QStringLiteral("C-c"));
        break;
    }
    case Scene::PulledMidWrite: {
        auto& pulled = devices.addDevice(SimProduct::Handheld, {SimFault(K::Disconnect, 6)});
        auto& other = devices.addDevice(SimProduct::Handheld);
        auto& next = devices.addDevice(SimProduct::Handheld);
        flash = {Flash::Bootloader, Flash::Written, Flash::Written};
        station.plug(QStringLiteral("s0"), pulled);
        QVERIFY(QTest::qWaitFor([&] { return !pulled.isOpen(); }, 30000));
        station.unplug(QStringLiteral("s0"));
        // The slot keeps its line, marked as removed, with where the device was left
        // and what brings it back, while another slot takes a device.
        const QStringList kept{
            slotLine(QStringLiteral("s0"), QStringLiteral("FAIL .* - removed$")),
            QStringLiteral("^    left in its bootloader, "), QStringLiteral("^    bring it back with:$"),
            QStringLiteral("^      tarnwick-cli update handheld-1\\.2\\.4\\.hex --recovery "
                           "--port s0$"),
            QStringLiteral("^    its log: logs/")};
        QVERIFY2(station.waitForLine(kept.first()), qPrintable(station.shown()));
        station.plug(QStringLiteral("s1"), other);
        QVERIFY(station.waitForLine(slotLine(QStringLiteral("s1"), QStringLiteral("PASS v1\\.2\\.4"))));
        QTest::qWait(1000);
        int at = -1;
        for (const auto& pattern : kept) {
            const int line = station.lineOf(pattern);
            QVERIFY2(line > at, qPrintable(pattern + QLatin1Char('\n') + station.shown()));
            at = line;
        }
        QVERIFY(station.lineOf(QStringLiteral("^s1 ")) > at);
        // A device plugged into the port again: the port's old place, above s1.
        station.plug(QStringLiteral("s0"), next);
        QVERIFY(station.waitForLine(slotLine(QStringLiteral("s0"), QStringLiteral("PASS v1\\.2\\.4"))));
        QVERIFY(station.lineOf(QStringLiteral("bring it back")) < 0);
        station.keys(QStringLiteral("C-c"));
        break;
    }
    case Scene::FromBootloader: {
        auto& boot = devices.addDevice(SimProduct::Handheld, {}, true,
                                       SimulatedDevice::bootloaderOnlyFlash(SimProduct::Handheld));
        flash = {Flash::Written};
        station.plug(QStringLiteral("boot"), boot);
        QVERIFY2(station.waitForLine(QStringLiteral("^boot .*recovering from its bootloader$")),
                 qPrintable(station.shown()));
        QVERIFY(
            station.waitForLine(slotLine(QStringLiteral("boot"), QStringLiteral("PASS v1\\.2\\.4")), 60000));
        station.keys(QStringLiteral("C-c"));
        break;
    }
    case Scene::RecordFull: {
        auto& fast = devices.addDevice(SimProduct::Handheld);
        auto& slow = devices.addDevice(SimProduct::Handheld, {}, true);
        auto& late = devices.addDevice(SimProduct::Handheld);
        flash = {Flash::Written, Flash::Written, Flash::Untouched};
        station.plug(QStringLiteral("slow"), slow);
        QVERIFY(station.waitForLine(slotLine(QStringLiteral("slow"), QStringLiteral("\\[#+-+\\]"))));
        station.plug(QStringLiteral("fast"), fast);
        QVERIFY2(station.waitForLine(slotLine(QStringLiteral("fast"), QStringLiteral("PASS v1\\.2\\.4 - NOT "
                                                                                     "RECORDED"))),
                 qPrintable(station.shown()));
        // No new device once the record has failed, while the one being written finishes.
        station.plug(QStringLiteral("late"), late);
        break;
    }
    }

    const int ended = station.finish();
    QVERIFY2(ended == status, qPrintable(QStringLiteral("status %1\n").arg(ended) + station.shown()));
    const auto lines = station.screen();
    const QString text = lines.join(QLatin1Char('\n'));
    int at = -1;
    for (const auto& pattern : finalLines) {
        const int line = find(lines, pattern, at + 1);
        QVERIFY2(line > at, qPrintable(pattern + QStringLiteral("\n---\n") + text));
        at = line;
    }
    for (const auto& pattern : absent)
        QVERIFY2(!text.contains(QRegularExpression(pattern)),
                 qPrintable(pattern + QStringLiteral("\n---\n") + text));
    // Every redrawn line fits: the terminal wrapped none (a wrapped one comes back
    // joined, wider than the pane). The tool's messages on standard error are not
    // redrawn; the terminal may wrap those. No warning of Qt's reaches the operator.
    const auto everything = station.screen(true);
    const QString all = everything.join(QLatin1Char('\n'));
    for (const auto& line : everything) {
        QVERIFY2(!line.contains(QStringLiteral("QIODevice")), qPrintable(all));
        if (!line.startsWith(QStringLiteral("tarnwick-cli:")))
            QVERIFY2(line.toUcs4().size() <= columns, qPrintable(line + QStringLiteral("\n---\n") + all));
    }
    // Redrawn in place, never scrolled: the totals were written once, at the end.
    QVERIFY2(everything.filter(QRegularExpression(QStringLiteral("^updated \\d+  current"))).size() == 1,
             qPrintable(all));

    for (int i = 0; i < static_cast<int>(flash.size()); ++i) {
        switch (flash.at(i)) {
        case Flash::Written:
            QCOMPARE(devices.device(i).flash(), devices.expected(i, station.folder.filePath(station.file)));
            break;
        case Flash::Untouched:
            QCOMPARE(devices.device(i).flash(), devices.initialFlash(i));
            QVERIFY(devices.device(i).received().isEmpty());
            break;
        case Flash::Bootloader:
            QCOMPARE(devices.device(i).mode(), SimulatedDevice::Mode::Bootloader);
            break;
        }
    }
    if (scene == Scene::RecordFull)
        return;
    // How each device was entered is in its record line.
    const auto records = station.records();
    QVERIFY(!records.isEmpty());
    for (const auto& record : records)
        QCOMPARE(record.value(QStringLiteral("entry")).toString(),
                 scene == Scene::FromBootloader ? QStringLiteral("bootloader") : QStringLiteral("restart"));
}

// The terminal closes (the window shut, an SSH connection dropped) while a device is
// being written: the device is finished and recorded, its log closed with its
// outcome, and the tool ends as after a first Ctrl+C, drawing nothing on the dead terminal.
void TestStationTerminal::hangUpMidWrite() {
    CliRig devices;
    // Slow to write its rows, so that the terminal closes well before the end.
    SimOptions options;
    options.product = SimProduct::Handheld;
    options.pace = true;
    options.writeMs = 150;
    auto& slow = devices.addDevice(options);
    QTemporaryDir folder;
    const QString ports = folder.filePath(QStringLiteral("ports"));
    QDir().mkpath(ports);
    const QString record = folder.filePath(QStringLiteral("record.jsonl"));
    int master = -1;
    int slave = -1;
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    QByteArray drawn;
    QSocketNotifier notifier(master, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [&] {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(master, buffer, sizeof buffer)) > 0)
            drawn.append(buffer, got);
    });

    QProcess process;
    auto env = CliRig::environment();
    env.insert(QStringLiteral("TARNWICK_EXTRA_PORTS"), ports);
    env.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
    process.setProcessEnvironment(env);
    // The terminal is the tool's controlling terminal, as a login shell's is: its
    // hang-up reaches the tool as SIGHUP. Standard error stays a pipe to read.
    process.setChildProcessModifier([master, slave] {
        // The test's end of the terminal must not live on in the tool, or closing it hangs nothing up.
        ::close(master);
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
    });
    process.start(QStringLiteral(TARNWICK_CLI),
                  {QStringLiteral("station"), handheldFile(), QStringLiteral("--port"),
                   ports + QStringLiteral("/*"), QStringLiteral("--record"), record,
                   QStringLiteral("--log-dir"), folder.filePath(QStringLiteral("logs"))});
    QVERIFY(process.waitForStarted(5000));
    ::close(slave);
    QFile::link(slow.portName(), QDir(ports).filePath(QStringLiteral("slow")));
    QVERIFY(QTest::qWaitFor([&] { return slow.commands().size() >= 3; }, 30000));
    QVERIFY(drawn.contains("slow"));
    notifier.setEnabled(false);
    ::close(master);

    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000));
    const auto err = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(err.contains("the terminal closed: no new devices; 1 being written will finish"),
             err.constData());
    QCOMPARE(slow.flash(), devices.expected(0, handheldFile()));
    QFile in(record);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const auto records = CliRig::jsonLines(in.readAll());
    QCOMPARE(records.size(), 1);
    const auto line = records.first();
    QCOMPARE(line.value(QStringLiteral("port")).toString(), QStringLiteral("slow"));
    QCOMPARE(line.value(QStringLiteral("result")).toString(), QStringLiteral("updated"));
    QCOMPARE(line.value(QStringLiteral("code")).toInt(), 0);
    QCOMPARE(line.value(QStringLiteral("before")).toString(), QStringLiteral("v1.0.4"));
    QCOMPARE(line.value(QStringLiteral("after")).toString(), QStringLiteral("v1.2.4"));
    QCOMPARE(line.value(QStringLiteral("state")).toString(), QStringLiteral("written"));
    QCOMPARE(line.value(QStringLiteral("entry")).toString(), QStringLiteral("restart"));
    const auto log = readLog(line.value(QStringLiteral("log")).toString());
    QVERIFY2(!log.result.isEmpty(), "the log has no outcome");
    QVERIFY2(!log.state.isEmpty(), "the log has no state");
}

// With --json into a pipe: the failure is an event, no device is taken after it,
// the one being written finishes, and the tool says so once and ends with 7.
void TestStationTerminal::unwritableRecordInJson() {
    CliRig devices;
    auto& fast = devices.addDevice(SimProduct::Handheld);
    auto& slow = devices.addDevice(SimProduct::Handheld, {}, true);
    auto& late = devices.addDevice(SimProduct::Handheld);
    StationRig rig({}, QStringLiteral("/dev/full"));
    QVERIFY(rig.started);
    rig.plug(QStringLiteral("slow"), slow);
    QVERIFY(rig.waitFor(QStringLiteral("slow"), QStringLiteral("progress")));
    rig.plug(QStringLiteral("fast"), fast);
    QVERIFY(rig.waitFor(QStringLiteral("fast"), QStringLiteral("record-failed")));
    const auto failed = rig.eventsOf(QStringLiteral("fast"), QStringLiteral("record-failed")).first();
    QCOMPARE(failed.value(QStringLiteral("path")).toString(), QStringLiteral("/dev/full"));
    QCOMPARE(failed.value(QStringLiteral("reason")).toString(), QStringLiteral("No space left on device"));
    // The failure comes before the result it failed to record.
    QVERIFY(rig.waitFor(QStringLiteral("fast"), QStringLiteral("finished")));
    const auto fastEvents = rig.eventsOf(QStringLiteral("fast"));
    QCOMPARE(fastEvents.at(fastEvents.size() - 2).value(QStringLiteral("event")).toString(),
             QStringLiteral("record-failed"));
    QCOMPARE(fastEvents.last().value(QStringLiteral("event")).toString(), QStringLiteral("finished"));
    rig.plug(QStringLiteral("late"), late);
    QCOMPARE(rig.finish(), 7);
    QCOMPARE(rig.count(QStringLiteral("slow"), QStringLiteral("finished")), 1);
    QCOMPARE(rig.count(QStringLiteral("slow"), QStringLiteral("record-failed")), 1);
    QCOMPARE(rig.count(QStringLiteral("late"), QStringLiteral("plugged")), 0);
    QCOMPARE(rig.events().last().value(QStringLiteral("status")).toInt(), 7);
    QCOMPARE(rig.err.count("could not be written"), 1);
    QCOMPARE(fast.flash(), devices.expected(0, handheldFile()));
    QCOMPARE(slow.flash(), devices.expected(1, handheldFile()));
    QCOMPARE(late.flash(), devices.initialFlash(2));
    QVERIFY(late.received().isEmpty());
}

QTEST_MAIN(TestStationTerminal)
#include "tst_stationterminal.moc"
