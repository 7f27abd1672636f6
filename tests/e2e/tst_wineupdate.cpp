// The Windows build proven under Wine: tarnwick-demo.exe drives the real window,
// and tarnwick-cli.exe the engine alone, through the Win32 serial control on
// COM5, which Wine maps to the terminal of a tarnwick-devsim process; the
// device's flash dump must be byte for byte what a complete update gives, the
// window must run with the Windows texts, and each run must leave its run log in
// the Wine user's %LOCALAPPDATA%\Tarnwick\logs. tarnwick-cli.exe's station
// updates the device on COM5 and one plugged into COM6 while it watches, frees
// COM6's slot when it is pulled out, records both and stops on Ctrl+C; with a
// line's database (PostgreSQL on this machine, reached over TCP), its record
// reaches the database once it is up.
//
// Runs when TARNWICK_WIN64_DEMO and TARNWICK_WIN64_CLI name the Windows programs
// (scripts/test and scripts/windows set them when the Windows build is there);
// skips otherwise.
#include "devsim/simulateddevice.h"
#include "engine/station/stationprofile.h"
#include "gui/station/adminpin.h"
#include "linedatabase.h"
#include "support/runlogreader.h"
#include "updatecheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <utility>

namespace {

QString example(SimProduct product) {
    return QStringLiteral(TARNWICK_SOURCE_DIR "/examples/") + simproduct::name(product) +
           QStringLiteral("-1.2.4.hex");
}

// Wine sees the Linux file system as drive Z:; the path is written as Windows
// writes it (QDir::toNativeSeparators leaves it alone on Linux).
QString windowsPath(const QString& path) {
    return QStringLiteral("Z:") +
           QFileInfo(path).absoluteFilePath().replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// Where a Windows path is on Linux: drive C: is the Wine prefix's drive_c and
// drive Z: the root; empty for a path on another drive.
QString onLinux(const QString& prefix, QString windowsPath) {
    windowsPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (windowsPath.startsWith(QStringLiteral("Z:/"), Qt::CaseInsensitive))
        return windowsPath.mid(2);
    if (!windowsPath.startsWith(QStringLiteral("C:/"), Qt::CaseInsensitive))
        return {};
    return prefix + QStringLiteral("/drive_c/") + windowsPath.mid(3);
}

// What a tarnwick-cli.exe --json run said: its events, one JSON object a line, and its errors.
struct CliEvents {
    explicit CliEvents(QProcess& process)
        : process(process) {}

    void read() {
        pending += process.readAllStandardOutput();
        errors += process.readAllStandardError();
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            events.append(QJsonDocument::fromJson(pending.left(end)).object());
            pending.remove(0, end + 1);
        }
    }
    // The events of one kind, for one port (any port when `port` is empty).
    QList<QJsonObject> of(const QString& kind, const QString& port = QString()) {
        read();
        QList<QJsonObject> matching;
        for (const QJsonObject& event : std::as_const(events)) {
            if (event.value(QStringLiteral("event")).toString() == kind &&
                (port.isEmpty() || event.value(QStringLiteral("port")).toString() == port))
                matching.append(event);
        }
        return matching;
    }
    // All but the progress events, and the errors, for a failure's message.
    QString transcript() const {
        QStringList lines;
        for (const QJsonObject& event : std::as_const(events)) {
            if (event.value(QStringLiteral("event")).toString() != QLatin1String("progress"))
                lines.append(QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
        }
        return lines.join(QLatin1Char('\n')) + QLatin1Char('\n') + QString::fromLocal8Bit(errors);
    }

    QProcess& process;
    QByteArray pending;
    QByteArray errors;
    QList<QJsonObject> events;
};

// Every process's parent, from /proc.
QHash<qint64, qint64> processParents() {
    QHash<qint64, qint64> parents;
    const QDir proc(QStringLiteral("/proc"));
    const auto entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isNumber = false;
        const qint64 pid = entry.toLongLong(&isNumber);
        QFile stat(proc.filePath(entry + QStringLiteral("/stat")));
        if (!isNumber || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            parents.insert(pid, fields.at(1).toLongLong());
    }
    return parents;
}

// The processes at or below `root`.
QList<qint64> processTree(qint64 root) {
    const auto parents = processParents();
    QList<qint64> tree;
    for (auto process = parents.cbegin(); process != parents.cend(); ++process) {
        qint64 up = process.key();
        while (up > 1 && up != root)
            up = parents.value(up, 0);
        if (up == root)
            tree.append(process.key());
    }
    return tree;
}

// The process Wine runs `program` in, at or below the scripts/wine-run process
// `root` (which becomes Wine or starts it under xvfb-run); Wine gives that
// process the program's path as its first argument. 0 when there is none.
qint64 windowsProcess(qint64 root, const QString& program) {
    const QDir proc(QStringLiteral("/proc"));
    for (const qint64 pid : processTree(root)) {
        QFile commandLine(proc.filePath(QString::number(pid) + QStringLiteral("/cmdline")));
        if (!commandLine.open(QIODevice::ReadOnly))
            continue;
        const QByteArray arguments = commandLine.readAll();
        const QString first = QString::fromLocal8Bit(arguments.left(arguments.indexOf('\0')));
        if (QFileInfo(first).fileName().compare(QFileInfo(program).fileName(), Qt::CaseInsensitive) == 0)
            return pid;
    }
    return 0;
}

// Stops a process and everything it started: killing scripts/wine-run alone leaves the
// Windows program running, still holding (and probing) its ports in the next test.
void stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    for (const qint64 pid : processTree(process.processId())) {
        if (pid != process.processId())
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    process.kill();
    process.waitForFinished(5000);
}

// The run log of an update of `product` on `port` with the example file, as a
// Windows program wrote it: the file's digest, every line timed, the outcome; named as
// a run that went as wanted, and compressed.
void checkUpdateLog(const QString& path, SimProduct product, const QString& result,
                    const QString& port = QStringLiteral("COM5")) {
    QVERIFY2(path.endsWith(QLatin1Char('_') + port + QStringLiteral("_ok.log.gz")), qPrintable(path));
    const ReadLog log = readLog(path);
    QVERIFY2(!log.header.isEmpty(), qPrintable(path));
    QVERIFY2(log.header.at(0).startsWith(QStringLiteral("Tarnwick run log, started ")), qPrintable(path));
    const QString file = example(product);
    const QString sizeAndDigest =
        QStringLiteral(" (%1 bytes, SHA-256 %2)").arg(QFileInfo(file).size()).arg(sha256Of(file));
    QVERIFY2(log.header.filter(sizeAndDigest).size() == 1, qPrintable(log.header.join(QLatin1Char('|'))));
    QVERIFY2(log.timesWellFormed, qPrintable(path));
    QVERIFY(log.lines.contains(QStringLiteral("[OK] Received")));
    QCOMPARE(log.result, result);
    QCOMPARE(log.state, QStringLiteral("updated"));
}

} // namespace

class TestWineUpdate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void wholeUpdate_data();
    void wholeUpdate();
    void commandLineUpdate();
    void station();
    void stationWindow();
    void lineForwarding();

private:
    // The run logs in every Wine user's log folder, oldest first.
    QStringList windowsRunLogs() const;
    // A tarnwick-devsim process with the given flash, its terminal linked as `port` (COM5 unless said).
    void startDevice(QProcess& devsim, SimProduct product, const QByteArray& flash, const QString& tag,
                     const QString& port = QStringLiteral("COM5"));
    // Stops the device, unlinks its port and compares its flash dump with what a complete update gives.
    void checkFlash(QProcess& devsim, SimProduct product, const QByteArray& before, const QString& tag,
                    const QString& port = QStringLiteral("COM5"));
    // Puts COM<number> into the registry's serial port map, or takes it out, as
    // Windows' serial driver does when an adapter is plugged in or pulled out.
    bool listPort(int number, bool listed) const;
    // After a test, whatever happened: the processes stopped, the COM ports out of the
    // map and their links gone.
    void unplugAll(std::initializer_list<QProcess*> processes, std::initializer_list<int> ports) const;

