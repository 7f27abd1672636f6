// The demo executable run as a script runs it: offscreen on autopilot, read by
// its output lines, its exit status and the simulated device's flash dump.
#include "devsim/simulateddevice.h"
#include "support/hexfixture.h"
#include "engine/firmware/producttable.h"
#include "support/expectedflash.h"
#include "support/ptypair.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString NotFound = QStringLiteral(
    "LOG: Could not find any connected devices. Please make sure the power is on and try again.");
const QString NoResponse = QStringLiteral("MESSAGE: No response from device. Please verify the unit is "
                                          "powered up and plugged into the computer and try "
                                          "again. The program will now exit.");
const QStringList AllPages{QStringLiteral("PAGE: Introduction"), QStringLiteral("PAGE: Device Discovery"),
                           QStringLiteral("PAGE: Select Firmware File"),
                           QStringLiteral("PAGE: Program Device"), QStringLiteral("PAGE: Finish Up")};

struct DemoRun {
    int status = -1;
    QStringList lines;
    QString errors;
    QByteArray flash;
};

QString example(SimProduct product) {
    return QStringLiteral(TARNWICK_EXAMPLES "/") + simproduct::name(product) + QStringLiteral("-1.2.4.hex");
}

// Runs the demo to its end; --flash-out goes to `flashOut`, which is read back.
// `qtEnvironment` adds variables such as QT_FONT_DPI, as a user's desktop sets them.
DemoRun runDemo(const QStringList& args, const QString& flashOut = {},
                const QStringList& qtEnvironment = {}) {
    QProcess demo;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Its run logs go to a folder of the test's own.
    static QTemporaryDir stateHome;
    environment.insert(QStringLiteral("XDG_STATE_HOME"), stateHome.path());
    for (const auto& setting : qtEnvironment)
        environment.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    demo.setProcessEnvironment(environment);
    QStringList all = args;
    if (!flashOut.isEmpty())
        all << QStringLiteral("--flash-out") << flashOut;
    demo.start(QStringLiteral(TARNWICK_DEMO), all);
    DemoRun run;
    if (!demo.waitForFinished(60000)) {
        demo.kill();
        demo.waitForFinished();
        return run;
    }
    run.status = demo.exitStatus() == QProcess::NormalExit ? demo.exitCode() : -1;
    run.lines =
        QString::fromLatin1(demo.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.errors = QString::fromLocal8Bit(demo.readAllStandardError());
    if (!flashOut.isEmpty()) {
        QFile file(flashOut);
        if (file.open(QIODevice::ReadOnly))
            run.flash = file.readAll();
    }
    return run;
}

QStringList withPrefix(const QStringList& lines, const QString& prefix) {
    QStringList out;
    for (const auto& line : lines) {
        if (line.startsWith(prefix))
            out << line;
    }
    return out;
}

// The example file's image as a standard HEX reader sees it, from address 0 to
// its last filled byte.
QByteArray exampleImage(SimProduct product) {
    QFile file(example(product));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QStringList rows = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QByteArray bytes;
    QList<bool> filled;
    HexFixture::decode(rows, simproduct::tableRow(product).maxImageBytes(), bytes, filled);
    const auto last = filled.lastIndexOf(true);
    return bytes.left(last + 1);
}

QByteArray flashAfterUpdate(SimProduct product, const QByteArray& before) {
    return expectedFlash(before, exampleImage(product), simproduct::tableRow(product));
}

QString describe(const DemoRun& run) {
    return QStringLiteral("status %1\n%2\n%3")
        .arg(run.status)
        .arg(run.lines.join(QLatin1Char('\n')), run.errors);
}

} // namespace

class TestDemo : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void wholeUpdate_data();
    void wholeUpdate();
    void failedRun_data();
    void failedRun();
    void interruptedUpdateIsRecovered();
    void updateOverNamedPort_data();
    void updateOverNamedPort();
    void namedPortRefusesSimulatorOptions();
    void userActions_data();
    void userActions();
    void portsComeAndGo();
    void badActionIsRefused();
    void helpListsEveryOption();

private:
    QTemporaryDir m_dir;
};

void TestDemo::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY(QFile::exists(QStringLiteral(TARNWICK_DEMO)));
    for (const auto product : {SimProduct::Pellix, SimProduct::Motor})
        QVERIFY(!exampleImage(product).isEmpty());
}

