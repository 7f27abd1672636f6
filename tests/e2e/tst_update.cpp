// Whole firmware updates through the real main window against the simulated
// device, from Introduction to Finish Up, with the device's flash checked byte
// for byte; and the ways a run fails.
#include "e2erig.h"
#include "engine/firmware/producttable.h"
#include "engine/protocol/wireformat.h"
#include "engine/session/sessionseam.h"
#include "gui/frmprogress.h"
#include "updatecheck.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

Q_DECLARE_METATYPE(SimProduct)

namespace {
QString dataFile(const QString& name) {
    return QStringLiteral(TARNWICK_TEST_DATA "/firmware/") + name;
}
QString exampleFile(const QString& name) {
    return QStringLiteral(TARNWICK_SOURCE_DIR "/examples/") + name;
}

} // namespace

class TestUpdate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wholeUpdate_data();
    void wholeUpdate();
    void portThatDoesNotOpen();
    void bootloaderNeverAnswers();
    void errorReplyStopsTheRun();
};

void TestUpdate::wholeUpdate_data() {
    QTest::addColumn<SimProduct>("product");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("expanded");
    QTest::addColumn<QString>("connected");

    QTest::newRow("Handheld, largest image") << SimProduct::Handheld << dataFile("handheld-max.hex") << false
                                             << "Connected to Orvane Boot Loader v2.5";
    QTest::newRow("RuveViroder, largest image") << SimProduct::RuveViroder << dataFile("ruveviroder-max.hex")
                                                << false << "Connected to Zarazaravod Boot Loader v2.5";
    QTest::newRow("Pellix, largest image") << SimProduct::Pellix << dataFile("pellix-max.hex") << false
                                           << "Connected to Pellix Boot Loader v2.5";
    QTest::newRow("Motor Controller, largest image")
        << SimProduct::Motor << dataFile("motor-max.hex") << false << "Connected to Pellix Boot Loader v2.5";
    QTest::newRow("Handheld example, expanded view")
        << SimProduct::Handheld << exampleFile("handheld-1.2.4.hex") << true
        << "Connected to Orvane Boot Loader v2.5";
    QTest::newRow("RuveViroder example, expanded view")
        << SimProduct::RuveViroder << exampleFile("ruveviroder-1.2.4.hex") << true
        << "Connected to Zarazaravod Boot Loader v2.5";
}

void TestUpdate::wholeUpdate() {
    QFETCH(SimProduct, product);
    QFETCH(QString, file);
    QFETCH(bool, expanded);
    QFETCH(QString, connected);

    E2eRig rig(0.25);
    SimOptions options;
    options.product = product;
    options.appVersion = "104";
    options.newVersion = QStringLiteral("1.2.4");
    auto& device = rig.addDevice(options);
    const auto initial = device.flash();
    const Product& row = simproduct::tableRow(product);
    auto& w = rig.open();
    if (expanded)
        w.lblTitle_MouseDown(0, 0);

    QVERIFY(rig.reachProgramPage(file));
    QVERIFY(w.lblFilename->text().endsWith(QStringLiteral(" [File Verified]")));
    const auto logBeforeRun = rig.logLines().size();
    w.cmdProgram->click();
    QVERIFY(!w.cmdProgram->isEnabled());
    QVERIFY(w.progressWindowOpen());
    QCOMPARE(w.progressWindow()->Label1->text(),
             QStringLiteral("Programming device... DO NOT UNPLUG OR REMOVE POWER DURING THIS PROCESS."));
    QTRY_COMPARE_WITH_TIMEOUT(w.WIZARD_PAGE, std::int64_t(4), 120000);

    QCOMPARE(w.lblTitle->text(), QStringLiteral("Finish Up"));
    QCOMPARE(w.lblVersion->text(), QStringLiteral("v1.2.4"));
    QVERIFY(!w.progressWindowOpen());
    QVERIFY(!SessionSeam::watchdog(w.session()).isEnabled());
    QVERIFY(!SessionSeam::programTimer(w.session()).isEnabled());
    QCOMPARE(w.Label1->text(), connected);

    // The flash, byte for byte.
    const auto expected = flashAfterUpdate(initial, file, row);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(device.flash().size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        if (device.flash().at(i) != expected.at(i))
            QFAIL(qPrintable(QStringLiteral("flash differs first at 0x%1").arg(i, 4, 16, QLatin1Char('0'))));
    }
    QVERIFY(device.flash().mid(static_cast<int>(device.bootloaderStart())) ==
            initial.mid(static_cast<int>(device.bootloaderStart())));
    QCOMPARE(device.mode(), SimulatedDevice::Mode::Application);

    // The identify query, one "R", polls only until the bootloader answered,
    // then the first erase; and exactly R + P + 4 commands in all.
    const auto sent = device.received();
    QCOMPARE(sent.left(2), QByteArray("HR"));
    int afterPolls = 2;
    while (afterPolls < sent.size() && sent.at(afterPolls) == '\xC1')
        ++afterPolls;
    QVERIFY(afterPolls > 2);
    QCOMPARE(sent.mid(afterPolls, 6), wire::eraseCommand(row.AppVectorAddr));
    const auto image = imageOf(hexRows(file), row);
    const auto rows = (image.size() + row.RowSizeB - 1) / row.RowSizeB;
    const auto pages = (rows + row.PageSizeR - 1) / row.PageSizeR;
    QCOMPARE(device.commands().size(), rows + pages + 4);

    // The run's log lines in order.
    const auto lines = rig.logLines().mid(logBeforeRun);
    if (!expanded) {
        QCOMPARE(lines, QStringList{connected});
    } else {
        const auto first = lines.indexOf(connected);
        QVERIFY(first > 0);
        for (int i = 0; i < first; ++i)
            QVERIFY2(lines.at(i).startsWith(QStringLiteral("TX: ")), qPrintable(lines.at(i)));
        QCOMPARE(lines.at(0), QStringLiteral("TX: R"));
        // The first erase follows the connection line; then for every
        // acknowledgement "[OK] Received", "MakePkt Called [DATA]" and the next
        // command; the last acknowledgement ends the run.
        QCOMPARE(lines.at(first + 1),
                 QStringLiteral("TX: ") + QString::fromLatin1(wire::eraseCommand(row.AppVectorAddr)));
        const auto rest = lines.mid(first + 2);
        QCOMPARE(rest.size() % 3, 1);
        for (int i = 0; i + 1 < rest.size(); i += 3) {
            QCOMPARE(rest.at(i), QStringLiteral("[OK] Received"));
            QCOMPARE(rest.at(i + 1), QStringLiteral("MakePkt Called [DATA]"));
            QVERIFY(rest.at(i + 2).startsWith(QStringLiteral("TX: ")));
        }
        QCOMPARE(rest.last(), QStringLiteral("[OK] Received"));
        QCOMPARE(rest.size() / 3 + 1, device.commands().size());
    }

    // Finished quits.
    QCOMPARE(w.cmdContinue->text(), QStringLiteral("Finished"));
    w.cmdContinue->click();
    QCOMPARE(rig.platform.quitCount, 1);
}

