// tarnwick-cli end to end: the real binary against simulated devices on real
// pseudo-terminals, each device's flash checked byte for byte against what a
// complete update must leave, computed from the file independently of the code.
#include "clirig.h"
#include "support/runlogreader.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using K = SimFault::Kind;

QString handheldFile() {
    return examplePath(QStringLiteral("handheld-1.2.4.hex"));
}

// The JSON objects of one port, in order.
QList<QJsonObject> eventsOf(const QList<QJsonObject>& events, const QString& port) {
    QList<QJsonObject> mine;
    for (const auto& event : events) {
        if (event.value(QStringLiteral("port")).toString() == port)
            mine.append(event);
    }
    return mine;
}

QJsonObject lastOfKind(const QList<QJsonObject>& events, const QString& kind) {
    for (auto it = events.crbegin(); it != events.crend(); ++it) {
        if (it->value(QStringLiteral("event")).toString() == kind)
            return *it;
    }
    return {};
}

// What the host sent from byte `from` on, up to the first erase or write command after it.
QByteArray beforeFirstCommand(const SimulatedDevice& device, qsizetype from = 0,
                              qsizetype commandsBefore = 0) {
    const auto sent = device.received().mid(from);
    const auto commands = device.commands();
    if (commands.size() <= commandsBefore)
        return sent;
    return sent.left(sent.indexOf(commands.at(commandsBefore)));
}

int countOfKind(const QList<QJsonObject>& events, const QString& kind) {
    return static_cast<int>(std::count_if(events.cbegin(), events.cend(), [&](const QJsonObject& event) {
        return event.value(QStringLiteral("event")).toString() == kind;
    }));
}

// Runs the tool with its standard output on a terminal (the slave of a fresh
// pseudo-terminal pair), as a user at a console does; returns everything it wrote there.
CliResult runOnTerminal(const QStringList& args) {
    CliResult result;
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return result;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    const auto drain = [&] {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(master, buffer, sizeof buffer)) > 0)
            result.out.append(buffer, got);
    };
    QSocketNotifier notifier(master, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, drain);
    QProcess process;
    process.setProcessEnvironment(CliRig::environment());
    process.setChildProcessModifier([slave] { ::dup2(slave, STDOUT_FILENO); });
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(TARNWICK_CLI), args);
    if (process.waitForStarted(5000) && finished.wait(60000)) {
        result.status = process.exitCode();
        result.err = process.readAllStandardError();
    }
    // What the terminal still holds.
    drain();
    ::close(slave);
    ::close(master);
    return result;
}

} // namespace

Q_DECLARE_METATYPE(SimProduct)
Q_DECLARE_METATYPE(SimFault)

class TestCli : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void benchOfFourWithAStranger();
    void eachProductOnItsOwnDevices_data();
    void eachProductOnItsOwnDevices();
    void oneFaultyDeviceAmongFour_data();
    void oneFaultyDeviceAmongFour();
    void exitStatus_data();
    void exitStatus();
    void progressOutput_data();
    void progressOutput();
    void jsonStream();
    void wholeLabelThroughAdapters_data();
    void wholeLabelThroughAdapters();
    void announcementWaitEnds_data();
    void announcementWaitEnds();
    void allSkipsAnotherProduct();
    void portsAndScan();
    void usageErrorShowsTheForms();
    void logsEveryDevice();
    void unwritableLogFolderCostsOneWarning();
    void notASerialDeviceNamesNoHolders();
    void portHeldByAnotherProgram();
    void userWithoutAccess();
    void interruptWhileProbing();
    void interruptLeavesDevicesRecoverable();
};

void TestCli::benchOfFourWithAStranger() {
    CliRig rig;
    for (int i = 0; i < 4; ++i)
        rig.addDevice(SimProduct::Handheld);
    auto& pellix = rig.addDevice(SimProduct::Pellix);

    const auto result =
        CliRig::run(QStringList{QStringLiteral("update"), handheldFile()} + rig.portArgs({0, 1, 2, 3, 4}));
    QCOMPARE(result.status, 3);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(rig.device(i).flash(), rig.expected(i, handheldFile()));
        QCOMPARE(rig.device(i).mode(), SimulatedDevice::Mode::Application);
    }
    // The Pellix heard the identify query and nothing else.
    QCOMPARE(pellix.received(), QByteArray("H"));
    QCOMPARE(pellix.flash(), rig.initialFlash(4));

    // The summary names each device's outcome.
    const auto out = result.outText();
    for (int i = 0; i < 4; ++i)
        QVERIFY(out.contains(
            QRegularExpression(QRegularExpression::escape(rig.port(i)) +
                               QStringLiteral(" +Orvane Handheld +v1\\.0\\.4 -> v1\\.2\\.4 .*updated"))));
    QVERIFY(out.contains(QRegularExpression(
        QRegularExpression::escape(rig.port(4)) +
        QStringLiteral(
            " +Pellix .*failed \\(3\\): This file is not a valid firmware image for the Pellix\n"))));
}

void TestCli::eachProductOnItsOwnDevices_data() {
    QTest::addColumn<SimProduct>("product");
    QTest::addColumn<QString>("file");
    QTest::newRow("handheld") << SimProduct::Handheld << examplePath(QStringLiteral("handheld-1.2.4.hex"));
    QTest::newRow("ruveviroder") << SimProduct::RuveViroder
                                 << examplePath(QStringLiteral("ruveviroder-1.2.4.hex"));
    QTest::newRow("pellix") << SimProduct::Pellix << examplePath(QStringLiteral("pellix-1.2.4.hex"));
    QTest::newRow("motor controller") << SimProduct::Motor << examplePath(QStringLiteral("motor-1.2.4.hex"));
    // The largest image each product takes: its last row right below the vector page.
    QTest::newRow("pellix, largest image")
        << SimProduct::Pellix << dataPath(QStringLiteral("pellix-max.hex"));
    QTest::newRow("motor controller, largest image")
        << SimProduct::Motor << dataPath(QStringLiteral("motor-max.hex"));
}