void TestDemo::wholeUpdate_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<SimProduct>("product");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<QStringList>("qtEnvironment");

    // The wizard as a user takes it: discovery finds the shipped device, which is
    // asked into its bootloader with "R".
    QTest::newRow("pellix, wizard, paced")
        << QStringList{"--product", "pellix", "--pace"} << SimProduct::Pellix
        << SimulatedDevice::initialFlash(SimProduct::Pellix)
        << QStringList{"LOG: Device Found.", "LOG: Connected to Pellix Boot Loader v2.5"} << QStringList{}
        << QStringList{};
    // The manual flash panel: no scan, a device that waits in its bootloader, no
    // "R"; the widened window logs every byte sent, the poll 0xC1 escaped.
    QTest::newRow("motor, manual flash panel")
        << QStringList{"--manual", "--product", "motor"} << SimProduct::Motor
        << SimulatedDevice::bootloaderOnlyFlash(SimProduct::Motor)
        << QStringList{"LOG: TX: \\xc1", "LOG: Connected to Pellix Boot Loader v2.5"}
        << QStringList{"LOG: TX: R", "LOG: Device Found."} << QStringList{};
    // Qt's own means of choosing a style and a larger font (9 points at 144 dots
    // per inch: the window half as large again), and the clicks still land.
    QTest::newRow("handheld, wizard, Qt's style option and a larger font")
        << QStringList{"--product", "handheld", "-style", "fusion"} << SimProduct::Handheld
        << SimulatedDevice::initialFlash(SimProduct::Handheld)
        << QStringList{"LOG: Device Found.", "DEVICE: Orvane Handheld | v1.2.4"} << QStringList{}
        << QStringList{"QT_FONT_DPI=144"};
}

void TestDemo::wholeUpdate() {
    QFETCH(QStringList, args);
    QFETCH(SimProduct, product);
    QFETCH(QByteArray, before);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);
    QFETCH(QStringList, qtEnvironment);

    const QString out = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).remove(' ') + ".bin");
    const auto run = runDemo(args << "--autopilot"
                                  << "--time-limit"
                                  << "40",
                             out, qtEnvironment);
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    QCOMPARE(withPrefix(run.lines, "PAGE: "), AllPages);
    for (const auto& line : expected)
        QVERIFY2(run.lines.contains(line), qPrintable(line));
    for (const auto& line : absent)
        QVERIFY2(!run.lines.contains(line), qPrintable(line));
    // Scripts read the output line by line: raw bytes from the link never reach it.
    static const QRegularExpression printable(QStringLiteral("^[\\x20-\\x7e]*$"));
    for (const auto& line : run.lines)
        QVERIFY2(printable.match(line).hasMatch(), qPrintable(line));

    const auto flash = flashAfterUpdate(product, before);
    QVERIFY(!flash.isEmpty());
    QCOMPARE(run.flash.size(), flash.size());
    QVERIFY(run.flash == flash);

    if (args.contains("--pace")) {
        const auto runLines = withPrefix(run.lines, "RUN: ");
        const auto floorLines = withPrefix(run.lines, "FLOOR: ");
        QCOMPARE(runLines.size(), 1);
        QCOMPARE(floorLines.size(), 1);
        const double seconds = runLines.constFirst().mid(5).toDouble();
        const double floor = floorLines.constFirst().mid(7).toDouble();
        // Every image byte crossed the link once at least, at 10 bits a byte.
        QVERIFY2(floor >= exampleImage(product).size() * 10.0 / 38400.0, qPrintable(floorLines.constFirst()));
        QVERIFY2(seconds >= floor, qPrintable(runLines.constFirst()));
    }
}

void TestDemo::failedRun_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("lastPage");

    QTest::newRow("file for another product")
        << QStringList{"--product", "pellix", "--firmware", example(SimProduct::Handheld)} << 2
        << "MESSAGE: This file is not a valid firmware image for the Pellix"
        << "PAGE: Select Firmware File";
    QTest::newRow("bootloader never answers") << QStringList{"--product", "pellix", "--fault", "silent"} << 3
                                              << NoResponse << "PAGE: Program Device";
}

void TestDemo::failedRun() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, lastPage);

    const QString out = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).remove(' ') + ".bin");
    const auto run = runDemo(args << "--autopilot"
                                  << "--time-limit"
                                  << "40",
                             out);
    QVERIFY2(run.status == status, qPrintable(describe(run)));
    QVERIFY2(run.lines.contains(message), qPrintable(describe(run)));
    QCOMPARE(withPrefix(run.lines, "PAGE: ").constLast(), lastPage);
    // The dump is written whatever the outcome; nothing was erased or written.
    QVERIFY(run.flash == SimulatedDevice::initialFlash(SimProduct::Pellix));
}

