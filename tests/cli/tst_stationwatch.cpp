// How a station learns of ports: told by the system (here, the folder of links it
// watches) rather than by reading the list over and over, the full read kept as a
// safety net; --settle; and a probe that is over at the device's answer.
#include "stationrig.h"

#include <QElapsedTimer>

#include <csignal>

namespace {

// The station has read its list for the first time (it says it watches its ports just
// before): whatever is plugged from now on is new to it.
bool waitUntilWatching(StationRig& rig) {
    const bool said = QTest::qWaitFor(
        [&rig] {
            rig.err += rig.process.readAllStandardError();
            return rig.err.contains("plug devices in");
        },
        20000);
    QTest::qWait(500);
    return said;
}

// Milliseconds from now until the device has received its first byte (the identify
// query); -1 when none comes within the time given.
qint64 untilFirstByte(const SimulatedDevice& device, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    if (!QTest::qWaitFor([&device] { return device.bytesReceived() > 0; }, timeoutMs))
        return -1;
    return clock.elapsed();
}

} // namespace

class TestStationWatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void heardWithoutWaitingForTheFullRead();
    void safetyNetAloneFindsThePort();
    void settleValidated_data();
    void settleValidated();
    void probeEndsAtTheAnswer_data();
    void probeEndsAtTheAnswer();
};

void TestStationWatch::cleanup() {
    qunsetenv("TARNWICK_PORT_RESCAN_MS");
    qunsetenv("TARNWICK_NO_PORT_WATCH");
}

// With the full read a minute apart, a device plugged in is probed once its settle
// time is over and pulled out is seen at once: both were heard.
void TestStationWatch::heardWithoutWaitingForTheFullRead() {
    qputenv("TARNWICK_PORT_RESCAN_MS", "60000");
    CliRig devices;
    auto& device = devices.addDevice(SimProduct::Handheld);
    StationRig rig({QStringLiteral("--settle"), QStringLiteral("300")});
    QVERIFY(rig.started);
    QVERIFY(waitUntilWatching(rig));
    // It says where it hears ports from: the system's source, and the folder of links.
    rig.err += rig.process.readAllStandardError();
    QVERIFY2(rig.err.contains("ports heard from ") && rig.err.contains(rig.ports.toUtf8()) &&
                 rig.err.contains("; the port list is also read every 60 s"),
             rig.err.constData());

    rig.plug(QStringLiteral("a"), device);
    const qint64 firstByte = untilFirstByte(device, 20000);
    QVERIFY2(firstByte >= 250 && firstByte < 2300, qPrintable(QString::number(firstByte)));
    QCOMPARE(device.received().left(1), QByteArray("H"));
    QVERIFY(rig.waitFor(QStringLiteral("a"), QStringLiteral("finished")));
    QCOMPARE(device.flash(), devices.expected(0, handheldFile()));

    QElapsedTimer pulled;
    rig.unplug(QStringLiteral("a"));
    device.disconnectTerminal();
    pulled.start();
    QVERIFY(rig.waitFor(QStringLiteral("a"), QStringLiteral("removed"), 1, 20000));
    QVERIFY2(pulled.elapsed() < 3000, qPrintable(QString::number(pulled.elapsed())));

    rig.signal(SIGINT);
    QCOMPARE(rig.finish(), 0);
}

// Notifications taken away: the full read, every 3 s here, still finds the port (and
// only it does: the probe is not sooner than the next read).
void TestStationWatch::safetyNetAloneFindsThePort() {
    qputenv("TARNWICK_PORT_RESCAN_MS", "3000");
    qputenv("TARNWICK_NO_PORT_WATCH", "1");
    CliRig devices;
    auto& device = devices.addDevice(SimProduct::Handheld);
    StationRig rig({QStringLiteral("--settle"), QStringLiteral("0")});
    QVERIFY(rig.started);
    QVERIFY(waitUntilWatching(rig));

    rig.plug(QStringLiteral("a"), device);
    const qint64 firstByte = untilFirstByte(device, 20000);
    QVERIFY2(firstByte >= 1500, qPrintable(QString::number(firstByte)));
    QVERIFY(rig.waitFor(QStringLiteral("a"), QStringLiteral("finished")));
    QCOMPARE(device.flash(), devices.expected(0, handheldFile()));

    rig.unplug(QStringLiteral("a"));
    device.disconnectTerminal();
    QVERIFY(rig.waitFor(QStringLiteral("a"), QStringLiteral("removed"), 1, 20000));
    rig.signal(SIGINT);
    QCOMPARE(rig.finish(), 0);
}