    QString m_demo;
    QString m_cli;
    QString m_prefix;
    QTemporaryDir m_dir;
};

void TestWineUpdate::initTestCase() {
    m_demo = qEnvironmentVariable("TARNWICK_WIN64_DEMO");
    if (m_demo.isEmpty())
        QSKIP("no Windows build: TARNWICK_WIN64_DEMO is not set (scripts/windows makes one)");
    QVERIFY2(QFileInfo(m_demo).isFile(), qPrintable(m_demo));
    m_cli = qEnvironmentVariable("TARNWICK_WIN64_CLI");
    m_prefix = qEnvironmentVariable("TARNWICK_WINEPREFIX", QStringLiteral("/var/cache/tarnwick/wine"));
    QVERIFY(QDir().mkpath(m_prefix + QStringLiteral("/dosdevices")));
    QVERIFY(m_dir.isValid());
}

void TestWineUpdate::wholeUpdate_data() {
    QTest::addColumn<SimProduct>("product");
    QTest::addColumn<QStringList>("route");
    QTest::addColumn<bool>("waiting");
    QTest::newRow("pellix, wizard") << SimProduct::Pellix << QStringList{} << false;
    QTest::newRow("motor, manual flash panel") << SimProduct::Motor << QStringList{"--manual"} << true;
}