void TestDemo::interruptedUpdateIsRecovered() {
    const auto& pellix = simproduct::tableRow(SimProduct::Pellix);
    const QString interrupted = m_dir.filePath("interrupted.bin");
    const auto first =
        runDemo({"--autopilot", "--product", "pellix", "--fault", "disconnect@40", "--time-limit", "40"},
                interrupted);
    QVERIFY2(first.status == 3, qPrintable(describe(first)));
    QVERIFY(first.lines.contains(NoResponse));
    QVERIFY(!first.lines.contains("PAGE: Finish Up"));
    // The vector row was written blank before the application area: the device
    // now stays in its bootloader.
    QCOMPARE(first.flash.size(), SimulatedDevice::flashSize(SimProduct::Pellix));
    QCOMPARE(first.flash.mid(pellix.AppVectorAddr, pellix.RowSizeB), QByteArray(pellix.RowSizeB, '\xFF'));

    const auto second = runDemo(
        {"--autopilot", "--recovery", "--product", "pellix", "--flash-in", interrupted, "--time-limit", "40"},
        m_dir.filePath("recovered.bin"));
    QVERIFY2(second.status == 0, qPrintable(describe(second)));
    // The bootloader does not answer the identify query, so discovery finds nothing.
    QVERIFY(second.lines.contains(NotFound));
    QVERIFY(!second.lines.contains("LOG: Device Found."));
    QCOMPARE(withPrefix(second.lines, "PAGE: "), AllPages);
    QVERIFY(second.flash ==
            flashAfterUpdate(SimProduct::Pellix, SimulatedDevice::initialFlash(SimProduct::Pellix)));
}

void TestDemo::updateOverNamedPort_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("tag");
    const auto shipped = SimulatedDevice::initialFlash(SimProduct::Pellix);
    QTest::newRow("wizard") << QStringList{} << shipped << QStringLiteral("LOG: Device Found.");
    QTest::newRow("manual flash panel")
        << QStringList{"--manual"} << SimulatedDevice::bootloaderOnlyFlash(SimProduct::Pellix)
        << QStringLiteral("LOG: TX: \\xc1");
}

// --port: no built-in simulator; the device here plays on its own terminal, as
// tarnwick-devsim or hardware would, and the demo finds it by the name given.
void TestDemo::updateOverNamedPort() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, before);
    QFETCH(QString, tag);

    SimOptions options;
    options.product = SimProduct::Pellix;
    SimulatedDevice device(options);
    QVERIFY(device.setFlash(before));
    QString error;
    QVERIFY2(device.open(&error), qPrintable(error));

    QProcess demo;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Its run logs go to a folder of the test's own.
    static QTemporaryDir stateHome;
    environment.insert(QStringLiteral("XDG_STATE_HOME"), stateHome.path());
    demo.setProcessEnvironment(environment);
    demo.start(QStringLiteral(TARNWICK_DEMO), args << "--autopilot"
                                                   << "--product"
                                                   << "pellix"
                                                   << "--port" << device.portName() << "--time-limit"
                                                   << "40");
    // The device answers from this process's event loop while the demo runs.
    QTRY_VERIFY_WITH_TIMEOUT(demo.state() == QProcess::NotRunning, 60000);
    DemoRun run;
    run.status = demo.exitStatus() == QProcess::NormalExit ? demo.exitCode() : -1;
    run.lines =
        QString::fromLatin1(demo.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.errors = QString::fromLocal8Bit(demo.readAllStandardError());
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    QCOMPARE(withPrefix(run.lines, "PAGE: "), AllPages);
    QVERIFY2(run.lines.contains(tag), qPrintable(describe(run)));
    QVERIFY(device.flash() == flashAfterUpdate(SimProduct::Pellix, before));
    // Linux runs as the current macOS build.
    QVERIFY2(run.lines.contains(R"(TEXTS: macOS x86-64 | quit item "&Quit" | line end \x0d)"),
             qPrintable(describe(run)));
}

void TestDemo::namedPortRefusesSimulatorOptions() {
    for (const QStringList& extra : {QStringList{"--fault", "silent"}, QStringList{"--flash-out", "x.bin"},
                                     QStringList{"--pace"}, QStringList{"--app-version", "1.0.0"}}) {
        const auto run = runDemo(QStringList{"--autopilot", "--port", "/dev/null"} + extra);
        QVERIFY2(run.status == 1, qPrintable(describe(run)));
        QVERIFY2(run.errors.contains("does not apply with --port"), qPrintable(run.errors));
        QVERIFY(withPrefix(run.lines, "PAGE: ").isEmpty());
    }
}