void TestCli::eachProductOnItsOwnDevices() {
    QFETCH(SimProduct, product);
    QFETCH(QString, file);
    CliRig rig;
    rig.addDevice(product);
    rig.addDevice(product);
    const auto result = CliRig::run(QStringList{QStringLiteral("update"), file} + rig.portArgs({0, 1}));
    QCOMPARE(result.status, 0);
    QVERIFY2(result.err.isEmpty(), result.err.constData());
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(rig.device(i).flash(), rig.expected(i, file));
        // The identify query, then one request to restart into the bootloader, then polls.
        const auto before = beforeFirstCommand(rig.device(i));
        QVERIFY(before.startsWith("HR\xC1"));
        QCOMPARE(before.count('R'), 1);
    }
}

void TestCli::oneFaultyDeviceAmongFour_data() {
    QTest::addColumn<SimFault>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("reasonWords");
    QTest::addColumn<bool>("flashUntouched");
    QTest::newRow("silent bootloader")
        << SimFault(K::Silent) << 4 << QStringList{QStringLiteral("did not answer the polls")} << true;
    // Command 5 of a Handheld run is the erase of the second application page.
    QTest::newRow("verification failed")
        << SimFault(K::Reply, 5, "V") << 5
        << QStringList{QStringLiteral("verification failed"), QStringLiteral("command 5"),
                       QStringLiteral("0x000040")}
        << false;
    QTest::newRow("checksum error") << SimFault(K::Reply, 1, "N") << 5
                                    << QStringList{QStringLiteral("checksum error"),
                                                   QStringLiteral("command 1"), QStringLiteral("0x00fd80")}
                                    << true;
    QTest::newRow("cable pulled") << SimFault(K::Disconnect, 10) << 4
                                  << QStringList{QStringLiteral("vanished")} << false;
    QTest::newRow("acknowledgement lost")
        << SimFault(K::Drop, 20) << 4 << QStringList{QStringLiteral("command 20 was not acknowledged")}
        << false;
}

void TestCli::oneFaultyDeviceAmongFour() {
    QFETCH(SimFault, fault);
    QFETCH(int, status);
    QFETCH(QStringList, reasonWords);
    QFETCH(bool, flashUntouched);
    CliRig rig;
    rig.addDevice(SimProduct::Handheld, {fault});
    for (int i = 1; i < 4; ++i)
        rig.addDevice(SimProduct::Handheld);
    // The faulty device's port is remembered now: a pulled cable takes its path away.
    const QString faulty = rig.port(0);

    const auto result =
        CliRig::run(QStringList{QStringLiteral("update"), handheldFile(), QStringLiteral("--json")} +
                    rig.portArgs({0, 1, 2, 3}));
    QCOMPARE(result.status, status);
    for (int i = 1; i < 4; ++i)
        QCOMPARE(rig.device(i).flash(), rig.expected(i, handheldFile()));
    if (flashUntouched)
        QCOMPARE(rig.device(0).flash(), rig.initialFlash(0));
    else
        QVERIFY(rig.device(0).flash() != rig.initialFlash(0));

    const auto events = CliRig::jsonLines(result.out);
    QVERIFY(!events.isEmpty());
    const auto failed = lastOfKind(eventsOf(events, faulty), QStringLiteral("failed"));
    QCOMPARE(failed.value(QStringLiteral("code")).toInt(), status);
    const auto reason = failed.value(QStringLiteral("reason")).toString();
    for (const auto& word : reasonWords)
        QVERIFY2(reason.contains(word), qPrintable(reason));
    const auto summary = events.last();
    QCOMPARE(summary.value(QStringLiteral("updated")).toInt(), 3);
    QCOMPARE(summary.value(QStringLiteral("failed")).toInt(), 1);
    QCOMPARE(summary.value(QStringLiteral("status")).toInt(), status);
    // A device the bootloader began writing is left there, with the command that brings it back.
    if (!flashUntouched)
        QCOMPARE(failed.value(QStringLiteral("recovery")).toString(),
                 QStringLiteral("tarnwick-cli update %1 --recovery --port %2").arg(handheldFile(), faulty));
}