void TestWineUpdate::wholeUpdate() {
    QFETCH(SimProduct, product);
    QFETCH(QStringList, route);
    QFETCH(bool, waiting);

    const QString tag = QString::fromLatin1(QTest::currentDataTag()).remove(QLatin1Char(' '));
    const QByteArray before =
        waiting ? SimulatedDevice::bootloaderOnlyFlash(product) : SimulatedDevice::initialFlash(product);
    QProcess devsim;
    startDevice(devsim, product, before, tag);
    if (QTest::currentTestFailed())
        return;

    const QStringList logsBefore = windowsRunLogs();
    QProcess demo;
    demo.setProcessChannelMode(QProcess::SeparateChannels);
    // The demo draws with the windows platform plugin, as on a user's desk, on
    // the virtual display scripts/wine-run provides; the bundle has no other.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    demo.setProcessEnvironment(environment);
    demo.start(QStringLiteral(TARNWICK_SOURCE_DIR "/scripts/wine-run"),
               QStringList{m_demo, QStringLiteral("--autopilot"), QStringLiteral("--port"),
                           QStringLiteral("COM5"), QStringLiteral("--product"), simproduct::name(product),
                           QStringLiteral("--firmware"), windowsPath(example(product)),
                           QStringLiteral("--time-limit"), QStringLiteral("150")} +
                   route);
    QVERIFY(demo.waitForStarted());
    // A Windows program that cannot start shows a message box and waits: never leave one behind.
    const auto stopAll = qScopeGuard([&demo, &devsim] {
        for (QProcess* process : {&demo, &devsim})
            stopProcess(*process);
    });
    QTRY_VERIFY_WITH_TIMEOUT(demo.state() == QProcess::NotRunning, 200000);
    const QStringList lines = QString::fromLatin1(demo.readAllStandardOutput())
                                  .split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    const QString output = lines.join(QLatin1Char('\n')) + QLatin1Char('\n') +
                           QString::fromLocal8Bit(demo.readAllStandardError());
    QVERIFY2(demo.exitStatus() == QProcess::NormalExit && demo.exitCode() == 0, qPrintable(output));
    QVERIFY2(lines.contains(QStringLiteral("PAGE: Finish Up")), qPrintable(output));
    QVERIFY2(lines.contains(QStringLiteral(R"(TEXTS: Windows | quit item "E&xit" | line end \x0d\x0a)")),
             qPrintable(output));

    checkFlash(devsim, product, before, tag);

    // The window's run logs: the wizard's scan (the manual flash panel has none),
    // then the update's.
    QStringList written = windowsRunLogs();
    written.removeIf([&logsBefore](const QString& path) { return logsBefore.contains(path); });
    QCOMPARE(written.size(), waiting ? 1 : 2);
    checkUpdateLog(written.constLast(), product,
                   QStringLiteral("Update completed successfully! The new firmware announced v1.2.4"));
}

QStringList TestWineUpdate::windowsRunLogs() const {
    QStringList logs;
    const QDir users(m_prefix + QStringLiteral("/drive_c/users"));
    const auto names = users.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& user : names)
        logs += runLogs(users.filePath(user + QStringLiteral("/AppData/Local/Tarnwick/logs")));
    return logs;
}

void TestWineUpdate::startDevice(QProcess& devsim, SimProduct product, const QByteArray& flash,
                                 const QString& tag, const QString& port) {
    const QString flashIn = m_dir.filePath(tag + QStringLiteral("-in.bin"));
    {
        QFile file(flashIn);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(flash), flash.size());
    }
    devsim.setProcessChannelMode(QProcess::SeparateChannels);
    devsim.start(QStringLiteral(TARNWICK_DEVSIM),
                 {QStringLiteral("--product"), simproduct::name(product), QStringLiteral("--flash-in"),
                  flashIn, QStringLiteral("--flash-out"), m_dir.filePath(tag + QStringLiteral("-out.bin"))});
    QVERIFY(devsim.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(devsim.canReadLine(), 10000);
    const QString terminal = QString::fromLocal8Bit(devsim.readLine()).trimmed();
    QVERIFY2(terminal.startsWith(QStringLiteral("/dev/")), qPrintable(terminal));
    // The port is the simulator's terminal, as a USB-serial adapter's port would be.
    const QString link = m_prefix + QStringLiteral("/dosdevices/") + port.toLower();
    QFile::remove(link);
    QVERIFY(QFile::link(terminal, link));
}

void TestWineUpdate::checkFlash(QProcess& devsim, SimProduct product, const QByteArray& before,
                                const QString& tag, const QString& port) {
    devsim.terminate();
    QTRY_VERIFY_WITH_TIMEOUT(devsim.state() == QProcess::NotRunning, 10000);
    QFile::remove(m_prefix + QStringLiteral("/dosdevices/") + port.toLower());
    QFile dump(m_dir.filePath(tag + QStringLiteral("-out.bin")));
    QVERIFY(dump.open(QIODevice::ReadOnly));
    const QByteArray flash = dump.readAll();
    const QByteArray expected = flashAfterUpdate(before, example(product), simproduct::tableRow(product));
    QVERIFY(!expected.isEmpty());
    QCOMPARE(flash.size(), expected.size());
    QVERIFY2(flash == expected, "the device's flash is not what a complete update gives");
}

