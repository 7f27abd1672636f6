#include "devsim/simulateddevice.h"
#include "hostport.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

const QString Tool = QStringLiteral(TARNWICK_DEVSIM_EXE);

// Starts the tool and reads the terminal path from the first line of its output.
QString startTool(QProcess& process, const QStringList& arguments) {
    process.start(Tool, arguments);
    if (!process.waitForStarted(5000))
        return {};
    if (!QTest::qWaitFor([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; },
                         5000))
        return {};
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

bool stopTool(QProcess& process, int signal) {
    ::kill(static_cast<pid_t>(process.processId()), signal);
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

class TestDevsimTool : public QObject {
    Q_OBJECT
private slots:
    void helpListsEveryOption();
    void playsTheChosenDeviceOnItsTerminal();
    void flashInAndOut();
    void refusesBadOptions_data();
    void refusesBadOptions();
};

void TestDevsimTool::helpListsEveryOption() {
    QProcess process;
    process.start(Tool, {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);
    const QString help = QString::fromLocal8Bit(process.readAllStandardOutput());
    for (const char* option : {"--product",       "handheld|ruveviroder|pellix|motor",
                               "--app-version",   "--new-version",
                               "--flash-in",      "--flash-out",
                               "--pace",          "--fault",
                               "reply@N=N|V|P|U", "corrupt@N",
                               "drop@N",          "delay@N=MS",
                               "split",           "garbage@N",
                               "double-version",  "silent",
                               "disconnect@N",    "--bootloader-version",
                               "--erase-ms",      "--write-ms",
                               "--restart-delay", "--idle-gap",
                               "--verbose",       "--help"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
}

void TestDevsimTool::playsTheChosenDeviceOnItsTerminal() {
    QProcess process;
    const QString path = startTool(process, {QStringLiteral("--product"), QStringLiteral("pellix"),
                                             QStringLiteral("--app-version"), QStringLiteral("1.0.7"),
                                             QStringLiteral("--pace")});
    QVERIFY2(path.startsWith(QLatin1String("/dev/")), qPrintable(path));

    HostPort host;
    QVERIFY(host.open(path));
    host.send("H");
    QVERIFY(host.waitForBytes(5));
    QCOMPARE(host.take(), QByteArray("!3107"));
    host.send("R");
    // The bootloader runs after the restart delay; poll until it answers.
    QVERIFY(QTest::qWaitFor(
        [&] {
            host.send(QByteArray(1, '\xC1'));
            return host.waitForBytes(4, 100);
        },
        5000));
    QCOMPARE(host.data().right(4), QByteArray::fromHex("10 82 05 4B"));
    host.close();
    QVERIFY(stopTool(process, SIGINT));
}

void TestDevsimTool::flashInAndOut() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("in.bin"));
    const QString out = dir.filePath(QStringLiteral("out.bin"));
    QByteArray image = SimulatedDevice::bootloaderOnlyFlash(SimProduct::Motor);
    image[0x100] = '\x42';
    QFile file(in);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(image);
    file.close();

    QProcess process;
    const QString path = startTool(
        process, {QStringLiteral("--product"), QStringLiteral("motor"), QStringLiteral("--flash-in"), in,
                  QStringLiteral("--flash-out"), out, QStringLiteral("--bootloader-version"),
                  QStringLiteral("3.17"), QStringLiteral("--fault"), QStringLiteral("reply@2=V")});
    QVERIFY2(path.startsWith(QLatin1String("/dev/")), qPrintable(path));
    HostPort host;
    QVERIFY(host.open(path));
    // A blank vector row: the device waits in its bootloader.
    host.send(QByteArray(1, '\xC1'));
    QVERIFY(host.waitForBytes(4));
    QCOMPARE(host.take(), QByteArray::fromHex("10 83 11 4B"));
    const QByteArray erase = QByteArray::fromHex("00 00 00 01 01 FE");
    host.send(erase);
    QVERIFY(host.waitForBytes(1));
    QCOMPARE(host.take(), QByteArray("K"));
    host.send(erase);
    QVERIFY(host.waitForBytes(1));
    QCOMPARE(host.take(), QByteArray("V"));
    host.close();
    QVERIFY(stopTool(process, SIGTERM));

    QFile dumped(out);
    QVERIFY(dumped.open(QIODevice::ReadOnly));
    QByteArray expected = image;
    expected.replace(0, 1024, QByteArray(1024, '\xFF'));
    QCOMPARE(dumped.readAll(), expected);
}

void TestDevsimTool::refusesBadOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("product") << QStringList{"--product", "toaster"};
    QTest::newRow("app version") << QStringList{"--app-version", "1.10.4"};
    QTest::newRow("new version") << QStringList{"--new-version", "12"};
    QTest::newRow("fault") << QStringList{"--fault", "reply@2=Q"};
    QTest::newRow("missing flash file") << QStringList{"--flash-in", "/nonexistent/flash.bin"};
    QTest::newRow("time") << QStringList{"--erase-ms", "-1"};
    QTest::newRow("bootloader version") << QStringList{"--bootloader-version", "2"};
}

void TestDevsimTool::refusesBadOptions() {
    QFETCH(QStringList, arguments);
    QProcess process;
    process.start(Tool, arguments);
    QVERIFY(process.waitForFinished(5000));
    QVERIFY(process.exitCode() != 0);
    QVERIFY(process.readAllStandardOutput().isEmpty());
    QVERIFY(!process.readAllStandardError().isEmpty());
}

QTEST_GUILESS_MAIN(TestDevsimTool)
#include "tst_devsimtool.moc"