void TestCli::exitStatus_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("deviceInBootloader");

    const QString hh = handheldFile();
    const QString port = QStringLiteral("{port}");
    const auto update = [&](const QStringList& rest) { return QStringList{QStringLiteral("update")} + rest; };
    QTest::newRow("no arguments") << QStringList{} << 1 << "no command given" << false;
    QTest::newRow("unknown command") << QStringList{QStringLiteral("flash")} << 1 << "unknown command flash"
                                     << false;
    QTest::newRow("unknown option") << update({hh, QStringLiteral("--port"), port, QStringLiteral("--fast")})
                                    << 1 << "unknown option --fast" << false;
    QTest::newRow("no file") << update({QStringLiteral("--port"), port}) << 1 << "needs a firmware file"
                             << false;
    QTest::newRow("two files") << update({hh, hh, QStringLiteral("--port"), port}) << 1 << "one firmware file"
                               << false;
    QTest::newRow("no port") << update({hh}) << 1 << "--port NAME" << false;
    QTest::newRow("--port and --all")
        << update({hh, QStringLiteral("--port"), port, QStringLiteral("--all")}) << 1 << "not both" << false;
    QTest::newRow("--recovery with --all")
        << update({hh, QStringLiteral("--all"), QStringLiteral("--recovery")}) << 1
        << "--recovery needs --port" << false;
    QTest::newRow("--port without a name")
        << update({hh, QStringLiteral("--port")}) << 1 << "needs a port name" << false;
    QTest::newRow("a port named twice")
        << update({hh, QStringLiteral("--port"), port, QStringLiteral("--port"), port}) << 1 << "named twice"
        << false;
    const auto report = [&](const QStringList& rest) { return QStringList{QStringLiteral("report")} + rest; };
    const QString db = QStringLiteral("host=127.0.0.1 port=1 dbname=line");
    QTest::newRow("report without --database") << report({}) << 1 << "report needs --database URL" << false;
    QTest::newRow("report --json and --csv")
        << report({QStringLiteral("--database"), db, QStringLiteral("--json"), QStringLiteral("--csv")}) << 1
        << "either --json or --csv" << false;
    QTest::newRow("report --since a word")
        << report({QStringLiteral("--database"), db, QStringLiteral("--since"), QStringLiteral("lately")})
        << 1 << "--since takes a day" << false;
    QTest::newRow("report --port") << report(
                                          {QStringLiteral("--database"), db, QStringLiteral("--port"), port})
                                   << 1 << "report takes only" << false;
    QTest::newRow("update --database")
        << update({hh, QStringLiteral("--port"), port, QStringLiteral("--database"), db}) << 1
        << "are for station" << false;
    QTest::newRow("station --csv") << QStringList{QStringLiteral("station"), hh, QStringLiteral("--csv")} << 1
                                   << "are for report" << false;
    QTest::newRow("report, nothing listening")
        << report({QStringLiteral("--database"),
                   QStringLiteral("host=127.0.0.1 port=1 dbname=line user=nobody")})
        << 8 << "cannot connect to nobody@127.0.0.1:1/line" << false;
    QTest::newRow("--station-name with update")
        << update(
               {hh, QStringLiteral("--port"), port, QStringLiteral("--station-name"), QStringLiteral("b1")})
        << 1 << "are for station" << false;
    QTest::newRow("an empty --station-name")
        << QStringList{QStringLiteral("station"), hh, QStringLiteral("--station-name"), QStringLiteral(" ")}
        << 1 << "--station-name needs a name" << false;
    // The window's refusal texts, given before any port is opened.
    QTest::newRow("bad checksum") << update({dataPath(QStringLiteral("pellix-bad-checksum.hex")),
                                             QStringLiteral("--port"), port})
                                  << 2 << "This firmware file cannot be used: line " << false;
    QTest::newRow("extra empty line") << update({dataPath(QStringLiteral("pellix-trailing-empty-line.hex")),
                                                 QStringLiteral("--port"), port})
                                      << 2 << "which no supported product uses" << false;
    QTest::newRow("missing file") << update({QStringLiteral("/nonexistent/firmware.hex"),
                                             QStringLiteral("--port"), port})
                                  << 2 << "This firmware file cannot be used: " << false;
    QTest::newRow("no such port") << update(
                                         {hh, QStringLiteral("--port"), QStringLiteral("/dev/tarnwick-none")})
                                  << 3 << "no serial port of that name" << false;
    QTest::newRow("device waiting in its bootloader") << update({hh, QStringLiteral("--port"), port}) << 3
                                                      << "no device answered the identify query" << true;
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << "" << false;
}

void TestCli::exitStatus() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, deviceInBootloader);
    CliRig rig;
    auto& device = rig.addDevice(
        SimProduct::Handheld, {}, false,
        deviceInBootloader ? SimulatedDevice::bootloaderOnlyFlash(SimProduct::Handheld) : QByteArray());
    args.replaceInStrings(QStringLiteral("{port}"), rig.port(0));
    const auto result = CliRig::run(args);
    QVERIFY(!result.crashed);
    QCOMPARE(result.status, status);
    // A device's failure is in the summary on standard output; the command's own on standard error.
    QVERIFY2(result.errText().contains(message) || (status == 3 && result.outText().contains(message)),
             result.err.constData());
    if (status == 0) {
        // --help documents every status.
        for (const char* line : {"  0 ", "  1 ", "  2 ", "  3 ", "  4 ", "  5 ", "  8 ", "  9 ", "  130 "})
            QVERIFY(result.out.contains(line));
    }
    // Usage errors and refused files come before any port is opened.
    if (status == 1 || status == 2)
        QVERIFY(device.received().isEmpty());
    QCOMPARE(device.flash(), rig.initialFlash(0));
}

void TestCli::progressOutput_data() {
    QTest::addColumn<bool>("terminal");
    QTest::newRow("on a terminal") << true;
    QTest::newRow("into a pipe") << false;
}