// tarnwick-cli.exe, a console program, updates the device on COM5 and reports
// it as one JSON object a line.
void TestWineUpdate::commandLineUpdate() {
    if (m_cli.isEmpty() || !QFileInfo(m_cli).isFile())
        QSKIP("no Windows tarnwick-cli.exe: TARNWICK_WIN64_CLI is not set");
    const SimProduct product = SimProduct::Pellix;
    const QByteArray before = SimulatedDevice::initialFlash(product);
    QProcess devsim;
    startDevice(devsim, product, before, QStringLiteral("cli"));
    if (QTest::currentTestFailed())
        return;

    QProcess cli;
    cli.setProcessChannelMode(QProcess::SeparateChannels);
    cli.start(QStringLiteral(TARNWICK_SOURCE_DIR "/scripts/wine-run"),
              {m_cli, QStringLiteral("update"), windowsPath(example(product)), QStringLiteral("--port"),
               QStringLiteral("COM5"), QStringLiteral("--json")});
    QVERIFY(cli.waitForStarted());
    const auto stopAll = qScopeGuard([&cli, &devsim] {
        for (QProcess* process : {&cli, &devsim})
            stopProcess(*process);
    });
    QTRY_VERIFY_WITH_TIMEOUT(cli.state() == QProcess::NotRunning, 200000);
    const QString out = QString::fromUtf8(cli.readAllStandardOutput());
    const QString output = out + QString::fromLocal8Bit(cli.readAllStandardError());
    QVERIFY2(cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0, qPrintable(output));
    QVERIFY2(out.contains(QStringLiteral("\"event\":\"finished\"")), qPrintable(output));
    QVERIFY2(out.contains(QStringLiteral("\"version\":\"v1.2.4\"")), qPrintable(output));
    checkFlash(devsim, product, before, QStringLiteral("cli"));

    // The finished event names the device's run log, in the user's log folder on drive C:.
    QString log;
    const auto lines = out.split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
        if (event.value(QStringLiteral("event")).toString() == QLatin1String("finished"))
            log = event.value(QStringLiteral("log")).toString();
    }
    static const QRegularExpression userLogs(
        QStringLiteral("^C:/users/[^/]+/AppData/Local/Tarnwick/logs/[^/]+$"),
        QRegularExpression::CaseInsensitiveOption);
    QVERIFY2(userLogs.match(QString(log).replace(QLatin1Char('\\'), QLatin1Char('/'))).hasMatch(),
             qPrintable(output));
    checkUpdateLog(onLinux(m_prefix, log), product,
                   QStringLiteral("updated: the new firmware announced v1.2.4"));
}

// Wine's mount manager fills HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, the map the
// Windows build lists its ports from, once, when the Wine server starts, and only
// with the ports it finds in /dev (and those HKLM\Software\Wine\Ports names);
// a COM port linked in dosdevices later opens by its name but is not listed. The
// map is a volatile key: a value written into it stands until the Wine server
// ends, and the Windows program sees it at its next look.
void TestWineUpdate::unplugAll(std::initializer_list<QProcess*> processes,
                               std::initializer_list<int> ports) const {
    for (QProcess* process : processes)
        stopProcess(*process);
    for (const int number : ports) {
        listPort(number, false);
        QFile::remove(m_prefix + QStringLiteral("/dosdevices/com%1").arg(number));
    }
}

bool TestWineUpdate::listPort(int number, bool listed) const {
    const QStringList where{QStringLiteral("HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"), QStringLiteral("/v"),
                            QStringLiteral("\\Device\\Serial%1").arg(number - 1)};
    const QStringList arguments =
        listed ? QStringList{QStringLiteral("reg"), QStringLiteral("add")} + where +
                     QStringList{QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"),
                                 QStringLiteral("COM%1").arg(number), QStringLiteral("/f")}
               : QStringList{QStringLiteral("reg"), QStringLiteral("delete")} + where +
                     QStringList{QStringLiteral("/f")};
    QProcess reg;
    reg.setProcessChannelMode(QProcess::MergedChannels);
    reg.start(QStringLiteral(TARNWICK_SOURCE_DIR "/scripts/wine-run"), arguments);
    if (!reg.waitForFinished(120000)) {
        reg.kill();
        reg.waitForFinished(5000);
        return false;
    }
    return reg.exitStatus() == QProcess::NormalExit && reg.exitCode() == 0;
}