void TestDemo::userActions_data() {
    QTest::addColumn<QStringList>("acts");
    QTest::addColumn<QStringList>("expected");
    const QString motor = example(SimProduct::Motor);
    // The seen paths, tried from outside: none of them may change the run.
    QTest::newRow("another file during a run")
        << QStringList{"command=3:close-progress", "command=3:cmdBack",    "command=3:file=" + motor,
                       "command=3:cmdBrowse",      "command=3:key=Escape", "command=4:pbHello",
                       "command=4:cmdAuto"}
        << QStringList{"ACT: close-progress done",
                       "ACT: cmdBack skipped (disabled)",
                       "ACT: file=" + motor + " done",
                       "ACT: cmdBrowse skipped (not visible)",
                       "ACT: key=Escape done",
                       "ACT: pbHello skipped (outside the window)",
                       "ACT: cmdAuto skipped (outside the window)"};
    QTest::newRow("the progress window blocks the main window")
        << QStringList{"command=2:cmdClose"}
        << QStringList{"ACT: cmdClose skipped (the \"Please Wait\" window blocks the main window)"};
    QTest::newRow("Continue during a scan")
        << QStringList{"scan:close-progress", "scan:cmdContinue", "scan:key=Return", "page=3:cmdRecovery"}
        << QStringList{"ACT: close-progress done", "ACT: cmdContinue skipped (disabled)",
                       "ACT: key=Return done", "ACT: cmdRecovery skipped (not visible)"};
    QTest::newRow("keys on the Introduction page")
        << QStringList{"page=0:key=Tab", "page=0:key=Backtab", "page=4:cmdContinue"}
        << QStringList{"ACT: key=Tab done", "ACT: key=Backtab done", "ACT: cmdContinue done"};
}

// The autopilot's run goes on whatever the actions try, and writes the file it verified.
void TestDemo::userActions() {
    QFETCH(QStringList, acts);
    QFETCH(QStringList, expected);
    QStringList args{"--autopilot", "--time-limit", "40"};
    for (const auto& act : acts)
        args << "--act" << act;
    const QString out = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).remove(' ') + ".bin");
    const auto run = runDemo(args, out);
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    QCOMPARE(withPrefix(run.lines, "PAGE: "), AllPages);
    const auto actLines = withPrefix(run.lines, "ACT: ");
    for (const auto& line : expected)
        QVERIFY2(actLines.contains(line), qPrintable(line + QLatin1Char('\n') + describe(run)));
    QCOMPARE(actLines.size(), acts.size());
    QVERIFY(run.flash ==
            flashAfterUpdate(SimProduct::Handheld, SimulatedDevice::initialFlash(SimProduct::Handheld)));
}

// Serial ports plugged in ahead of the device, during the scan and before
// Program, are never written; unplugging a port that is not there is said.
void TestDemo::portsComeAndGo() {
    PtyPair duringScan;
    PtyPair beforeProgram;
    QVERIFY(duringScan.ok() && beforeProgram.ok());
    const QStringList acts{"scan:plug=" + duringScan.slavePath(), "page=3:plug=" + beforeProgram.slavePath(),
                           "page=3:unplug=/dev/no-such-port"};
    QStringList args{"--autopilot", "--time-limit", "40"};
    for (const auto& act : acts)
        args << "--act" << act;
    const auto run = runDemo(args, m_dir.filePath(QStringLiteral("plugged.bin")));
    QVERIFY2(run.status == 0, qPrintable(describe(run)));
    QCOMPARE(withPrefix(run.lines, "PAGE: "), AllPages);
    QCOMPARE(withPrefix(run.lines, "ACT: "),
             (QStringList{"ACT: plug=" + duringScan.slavePath() + " done",
                          "ACT: plug=" + beforeProgram.slavePath() + " done",
                          "ACT: unplug=/dev/no-such-port skipped (no such port)"}));
    QVERIFY(run.flash ==
            flashAfterUpdate(SimProduct::Handheld, SimulatedDevice::initialFlash(SimProduct::Handheld)));
    QVERIFY(duringScan.read().isEmpty());
    QVERIFY(beforeProgram.read().isEmpty());
}

void TestDemo::badActionIsRefused() {
    for (const char* act :
         {"page=5:cmdBack", "scan:rdoIntro", "command=0:cmdBack", "scan:key=F1", "cmdBack"}) {
        const auto run = runDemo({"--autopilot", "--act", QString::fromLatin1(act)});
        QVERIFY2(run.status == 1 && run.errors.contains(QStringLiteral("--act")), act);
    }
}

void TestDemo::helpListsEveryOption() {
    const auto run = runDemo({"--help"});
    QCOMPARE(run.status, 0);
    const QString help = run.lines.join(QLatin1Char('\n'));
    for (const char* option :
         {"--product", "--app-version", "--new-version", "--firmware", "--autopilot", "--expanded",
          "--flash-in", "--flash-out", "--pace", "--fault", "--recovery", "--manual", "--port",
          "--time-limit", "--act", "--adapter-latency", "--startup-text"})
        QVERIFY2(help.contains(QLatin1String(option) + QLatin1Char(' ')), option);
}

QTEST_GUILESS_MAIN(TestDemo)
#include "tst_demo.moc"