void TestCli::progressOutput() {
    QFETCH(bool, terminal);
    CliRig rig;
    // Paced, so that the run lasts long enough for several redraws.
    rig.addDevice(SimProduct::Pellix, {}, true);
    const QString file = examplePath(QStringLiteral("pellix-1.2.4.hex"));
    const QStringList args{QStringLiteral("update"), file, QStringLiteral("--port"), rig.port(0)};
    const auto result = terminal ? runOnTerminal(args) : CliRig::run(args);
    QCOMPARE(result.status, 0);
    QCOMPARE(rig.device(0).flash(), rig.expected(0, file));
    const auto out = result.outText();
    // Both end with the summary table.
    QVERIFY2(out.contains(QRegularExpression(
                 QRegularExpression::escape(rig.port(0)) +
                 QStringLiteral(" +Pellix +v1\\.0\\.4 -> v1\\.2\\.4 +[0-9.]+ s +updated"))),
             qPrintable(out));
    if (terminal) {
        // One line, redrawn in place: back up a line, clear it, write it again.
        QVERIFY(out.count(QStringLiteral("\x1b[1A\r\x1b[2K")) >= 3);
        QVERIFY(out.contains(QStringLiteral("writing ")));
        QVERIFY(out.contains(QStringLiteral("] 100 %  v1.2.4")));
        QVERIFY(!out.contains(QStringLiteral("writing 10 %")));
    } else {
        QVERIFY(!out.contains(QLatin1Char('\x1b')));
        const QString prefix = rig.port(0) + QStringLiteral(": ");
        QVERIFY(out.contains(prefix + QStringLiteral("found Pellix v1.0.4\n")));
        QVERIFY(out.contains(prefix + QStringLiteral("Connected to Pellix Boot Loader v2.5; writing ")));
        for (int tenth = 1; tenth <= 9; ++tenth)
            QVERIFY(out.contains(QRegularExpression(
                QRegularExpression::escape(prefix) +
                QStringLiteral("writing %1 % \\(\\d+/\\d+ commands\\)\n").arg(10 * tenth))));
        QVERIFY(out.contains(QRegularExpression(QRegularExpression::escape(prefix) +
                                                QStringLiteral("updated to v1.2.4 in [0-9.]+ s\n"))));
    }
}

// A USB adapter hands the new firmware's start-up text over in pieces: the outcome
// is the whole label it announced, never the end of whichever read held the first "v".
void TestCli::wholeLabelThroughAdapters_data() {
    QTest::addColumn<SimProduct>("product");
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<QString>("newVersion");
    QTest::newRow("1 ms") << SimProduct::Handheld << 1 << QStringLiteral("1.2.4");
    QTest::newRow("2 ms") << SimProduct::Pellix << 2 << QStringLiteral("1.2.4");
    QTest::newRow("16 ms") << SimProduct::RuveViroder << 16 << QStringLiteral("1.2.4");
    QTest::newRow("1 ms, the same version again") << SimProduct::Pellix << 1 << QStringLiteral("1.0.4");
}

void TestCli::wholeLabelThroughAdapters() {
    QFETCH(SimProduct, product);
    QFETCH(int, latencyMs);
    QFETCH(QString, newVersion);
    CliRig rig;
    SimOptions options;
    options.product = product;
    options.adapterLatencyMs = latencyMs;
    options.newVersion = newVersion;
    rig.addDevice(options);
    const QString file = examplePath(SimulatedDevice(options).product().key + QStringLiteral("-1.2.4.hex"));
    const auto result = CliRig::run(
        {QStringLiteral("update"), file, QStringLiteral("--json"), QStringLiteral("--port"), rig.port(0)});
    QCOMPARE(result.status, 0);
    const auto finished = lastOfKind(CliRig::jsonLines(result.out), QStringLiteral("finished"));
    QCOMPARE(finished.value(QStringLiteral("version")).toString(), QLatin1Char('v') + newVersion);
    QCOMPARE(rig.device(0).flash(), rig.expected(0, file));
    // The terminal's summary line says the same.
    const auto plain = CliRig::run({QStringLiteral("update"), file, QStringLiteral("--port"), rig.port(0)});
    QCOMPARE(plain.status, 0);
    QVERIFY2(plain.outText().contains(QStringLiteral("-> v") + newVersion + QLatin1Char(' ')),
             plain.out.constData());
}

// After the last command a job waits for the new firmware a bounded time: a firmware
// that never announces itself, and an adapter pulled while the device restarts, end it
// as a failure that leaves the device written, its firmware not confirmed.
void TestCli::announcementWaitEnds_data() {
    QTest::addColumn<bool>("pulled");
    QTest::addColumn<QString>("reason");
    QTest::newRow("never announced") << false << QStringLiteral("did not announce itself within 10 s");
    QTest::newRow("pulled after the last K") << true << QStringLiteral("the port vanished");
}

void TestCli::announcementWaitEnds() {
    QFETCH(bool, pulled);
    QFETCH(QString, reason);
    CliRig rig;
    SimOptions options;
    options.product = SimProduct::Pellix;
    if (pulled)
        options.restartDelayMs = 4000;
    else
        options.faults.append(SimFault(K::NoAnnounce));
    auto& device = rig.addDevice(options);
    const QString file = examplePath(QStringLiteral("pellix-1.2.4.hex"));
    bool lastCommand = false;
    afterFinalCommand(device, [&] {
        lastCommand = true;
        if (pulled)
            QTimer::singleShot(300, &device, [&device] { device.disconnectTerminal(); });
    });
    const auto result = CliRig::run(
        {QStringLiteral("update"), file, QStringLiteral("--json"), QStringLiteral("--port"), rig.port(0)});
    QVERIFY(lastCommand);
    QCOMPARE(result.status, 4);
    const auto events = CliRig::jsonLines(result.out);
    QCOMPARE(countOfKind(events, QStringLiteral("finished")), 0);
    const auto failed = lastOfKind(events, QStringLiteral("failed"));
    QVERIFY2(failed.value(QStringLiteral("reason")).toString().contains(reason), result.out.constData());
    QCOMPARE(failed.value(QStringLiteral("state")).toString(), QStringLiteral("written"));
    QCOMPARE(device.flash(), rig.expected(0, file));
    // Its log says the same, with an outcome.
    const auto log = readLog(failed.value(QStringLiteral("log")).toString());
    QVERIFY2(log.result.contains(reason), qPrintable(log.result));
    QVERIFY2(log.state.contains(QStringLiteral("written in full")), qPrintable(log.state));
}