void TestUpdate::portThatDoesNotOpen() {
    E2eRig rig(0.25);
    SimOptions options;
    options.product = SimProduct::Pellix;
    auto& device = rig.addDevice(options);
    auto& w = rig.open();
    QVERIFY(rig.reachProgramPage(exampleFile("pellix-1.2.4.hex")));
    device.disconnectTerminal();
    w.cmdProgram->click();
    QCOMPARE(
        rig.platform.messages,
        QStringList{QStringLiteral("There was an error openning the port. Please make sure the device is "
                                   "plugged in and try again.")});
    QVERIFY(w.cmdProgram->isEnabled());
    QVERIFY(!SessionSeam::programTimer(w.session()).isEnabled());
    QVERIFY(!SessionSeam::watchdog(w.session()).isEnabled());
    QVERIFY(!w.progressWindowOpen());
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(3));
    QCOMPARE(device.received(), QByteArray("H"));
}

void TestUpdate::bootloaderNeverAnswers() {
    E2eRig rig(0.25);
    SimOptions options;
    options.product = SimProduct::Pellix;
    options.faults.append(*parseFault(QStringLiteral("silent")));
    auto& device = rig.addDevice(options);
    const auto initial = device.flash();
    auto& w = rig.open();
    QVERIFY(rig.reachProgramPage(exampleFile("pellix-1.2.4.hex")));
    QElapsedTimer clock;
    clock.start();
    w.cmdProgram->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.platform.quitCount, 1, 10000);
    // 5000 ms at the quarter time scale of this rig.
    QVERIFY2(clock.elapsed() >= 1200, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(
        rig.platform.messages.last(),
        QStringLiteral("No response from device. Please verify the unit is powered up and plugged into the "
                       "computer and try again. The program will now exit."));
    QVERIFY(device.received().count('\xC1') >= 3);
    QVERIFY(device.commands().isEmpty());
    QCOMPARE(device.flash(), initial);
}

void TestUpdate::errorReplyStopsTheRun() {
    E2eRig rig(0.25);
    SimOptions options;
    options.product = SimProduct::Pellix;
    options.faults.append(*parseFault(QStringLiteral("reply@5=N")));
    auto& device = rig.addDevice(options);
    auto& w = rig.open();
    QVERIFY(rig.reachProgramPage(exampleFile("pellix-1.2.4.hex")));
    w.cmdProgram->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.platform.quitCount, 1, 10000);
    QVERIFY(rig.logLines().contains(QStringLiteral("[Checksum Error] Received")));
    QCOMPARE(device.commands().size(), 5);
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(3));
    // The vector row holds no entry: the device will wait in its bootloader.
    const Product& row = simproduct::tableRow(SimProduct::Pellix);
    QCOMPARE(device.flash().mid(static_cast<int>(row.AppVectorAddr + row.RowSizeB - 4), 4),
             QByteArray(4, '\xFF'));
}

QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
