// The Windows build proven under Wine: tarnwick-demo.exe drives the real window,
// and tarnwick-cli.exe the engine alone, through the Win32 serial control on
// COM5, which Wine maps to the terminal of a tarnwick-devsim process; the
// device's flash dump must be byte for byte what a complete update gives, the
// window must run with the Windows texts, and each run must leave its run log in
// the Wine user's %LOCALAPPDATA%\Tarnwick\logs.
//
// Runs when TARNWICK_WIN64_DEMO and TARNWICK_WIN64_CLI name the Windows programs
// (scripts/test and scripts/windows set them when the Windows build is there);
// skips otherwise.
#include "devsim/simulateddevice.h"
#include "support/runlogreader.h"
#include "updatecheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString example(SimProduct product) {
    return QStringLiteral(TARNWICK_SOURCE_DIR "/examples/") + simproduct::name(product) +
           QStringLiteral("-1.2.4.hex");
}

// Wine sees the Linux file system as drive Z:.
QString windowsPath(const QString& path) {
    return QStringLiteral("Z:") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// Where a path on drive C: is in the Wine prefix; empty for a path elsewhere.
QString inPrefix(const QString& prefix, QString windowsPath) {
    windowsPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!windowsPath.startsWith(QStringLiteral("C:/"), Qt::CaseInsensitive))
        return {};
    return prefix + QStringLiteral("/drive_c/") + windowsPath.mid(3);
}

// The run log of an update of `product` on COM5 with the example file, as a
// Windows program wrote it: the file's digest, every line timed, the outcome.
void checkUpdateLog(const QString& path, SimProduct product, const QString& result) {
    QVERIFY2(path.endsWith(QStringLiteral("_COM5.log")), qPrintable(path));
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

private:
    // The run logs in every Wine user's log folder, oldest first.
    QStringList windowsRunLogs() const;
    // A tarnwick-devsim process with the given flash, its terminal linked as COM5.
    void startDeviceOnCom5(QProcess& devsim, SimProduct product, const QByteArray& flash, const QString& tag);
    // Stops the device and compares its flash dump with what a complete update gives.
    void checkFlash(QProcess& devsim, SimProduct product, const QByteArray& before, const QString& tag);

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
    startDeviceOnCom5(devsim, product, before, tag);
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
        for (QProcess* process : {&demo, &devsim}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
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

void TestWineUpdate::startDeviceOnCom5(QProcess& devsim, SimProduct product, const QByteArray& flash,
                                       const QString& tag) {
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
    // COM5 is the simulator's terminal, as a USB-serial adapter's port would be.
    const QString com5 = m_prefix + QStringLiteral("/dosdevices/com5");
    QFile::remove(com5);
    QVERIFY(QFile::link(terminal, com5));
}

void TestWineUpdate::checkFlash(QProcess& devsim, SimProduct product, const QByteArray& before,
                                const QString& tag) {
    devsim.terminate();
    QTRY_VERIFY_WITH_TIMEOUT(devsim.state() == QProcess::NotRunning, 10000);
    QFile::remove(m_prefix + QStringLiteral("/dosdevices/com5"));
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
    startDeviceOnCom5(devsim, product, before, QStringLiteral("cli"));
    if (QTest::currentTestFailed())
        return;

    QProcess cli;
    cli.setProcessChannelMode(QProcess::SeparateChannels);
    cli.start(QStringLiteral(TARNWICK_SOURCE_DIR "/scripts/wine-run"),
              {m_cli, QStringLiteral("update"), windowsPath(example(product)), QStringLiteral("--port"),
               QStringLiteral("COM5"), QStringLiteral("--json")});
    QVERIFY(cli.waitForStarted());
    const auto stopAll = qScopeGuard([&cli, &devsim] {
        for (QProcess* process : {&cli, &devsim}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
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
    checkUpdateLog(inPrefix(m_prefix, log), product,
                   QStringLiteral("updated: the new firmware announced v1.2.4"));
}

QTEST_GUILESS_MAIN(TestWineUpdate)
#include "tst_wineupdate.moc"