void TestCli::jsonStream() {
    CliRig rig;
    rig.addDevice(SimProduct::Handheld);
    rig.addDevice(SimProduct::Handheld);
    rig.addDevice(SimProduct::RuveViroder);
    const auto result =
        CliRig::run(QStringList{QStringLiteral("update"), handheldFile(), QStringLiteral("--json")} +
                    rig.portArgs({0, 1, 2}));
    QCOMPARE(result.status, 3);
    const auto events = CliRig::jsonLines(result.out);
    QVERIFY(!events.isEmpty());
    for (qsizetype i = 0; i < events.size(); ++i) {
        QVERIFY(events.at(i).contains(QStringLiteral("event")));
        QCOMPARE(events.at(i).contains(QStringLiteral("port")), i + 1 < events.size());
    }
    const auto summary = events.last();
    QCOMPARE(summary.value(QStringLiteral("event")).toString(), QStringLiteral("summary"));
    QCOMPARE(summary.value(QStringLiteral("updated")).toInt(), 2);
    QCOMPARE(summary.value(QStringLiteral("failed")).toInt(), 1);
    QCOMPARE(summary.value(QStringLiteral("status")).toInt(), 3);

    for (int i = 0; i < 2; ++i) {
        const auto mine = eventsOf(events, rig.port(i));
        const auto found = lastOfKind(mine, QStringLiteral("found"));
        QCOMPARE(found.value(QStringLiteral("model")).toString(), QStringLiteral("Orvane Handheld"));
        QCOMPARE(found.value(QStringLiteral("version")).toString(), QStringLiteral("v1.0.4"));
        QCOMPARE(lastOfKind(mine, QStringLiteral("connected")).value(QStringLiteral("bootloader")).toString(),
                 QStringLiteral("Connected to Orvane Boot Loader v2.5"));
        // Progress rises to its total, and the last line of a device is its one outcome.
        qint64 done = -1;
        qint64 total = -1;
        for (const auto& event : mine) {
            if (event.value(QStringLiteral("event")).toString() != QLatin1String("progress"))
                continue;
            QVERIFY(event.value(QStringLiteral("done")).toInteger() > done);
            done = event.value(QStringLiteral("done")).toInteger();
            total = event.value(QStringLiteral("total")).toInteger();
        }
        QVERIFY(total > 0);
        QCOMPARE(done, total);
        QCOMPARE(countOfKind(mine, QStringLiteral("finished")), 1);
        QCOMPARE(countOfKind(mine, QStringLiteral("failed")), 0);
        QCOMPARE(mine.last().value(QStringLiteral("event")).toString(), QStringLiteral("finished"));
        QCOMPARE(mine.last().value(QStringLiteral("version")).toString(), QStringLiteral("v1.2.4"));
    }
    const auto other = eventsOf(events, rig.port(2));
    QCOMPARE(countOfKind(other, QStringLiteral("finished")), 0);
    QCOMPARE(countOfKind(other, QStringLiteral("failed")), 1);
    QCOMPARE(countOfKind(other, QStringLiteral("progress")), 0);
    QCOMPARE(other.last().value(QStringLiteral("code")).toInt(), 3);
    QCOMPARE(other.last().value(QStringLiteral("state")).toString(), QStringLiteral("untouched"));
}

void TestCli::allSkipsAnotherProduct() {
    CliRig rig;
    rig.addDevice(SimProduct::Pellix);
    rig.addDevice(SimProduct::Handheld);
    // A device waiting in its bootloader does not answer the probe: --all never writes to it.
    rig.addDevice(SimProduct::Handheld, {}, false,
                  SimulatedDevice::bootloaderOnlyFlash(SimProduct::Handheld));
    const auto env = CliRig::environment({rig.port(0), rig.port(1), rig.port(2)});
    const auto result = CliRig::run(
        {QStringLiteral("update"), handheldFile(), QStringLiteral("--all"), QStringLiteral("--json")}, env);
    QCOMPARE(result.status, 3);
    QCOMPARE(rig.device(1).flash(), rig.expected(1, handheldFile()));
    QCOMPARE(rig.device(0).received(), QByteArray("H"));
    QCOMPARE(rig.device(0).flash(), rig.initialFlash(0));
    QCOMPARE(rig.device(2).received(), QByteArray("H"));
    QCOMPARE(rig.device(2).flash(), rig.initialFlash(2));

    const auto events = CliRig::jsonLines(result.out);
    QVERIFY(!events.isEmpty());
    QCOMPARE(lastOfKind(eventsOf(events, rig.port(0)), QStringLiteral("failed"))
                 .value(QStringLiteral("reason"))
                 .toString(),
             QStringLiteral("This file is not a valid firmware image for the Pellix"));
    // The port without an answer is no device: not reported, not counted.
    QVERIFY(eventsOf(events, rig.port(2)).isEmpty());
    QCOMPARE(events.last().value(QStringLiteral("updated")).toInt(), 1);
    QCOMPARE(events.last().value(QStringLiteral("failed")).toInt(), 1);
}