void TestStationWatch::settleValidated_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    const QString file = handheldFile();
    const QString words = QStringLiteral("--settle takes a whole number of milliseconds from 0 to 60000");
    const QStringList station{QStringLiteral("station"), file};
    QTest::newRow("negative") << station + QStringList{QStringLiteral("--settle"), QStringLiteral("-1")}
                              << words;
    QTest::newRow("a unit") << station + QStringList{QStringLiteral("--settle"), QStringLiteral("500ms")}
                            << words;
    QTest::newRow("a fraction") << station + QStringList{QStringLiteral("--settle"), QStringLiteral("1.5")}
                                << words;
    QTest::newRow("too long") << station + QStringList{QStringLiteral("--settle"), QStringLiteral("60001")}
                              << words;
    QTest::newRow("empty") << station + QStringList{QStringLiteral("--settle="), QStringLiteral("--json")}
                           << words;
    QTest::newRow("left out") << station + QStringList{QStringLiteral("--settle")} << words;
    QTest::newRow("not for update") << QStringList{QStringLiteral("update"),   file,
                                                   QStringLiteral("--port"),   QStringLiteral("/dev/null"),
                                                   QStringLiteral("--settle"), QStringLiteral("100")}
                                    << QStringLiteral("are for station");
    QTest::newRow("not for scan") << QStringList{QStringLiteral("scan"), QStringLiteral("--settle"),
                                                 QStringLiteral("100")}
                                  << QStringLiteral("scan takes only");
}

void TestStationWatch::settleValidated() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const auto result = CliRig::run(args);
    QCOMPARE(result.status, 1);
    QVERIFY2(result.errText().contains(message), qPrintable(result.errText()));
    QVERIFY(result.out.isEmpty());
}

// A device that has answered the identify query is not kept waiting for the rest of
// the discovery period (2 s): scan ends, and update restarts the device, at once.
void TestStationWatch::probeEndsAtTheAnswer_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("scan") << QStringLiteral("scan");
    QTest::newRow("update") << QStringLiteral("update");
}

void TestStationWatch::probeEndsAtTheAnswer() {
    QFETCH(QString, command);
    CliRig devices;
    auto& device = devices.addDevice(SimProduct::Handheld);
    QStringList args{command};
    if (command == QLatin1String("update"))
        args << handheldFile();
    args << devices.portArgs({0}) << QStringLiteral("--json");
    QProcess process;
    process.setProcessEnvironment(CliRig::environment());
    process.start(QStringLiteral(TARNWICK_CLI), args);
    QVERIFY(process.waitForStarted(5000));

    QByteArray out;
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += process.readAllStandardOutput();
            return out.contains("\"found\"");
        },
        20000));
    QElapsedTimer sinceFound;
    sinceFound.start();
    if (command == QLatin1String("scan")) {
        QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
        QCOMPARE(process.exitCode(), 0);
    } else {
        QVERIFY(QTest::qWaitFor([&] { return device.received().contains('R'); }, 20000));
    }
    QVERIFY2(sinceFound.elapsed() < 1500, qPrintable(QString::number(sinceFound.elapsed())));
    if (command == QLatin1String("update")) {
        QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(device.flash(), devices.expected(0, handheldFile()));
    }
}

QTEST_MAIN(TestStationWatch)
#include "tst_stationwatch.moc"