// tarnwick-cli.exe station, as a bench runs it: the device on COM5, there when
// it starts, is updated; a second one, plugged into COM6 while it watches, is
// updated too, and pulling it out frees its slot; Ctrl+C stops it, and the
// record holds one line an attempt.
//
// Ctrl+C is given as Wine receives it from a terminal: SIGINT to the process Wine
// runs the program in. Wine's SIGINT handler starts a thread that runs the
// handlers SetConsoleCtrlHandler installed with CTRL_C_EVENT, as Windows does for
// Ctrl+C in a console, so the tool's own handler and its orderly stop are what
// ends it here. Not exercised: Windows' console host turning a key press into
// the event, CTRL_BREAK_EVENT and CTRL_CLOSE_EVENT, and the second Ctrl+C.
// SIGTERM would prove nothing: Wine ends the process at once without calling
// the handlers.
void TestWineUpdate::station() {
    if (m_cli.isEmpty() || !QFileInfo(m_cli).isFile())
        QSKIP("no Windows tarnwick-cli.exe: TARNWICK_WIN64_CLI is not set");
    const SimProduct product = SimProduct::Pellix;
    const QByteArray before = SimulatedDevice::initialFlash(product);
    const QString file = example(product);
    QProcess com5Device;
    QProcess com6Device;
    QProcess station;
    // Neither port stays in the map, nor any process behind, whatever happens.
    const auto cleanUp = qScopeGuard([this, &com5Device, &com6Device, &station] {
        unplugAll({&station, &com5Device, &com6Device}, {5, 6});
    });
    listPort(6, false);
    startDevice(com5Device, product, before, QStringLiteral("station-com5"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(listPort(5, true));

    const QString record = m_dir.filePath(QStringLiteral("station-record.jsonl"));
    // The full read of the list ten minutes apart: COM6 is found because Windows says it came.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARNWICK_PORT_RESCAN_MS"), QStringLiteral("600000"));
    station.setProcessEnvironment(environment);
    station.setProcessChannelMode(QProcess::SeparateChannels);
    station.start(QStringLiteral(TARNWICK_SOURCE_DIR "/scripts/wine-run"),
                  {m_cli, QStringLiteral("station"), windowsPath(file), QStringLiteral("--port"),
                   QStringLiteral("COM5"), QStringLiteral("--port"), QStringLiteral("COM6"),
                   QStringLiteral("--json"), QStringLiteral("--record"), windowsPath(record),
                   QStringLiteral("--log-dir"), windowsPath(m_dir.filePath(QStringLiteral("station-logs")))});
    QVERIFY(station.waitForStarted());

    CliEvents cli(station);
    const auto said = [&cli](const char* text) {
        cli.read();
        return cli.errors.contains(text);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(
        said("tarnwick-cli: ports heard from the serial-port map; the port list is also read every 600 s"),
        qPrintable(cli.transcript()), 60000);

    QTRY_VERIFY2_WITH_TIMEOUT(!cli.of(QStringLiteral("finished"), QStringLiteral("COM5")).isEmpty(),
                              qPrintable(cli.transcript()), 120000);

    // A second adapter plugged in: its terminal becomes COM6, and the map lists it.
    startDevice(com6Device, product, before, QStringLiteral("station-com6"), QStringLiteral("COM6"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(listPort(6, true));
    QTRY_VERIFY2_WITH_TIMEOUT(!cli.of(QStringLiteral("finished"), QStringLiteral("COM6")).isEmpty(),
                              qPrintable(cli.transcript()), 120000);
    // Pulled out: the port leaves the map, the device with it.
    QVERIFY(listPort(6, false));
    QTRY_VERIFY2_WITH_TIMEOUT(!cli.of(QStringLiteral("removed"), QStringLiteral("COM6")).isEmpty(),
                              qPrintable(cli.transcript()), 30000);
    QCOMPARE(cli.of(QStringLiteral("removed"), QStringLiteral("COM6"))
                 .constFirst()
                 .value(QStringLiteral("reason"))
                 .toString(),
             QStringLiteral("the port left the list"));
    checkFlash(com6Device, product, before, QStringLiteral("station-com6"), QStringLiteral("COM6"));

    // Stopped with the device on COM5 still there, its result showing.
    const qint64 windows = windowsProcess(station.processId(), m_cli);
    QVERIFY2(windows > 0, "no process of Wine's runs tarnwick-cli.exe");
    QCOMPARE(::kill(static_cast<pid_t>(windows), SIGINT), 0);
    QTRY_VERIFY_WITH_TIMEOUT(station.state() == QProcess::NotRunning, 60000);
    cli.read();
    QVERIFY2(station.exitStatus() == QProcess::NormalExit && station.exitCode() == 0,
             qPrintable(cli.transcript()));
    QVERIFY2(cli.errors.contains("tarnwick-cli: stopping"), qPrintable(cli.transcript()));
    QVERIFY(!cli.events.isEmpty());
    const QJsonObject summary = cli.events.constLast();
    QCOMPARE(summary.value(QStringLiteral("event")).toString(), QStringLiteral("summary"));
    QCOMPARE(summary.value(QStringLiteral("updated")).toInt(), 2);
    QCOMPARE(summary.value(QStringLiteral("failed")).toInt(), 0);
    QCOMPARE(summary.value(QStringLiteral("total")).toInt(), 2);
    QCOMPARE(summary.value(QStringLiteral("status")).toInt(), 0);
    QVERIFY(listPort(5, false));
    checkFlash(com5Device, product, before, QStringLiteral("station-com5"));

    // One line an attempt, in order, each as its finished event told it.
    QFile records(record);
    QVERIFY(records.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = records.readAll().split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.constLast().isEmpty());
    const QStringList ports{QStringLiteral("COM5"), QStringLiteral("COM6")};
    for (qsizetype index = 0; index < ports.size(); ++index) {
        const QString& port = ports.at(index);
        const auto finished = cli.of(QStringLiteral("finished"), port);
        // Updated once while it stayed.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.constFirst().value(QStringLiteral("before")).toString(), QStringLiteral("v1.0.4"));
        QCOMPARE(finished.constFirst().value(QStringLiteral("version")).toString(), QStringLiteral("v1.2.4"));
        QJsonParseError error{};
        const QJsonObject line = QJsonDocument::fromJson(lines.at(index), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, lines.at(index).constData());
        QCOMPARE(line.value(QStringLiteral("port")).toString(), port);
        QCOMPARE(line.value(QStringLiteral("result")).toString(), QStringLiteral("updated"));
        QVERIFY(line.value(QStringLiteral("code")).isDouble());
        QCOMPARE(line.value(QStringLiteral("code")).toInt(), 0);
        QCOMPARE(line.value(QStringLiteral("model")).toString(), QStringLiteral("Pellix"));
        QCOMPARE(line.value(QStringLiteral("before")).toString(), QStringLiteral("v1.0.4"));
        QCOMPARE(line.value(QStringLiteral("after")).toString(), QStringLiteral("v1.2.4"));
        QCOMPARE(line.value(QStringLiteral("sha256")).toString(), sha256Of(file));
        const QString log = line.value(QStringLiteral("log")).toString();
        QCOMPARE(log, finished.constFirst().value(QStringLiteral("log")).toString());
        const QString logOnLinux = onLinux(m_prefix, log);
        QVERIFY2(QFileInfo(logOnLinux).isFile(), qPrintable(log));
        checkUpdateLog(logOnLinux, product, QStringLiteral("updated: the new firmware announced v1.2.4"),
                       port);
    }
}

// TarnwickStation.exe (its window on Wine's display) on a profile whose slots are COM5 and COM6: the
// device on COM5 is written, then one plugged in while it watches (COM6 appears in
// the serial port map); each has its record line and its flash byte for byte, and with
// PostgreSQL here each record reaches the line's database the profile names.
void TestWineUpdate::stationWindow() {
    const QString program = qEnvironmentVariable("TARNWICK_WIN64_STATION");
    if (program.isEmpty() || !QFileInfo(program).isFile())
        QSKIP("no Windows TarnwickStation.exe: TARNWICK_WIN64_STATION is not set");
    const SimProduct product = SimProduct::Pellix;
    const QByteArray before = SimulatedDevice::initialFlash(product);
    const QString file = example(product);
    QProcess com5Device;
    QProcess com6Device;
    QProcess station;
    const auto cleanUp = qScopeGuard([this, &com5Device, &com6Device, &station] {
        unplugAll({&station, &com5Device, &com6Device}, {5, 6});
    });
    listPort(6, false);
    startDevice(com5Device, product, before, QStringLiteral("window-com5"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(listPort(5, true));

    // The administrator's PIN set beforehand, so that the first start asks for nothing.
    const QString state = m_dir.filePath(QStringLiteral("window-state"));
    QVERIFY(QDir().mkpath(state));
    QVERIFY(AdminPin(QDir(state).filePath(QStringLiteral("admin-pin.json")))
                .set(QStringLiteral("2580"), nullptr));
    const QString record = m_dir.filePath(QStringLiteral("window-record.jsonl"));
    StationProfile profile;
    profile.firmwareFile = windowsPath(file);
    profile.portPatterns = {QStringLiteral("COM5"), QStringLiteral("COM6")};
    profile.recordPath = windowsPath(record);
    const QString profilePath = m_dir.filePath(QStringLiteral("window-profile.json"));
    QString error;
    // With PostgreSQL's server here, the profile names a line's database, and each
    // record must reach it.
    PgServer server;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The window draws on the virtual display scripts/wine-run provides: the bundle has
    // no other platform plugin, and one it lacks would stop it with a message box.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!PgServer::binaries().isEmpty()) {
        QVERIFY2(linedb::setUp(server, &error), qPrintable(error));
        profile.databaseUrl = server.url(QStringLiteral("tarnwick_station"), linedb::Database);
        profile.stationName = QStringLiteral("wine-window");
        environment.insert(QStringLiteral("PGPASSFILE"), windowsPath(server.passFile()));
    }
    QVERIFY2(profile.save(profilePath, &error), qPrintable(error));

    station.setProcessEnvironment(environment);
    station.setProcessChannelMode(QProcess::MergedChannels);
    station.start(QStringLiteral(TARNWICK_SOURCE_DIR "/scripts/wine-run"),
                  {program, QStringLiteral("--state-folder"), windowsPath(state), QStringLiteral("--profile"),
                   windowsPath(profilePath)});
    QVERIFY(station.waitForStarted());
    QByteArray output;
    const auto lines = [&] {
        output += station.readAll();
        QList<QJsonObject> objects;
        QFile in(record);
        if (in.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : in.readAll().split('\n')) {
                if (!line.isEmpty())
                    objects.append(QJsonDocument::fromJson(line).object());
            }
        }
        return objects;
    };
    const auto updatedOn = [&](const QString& port) {
        for (const QJsonObject& line : lines()) {
            if (line.value(QStringLiteral("port")).toString() == port &&
                line.value(QStringLiteral("result")).toString() == QLatin1String("updated"))
                return true;
        }
        return false;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(updatedOn(QStringLiteral("COM5")), output.constData(), 120000);

    startDevice(com6Device, product, before, QStringLiteral("window-com6"), QStringLiteral("COM6"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(listPort(6, true));
    QTRY_VERIFY2_WITH_TIMEOUT(updatedOn(QStringLiteral("COM6")), output.constData(), 120000);
    const auto recorded = lines();
    QCOMPARE(recorded.size(), 2);
    for (const QJsonObject& line : recorded) {
        QCOMPARE(line.value(QStringLiteral("before")).toString(), QStringLiteral("v1.0.4"));
        QCOMPARE(line.value(QStringLiteral("after")).toString(), QStringLiteral("v1.2.4"));
        QCOMPARE(line.value(QStringLiteral("profile")).toString(), profile.sha256());
        QCOMPARE(line.value(QStringLiteral("sha256")).toString(), sha256Of(file));
    }
    if (server.isRunning()) {
        PgConnection admin;
        const auto target = LineTarget::parse(server.adminUrl(linedb::Database), &error);
        QVERIFY2(target && admin.open(*target, &error), qPrintable(error));
        const auto stored = [&admin] {
            QHash<QString, qint64> rows;
            const auto result = admin.exec("SELECT attempt, seq FROM tarnwick.attempts WHERE station = $1",
                                           {QByteArrayLiteral("wine-window")});
            for (const auto& row : result.rows)
                rows.insert(row.value(0).toString(), row.value(1).toLongLong());
            return rows;
        };
        QHash<QString, qint64> expected;
        for (const QJsonObject& line : recorded)
            expected.insert(line.value(QStringLiteral("attempt")).toString(),
                            line.value(QStringLiteral("seq")).toInteger());
        QTRY_COMPARE_WITH_TIMEOUT(stored(), expected, 60000);
    }
    stopProcess(station);
    QVERIFY(listPort(6, false));
    checkFlash(com6Device, product, before, QStringLiteral("window-com6"), QStringLiteral("COM6"));
    QVERIFY(listPort(5, false));
    checkFlash(com5Device, product, before, QStringLiteral("window-com5"));
}

// tarnwick-cli.exe's station with the line's database, which is down when the station
// starts: the device is updated and recorded all the same, the station says why the
// database takes nothing (without the password), and once the server is back the
// record arrives there once, with the attempt id and sequence number of the record.
void TestWineUpdate::lineForwarding() {
    if (m_cli.isEmpty() || !QFileInfo(m_cli).isFile())
        QSKIP("no Windows tarnwick-cli.exe: TARNWICK_WIN64_CLI is not set");
    if (PgServer::binaries().isEmpty())
        QSKIP("PostgreSQL's server is not installed (scripts/install-deps --with-database-server)");
    PgServer server;
    QString error;
    QVERIFY2(linedb::setUp(server, &error), qPrintable(error));
    server.stop();

    const SimProduct product = SimProduct::Handheld;
    const QByteArray before = SimulatedDevice::initialFlash(product);
    const QString file = example(product);
    QProcess device;
    QProcess station;
    const auto cleanUp = qScopeGuard([this, &device, &station] { unplugAll({&station, &device}, {5}); });
    startDevice(device, product, before, QStringLiteral("line-com5"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(listPort(5, true));

    const QString record = m_dir.filePath(QStringLiteral("line-record.jsonl"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // libpq on Windows reads the password file the variable names, as on Linux.
    environment.insert(QStringLiteral("PGPASSFILE"), windowsPath(server.passFile()));
    station.setProcessEnvironment(environment);
    station.setProcessChannelMode(QProcess::SeparateChannels);
    station.start(QStringLiteral(TARNWICK_SOURCE_DIR "/scripts/wine-run"),
                  {m_cli, QStringLiteral("station"), windowsPath(file), QStringLiteral("--port"),
                   QStringLiteral("COM5"), QStringLiteral("--json"), QStringLiteral("--record"),
                   windowsPath(record), QStringLiteral("--station-name"), QStringLiteral("wine-bench"),
                   QStringLiteral("--database"),
                   server.url(QStringLiteral("tarnwick_station"), linedb::Database),
                   QStringLiteral("--log-dir"), windowsPath(m_dir.filePath(QStringLiteral("line-logs")))});
    QVERIFY(station.waitForStarted());
    CliEvents cli(station);
    const auto lastState = [&cli] {
        const auto database = cli.of(QStringLiteral("database"));
        return database.isEmpty() ? QString()
                                  : database.constLast().value(QStringLiteral("state")).toString();
    };

    QTRY_VERIFY2_WITH_TIMEOUT(!cli.of(QStringLiteral("finished"), QStringLiteral("COM5")).isEmpty(),
                              qPrintable(cli.transcript()), 120000);
    QTRY_VERIFY2_WITH_TIMEOUT(lastState() == QLatin1String("retrying"), qPrintable(cli.transcript()), 60000);
    const QString reason =
        cli.of(QStringLiteral("database")).constLast().value(QStringLiteral("reason")).toString();
    QVERIFY2(reason.contains(QStringLiteral("127.0.0.1")) || reason.contains(QStringLiteral("connect")),
             qPrintable(reason));
    QVERIFY2(!reason.contains(linedb::StationPassword), qPrintable(reason));
    QCOMPARE(cli.of(QStringLiteral("database")).constLast().value(QStringLiteral("waiting")).toInt(), 1);

    // The server back: the station catches up (its retries are at most 30 s apart).
    QVERIFY2(server.resume(), qPrintable(server.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(lastState() == QLatin1String("up-to-date"), qPrintable(cli.transcript()),
                              90000);

    const qint64 windows = windowsProcess(station.processId(), m_cli);
    QVERIFY2(windows > 0, "no process of Wine's runs tarnwick-cli.exe");
    QCOMPARE(::kill(static_cast<pid_t>(windows), SIGINT), 0);
    QTRY_VERIFY_WITH_TIMEOUT(station.state() == QProcess::NotRunning, 60000);
    cli.read();
    QVERIFY2(station.exitStatus() == QProcess::NormalExit && station.exitCode() == 0,
             qPrintable(cli.transcript()));

    QFile records(record);
    QVERIFY(records.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = records.readAll().split('\n');
    QCOMPARE(lines.size(), 2);
    const QJsonObject line = QJsonDocument::fromJson(lines.constFirst()).object();
    QCOMPARE(line.value(QStringLiteral("result")).toString(), QStringLiteral("updated"));
    QCOMPARE(line.value(QStringLiteral("station")).toString(), QStringLiteral("wine-bench"));

    PgConnection admin;
    const auto target = LineTarget::parse(server.adminUrl(linedb::Database), &error);
    QVERIFY2(target && admin.open(*target, &error), qPrintable(error));
    const auto rows = admin.exec("SELECT attempt, seq, result, after, port FROM tarnwick.attempts "
                                 "WHERE station = $1",
                                 {QByteArrayLiteral("wine-bench")});
    QVERIFY2(rows.ok, qPrintable(rows.error));
    QCOMPARE(rows.rows.size(), 1);
    const auto& row = rows.rows.constFirst();
    QCOMPARE(row.value(0).toString(), line.value(QStringLiteral("attempt")).toString());
    QCOMPARE(row.value(1).toLongLong(), line.value(QStringLiteral("seq")).toInteger());
    QCOMPARE(row.value(2).toString(), QStringLiteral("updated"));
    QCOMPARE(row.value(3).toString(), QStringLiteral("v1.2.4"));
    QCOMPARE(row.value(4).toString(), QStringLiteral("COM5"));

    QVERIFY(listPort(5, false));
    checkFlash(device, product, before, QStringLiteral("line-com5"));
}

QTEST_GUILESS_MAIN(TestWineUpdate)
#include "tst_wineupdate.moc"