void TestCli::portsAndScan() {
    CliRig rig;
    rig.addDevice(SimProduct::Handheld);
    rig.addDevice(SimProduct::Motor);
    rig.addDevice(SimProduct::Pellix, {}, false, SimulatedDevice::bootloaderOnlyFlash(SimProduct::Pellix));
    const auto env = CliRig::environment({rig.port(0), rig.port(1)});

    const auto ports = CliRig::run({QStringLiteral("ports")}, env);
    QCOMPARE(ports.status, 0);
    // The extra ports come after the system's, in their order.
    QVERIFY2(ports.outText().endsWith(QStringLiteral("%1\textra\n%2\textra\n").arg(rig.port(0), rig.port(1))),
             ports.out.constData());

    const auto scan =
        CliRig::run({QStringLiteral("scan"), QStringLiteral("--port"), rig.port(0), QStringLiteral("--port"),
                     rig.port(1), QStringLiteral("--port"), rig.port(2)});
    QCOMPARE(scan.status, 0);
    QCOMPARE(scan.outText(),
             QStringLiteral("%1\tOrvane Handheld\tv1.0.4\n%2\tOrvane Motor Controller\tv1.0.4\n")
                 .arg(rig.port(0), rig.port(1)));
    QVERIFY(scan.errText().contains(rig.port(2) + QStringLiteral(": no device answered")));

    const auto none = CliRig::run({QStringLiteral("scan"), QStringLiteral("--port"), rig.port(2)});
    QCOMPARE(none.status, 3);
    QVERIFY(none.out.isEmpty());

    // For a script: an object per device found, then the summary with the status; nothing else.
    const auto json =
        CliRig::run({QStringLiteral("scan"), QStringLiteral("--json"), QStringLiteral("--port"), rig.port(0),
                     QStringLiteral("--port"), rig.port(1), QStringLiteral("--port"), rig.port(2)});
    QCOMPARE(json.status, 0);
    const auto events = CliRig::jsonLines(json.out);
    QCOMPARE(events.size(), 3);
    QCOMPARE(events.at(0).value(QStringLiteral("event")).toString(), QStringLiteral("found"));
    QCOMPARE(events.at(0).value(QStringLiteral("port")).toString(), rig.port(0));
    QCOMPARE(events.at(0).value(QStringLiteral("model")).toString(), QStringLiteral("Orvane Handheld"));
    QCOMPARE(events.at(0).value(QStringLiteral("version")).toString(), QStringLiteral("v1.0.4"));
    QCOMPARE(events.at(1).value(QStringLiteral("model")).toString(),
             QStringLiteral("Orvane Motor Controller"));
    QCOMPARE(events.at(2).value(QStringLiteral("event")).toString(), QStringLiteral("summary"));
    QCOMPARE(events.at(2).value(QStringLiteral("found")).toInt(), 2);
    QCOMPARE(events.at(2).value(QStringLiteral("status")).toInt(), 0);
    QVERIFY(json.errText().contains(rig.port(2) + QStringLiteral(": no device answered")));

    const auto noneJson = CliRig::run(
        {QStringLiteral("scan"), QStringLiteral("--json"), QStringLiteral("--port"), rig.port(2)});
    QCOMPARE(noneJson.status, 3);
    const auto last = CliRig::jsonLines(noneJson.out);
    QCOMPARE(last.size(), 1);
    QCOMPARE(last.at(0).value(QStringLiteral("event")).toString(), QStringLiteral("summary"));
    QCOMPARE(last.at(0).value(QStringLiteral("status")).toInt(), 3);
}

// Each device's run has a log of its own, named in its events and, after a failure,
// in the summary: the program, the port, the file's digest, every line of the
// conversation, and the outcome with the state the device was left in.
void TestCli::logsEveryDevice() {
    CliRig rig;
    rig.addDevice(SimProduct::Handheld);
    rig.addDevice(SimProduct::Handheld, {SimFault(K::Reply, 3, "N")});
    QTemporaryDir logs;
    const auto result =
        CliRig::run(QStringList{QStringLiteral("update"), handheldFile(), QStringLiteral("--json"),
                                QStringLiteral("--log-dir"), logs.path()} +
                    rig.portArgs({0, 1}));
    QCOMPARE(result.status, 5);
    QCOMPARE(rig.device(0).flash(), rig.expected(0, handheldFile()));
    const auto events = CliRig::jsonLines(result.out);
    const auto finished = lastOfKind(eventsOf(events, rig.port(0)), QStringLiteral("finished"));
    const auto failed = lastOfKind(eventsOf(events, rig.port(1)), QStringLiteral("failed"));
    const auto goodLog = finished.value(QStringLiteral("log")).toString();
    const auto badLog = failed.value(QStringLiteral("log")).toString();
    QCOMPARE(QFileInfo(goodLog).absolutePath(), QFileInfo(logs.path()).absoluteFilePath());
    QCOMPARE(runLogs(logs.path()).size(), 2);

    const auto good = readLog(goodLog);
    QVERIFY(good.timesWellFormed);
    QVERIFY2(good.header.at(1).startsWith(QStringLiteral("Tarnwick 1.2.0 ")),
             qPrintable(good.header.join('|')));
    QVERIFY(good.header.contains(QStringLiteral("Firmware file: %1 (%2 bytes, SHA-256 %3)")
                                     .arg(handheldFile())
                                     .arg(QFileInfo(handheldFile()).size())
                                     .arg(sha256Of(handheldFile()))));
    QVERIFY(good.header.contains(QStringLiteral("Product: Orvane Handheld")));
    // The probe, the restart, the bootloader and every acknowledged command, in order.
    QCOMPARE(good.lines.mid(0, 3),
             (QStringList{QStringLiteral("Looking for Devices on Port %1...").arg(rig.port(0)),
                          QStringLiteral("TX: H"), QStringLiteral("Device Found.")}));
    const auto restart = good.lines.indexOf(QStringLiteral("TX: R"));
    const auto connected = good.lines.indexOf(QStringLiteral("Connected to Orvane Boot Loader v2.5"));
    QVERIFY(restart > 2 && connected > restart);
    QCOMPARE(good.lines.count(QStringLiteral("[OK] Received")), rig.device(0).commands().size());
    QCOMPARE(good.result, QStringLiteral("updated: the new firmware announced v1.2.4"));
    QCOMPARE(good.state, QStringLiteral("updated"));

    const auto bad = readLog(badLog);
    QVERIFY(bad.lines.contains(QStringLiteral("[Checksum Error] Received")));
    QVERIFY2(
        bad.result.startsWith(QStringLiteral("the bootloader reported checksum error (\"N\") at command 3")),
        qPrintable(bad.result));
    QCOMPARE(bad.state,
             QStringLiteral("left in its bootloader, partly written: it waits there for an update"));

    // Without --log-dir the logs go to the user's log folder; a failure's summary says where.
    rig.addDevice(SimProduct::Handheld, {SimFault(K::Reply, 1, "V")});
    const auto plain = CliRig::run(QStringList{QStringLiteral("update"), handheldFile()} + rig.portArgs({2}));
    QCOMPARE(plain.status, 5);
    const auto kept = runLogs(CliRig::logFolder());
    QVERIFY(!kept.isEmpty());
    QVERIFY2(plain.errText().contains(QStringLiteral("%1: its log is %2").arg(rig.port(2), kept.last())),
             plain.err.constData());
}

// A file where the log folder should be: one warning, and every device updated as without logs.
void TestCli::unwritableLogFolderCostsOneWarning() {
    CliRig rig;
    rig.addDevice(SimProduct::Handheld);
    rig.addDevice(SimProduct::Handheld);
    QTemporaryDir dir;
    const auto blocked = dir.filePath(QStringLiteral("logs"));
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const auto result =
        CliRig::run(QStringList{QStringLiteral("update"), handheldFile(), QStringLiteral("--json"),
                                QStringLiteral("--log-dir"), blocked} +
                    rig.portArgs({0, 1}));
    QCOMPARE(result.status, 0);
    for (int i = 0; i < 2; ++i)
        QCOMPARE(rig.device(i).flash(), rig.expected(i, handheldFile()));
    QCOMPARE(result.errText().count(QStringLiteral("The activity log could not be saved: ")), 1);
    for (const auto& event : CliRig::jsonLines(result.out))
        QVERIFY(!event.contains(QStringLiteral("log")));
}

// A usage error names the fault, the command forms and where the whole help is; the
// help's pages of options and statuses are not repeated at the user.
void TestCli::usageErrorShowsTheForms() {
    for (const auto& args :
         {QStringList{QStringLiteral("update"), QStringLiteral("x.hex"), QStringLiteral("--fast")},
          QStringList{QStringLiteral("scan"), QStringLiteral("--all")}, QStringList{}}) {
        const auto result = CliRig::run(args);
        QCOMPARE(result.status, 1);
        QVERIFY(result.out.isEmpty());
        const auto err = result.errText();
        QVERIFY2(err.startsWith(QStringLiteral("tarnwick-cli: ")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("\nUsage:\n  tarnwick-cli ports\n")), qPrintable(err));
        QVERIFY2(err.endsWith(QStringLiteral("Try 'tarnwick-cli --help'.\n")), qPrintable(err));
        QVERIFY2(!err.contains(QStringLiteral("Exit status")), qPrintable(err));
    }
}

// A file that opens but is no serial port is refused in the system's words; every
// program that has /dev/null open is no holder of a serial device.
void TestCli::notASerialDeviceNamesNoHolders() {
    const auto result = CliRig::run(
        {QStringLiteral("update"), handheldFile(), QStringLiteral("--port"), QStringLiteral("/dev/null")});
    QCOMPARE(result.status, 3);
    QVERIFY2(result.outText().contains(QStringLiteral("/dev/null")), result.out.constData());
    QVERIFY2(result.outText().contains(QStringLiteral("could not open the port: ")), result.out.constData());
    QVERIFY2(!result.outText().contains(QStringLiteral("held by")), result.out.constData());
    QVERIFY2(!result.outText().contains(QStringLiteral("your user may not open it")), result.out.constData());
}

void TestCli::portHeldByAnotherProgram() {
    CliRig rig;
    rig.addDevice(SimProduct::Handheld);
    rig.addDevice(SimProduct::Handheld);
    QSerialPort holder(rig.port(0));
    QVERIFY(holder.open(QIODevice::ReadWrite));
    const auto result =
        CliRig::run(QStringList{QStringLiteral("update"), handheldFile()} + rig.portArgs({0, 1}));
    holder.close();
    QCOMPARE(result.status, 3);
    // The system's words, and the program holding the port, which is this test.
    QVERIFY2(result.outText().contains(QStringLiteral("could not open the port: ")), result.out.constData());
    QVERIFY2(result.outText().contains(
                 QStringLiteral("held by tst_cli (pid %1)").arg(QCoreApplication::applicationPid())),
             result.out.constData());
    // The other device is updated all the same.
    QCOMPARE(rig.device(1).flash(), rig.expected(1, handheldFile()));
    QCOMPARE(rig.device(0).flash(), rig.initialFlash(0));
}

void TestCli::userWithoutAccess() {
    // Root keeps its identity but loses its power to override file permissions,
    // so the tool meets the port as a user outside its group would, while the
    // build tree and the firmware file stay readable wherever the checkout lies.
    if (::geteuid() != 0)
        QSKIP("needs root, to hand the port to another user and group and drop the override of permissions");
    const QStringList withoutOverride{QStringLiteral("--bounding-set=-dac_override,-dac_read_search"),
                                      QStringLiteral("--inh-caps=-dac_override,-dac_read_search"),
                                      QStringLiteral("--")};
    {
        QProcess probe;
        probe.start(QStringLiteral("setpriv"), withoutOverride + QStringList{QStringLiteral("true")});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0)
            QSKIP(qPrintable(QStringLiteral("setpriv cannot drop the override of permissions here: ") +
                             (probe.error() == QProcess::FailedToStart
                                  ? QStringLiteral("setpriv is not installed")
                                  : QString::fromLocal8Bit(probe.readAllStandardError()).trimmed())));
    }
    CliRig rig;
    rig.addDevice(SimProduct::Handheld);
    // The port as a USB-serial adapter's device file is on Debian, group dialout and
    // mode 0660, here owned by another user than root.
    const QByteArray path = QFile::encodeName(rig.port(0));
    QCOMPARE(::chown(path.constData(), 65534, 20), 0);
    QCOMPARE(::chmod(path.constData(), 0660), 0);
    QProcess process;
    process.setProcessEnvironment(CliRig::environment());
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral("setpriv"),
                  withoutOverride + QStringList{QStringLiteral(TARNWICK_CLI), QStringLiteral("update"),
                                                handheldFile(), QStringLiteral("--port"), rig.port(0)});
    QVERIFY(process.waitForStarted());
    QVERIFY(finished.wait(30000));
    const auto out = QString::fromUtf8(process.readAllStandardOutput());
    const auto err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(process.exitCode() == 3, qPrintable(out + err));
    // The system's words and the group to join.
    QVERIFY2(out.contains(QStringLiteral("could not open the port: Permission denied")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("members of the group dialout may")), qPrintable(out));
    QCOMPARE(rig.device(0).flash(), rig.initialFlash(0));
    QVERIFY(rig.device(0).received().isEmpty());
}

void TestCli::interruptWhileProbing() {
    CliRig rig;
    // Behind an adapter whose latency timer holds the answer back for a while: the
    // probe is over at the answer, so the signal must come before it.
    SimOptions options;
    options.product = SimProduct::Handheld;
    options.adapterLatencyMs = 255;
    rig.addDevice(options);
    QProcess process;
    process.setProcessEnvironment(CliRig::environment());
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(TARNWICK_CLI),
                  {QStringLiteral("update"), handheldFile(), QStringLiteral("--json"),
                   QStringLiteral("--port"), rig.port(0)});
    QVERIFY(process.waitForStarted());
    // The device has the identify query; its answer is still in the adapter.
    QVERIFY(QTest::qWaitFor([&rig] { return !rig.device(0).received().isEmpty(); }, 10000));
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(finished.wait(10000));
    const QByteArray out = process.readAllStandardOutput();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    const auto events = CliRig::jsonLines(out);
    QVERIFY(!events.isEmpty());
    const auto failed = lastOfKind(events, QStringLiteral("failed"));
    QCOMPARE(failed.value(QStringLiteral("code")).toInt(), 130);
    QCOMPARE(failed.value(QStringLiteral("state")).toString(), QStringLiteral("untouched"));
    QVERIFY(!failed.contains(QStringLiteral("recovery")));
    QVERIFY(process.readAllStandardError().contains(rig.port(0).toUtf8() + ": untouched"));
    QCOMPARE(rig.device(0).received(), QByteArray("H"));
    QCOMPARE(rig.device(0).mode(), SimulatedDevice::Mode::Application);
}

void TestCli::interruptLeavesDevicesRecoverable() {
    CliRig rig;
    // At the wire's real pace, so that the update is still under way when the signal comes.
    rig.addDevice(SimProduct::Handheld, {}, true);
    rig.addDevice(SimProduct::Handheld, {}, true);
    const QString file = handheldFile();

    QProcess process;
    process.setProcessEnvironment(CliRig::environment());
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(TARNWICK_CLI),
                  QStringList{QStringLiteral("update"), file, QStringLiteral("--json")} +
                      rig.portArgs({0, 1}));
    QVERIFY(process.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("\"event\":\"progress\""),
                             20000);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    QVERIFY(finished.wait(10000));
    out += process.readAllStandardOutput();
    const auto err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);

    const auto events = CliRig::jsonLines(out);
    QVERIFY(!events.isEmpty());
    QCOMPARE(events.last().value(QStringLiteral("status")).toInt(), 130);
    for (int i = 0; i < 2; ++i) {
        const auto failed = lastOfKind(eventsOf(events, rig.port(i)), QStringLiteral("failed"));
        QCOMPARE(failed.value(QStringLiteral("code")).toInt(), 130);
        QCOMPARE(failed.value(QStringLiteral("state")).toString(), QStringLiteral("bootloader"));
        QCOMPARE(rig.device(i).mode(), SimulatedDevice::Mode::Bootloader);
    }

    // Each device's recovery command, as printed for people, brings it back.
    static const QRegularExpression command(QStringLiteral("bring it back with: tarnwick-cli (.+)\n"));
    auto matches = command.globalMatch(err);
    int recovered = 0;
    while (matches.hasNext()) {
        const auto args = matches.next().captured(1).split(QLatin1Char(' '));
        const int index = args.last() == rig.port(0) ? 0 : 1;
        QCOMPARE(args, (QStringList{QStringLiteral("update"), file, QStringLiteral("--recovery"),
                                    QStringLiteral("--port"), rig.port(index)}));
        auto& device = rig.device(index);
        // The port closed with a command maybe half sent: the bootloader drops it after
        // its idle gap. Polls sent before then would join it, as on a real line.
        QElapsedTimer quiet;
        quiet.start();
        qint64 last = device.bytesReceived();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                if (std::exchange(last, device.bytesReceived()) != device.bytesReceived())
                    quiet.restart();
                return quiet.elapsed() > 3 * device.options().idleGapMs;
            }(),
            5000);
        const auto sentBefore = device.received().size();
        const auto commandsBefore = device.commands().size();
        const auto result = CliRig::run(args);
        QCOMPARE(result.status, 0);
        QCOMPARE(device.flash(), rig.expected(index, file));
        QCOMPARE(device.mode(), SimulatedDevice::Mode::Application);
        // A device in its bootloader is neither probed nor asked to restart: polls only.
        const auto before = beforeFirstCommand(device, sentBefore, commandsBefore);
        QVERIFY(!before.isEmpty());
        QCOMPARE(before, QByteArray(before.size(), '\xC1'));
        ++recovered;
    }
    QCOMPARE(recovered, 2);
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
