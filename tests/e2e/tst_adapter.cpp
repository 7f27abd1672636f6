// Whole updates over a modelled FTDI-type USB-serial adapter: the device's bytes
// reach the window at the line's pace in packets cut by the adapter's latency
// timer and its 62-byte buffer, so replies arrive split and joined. At every
// latency a user may meet, the run must end on Finish Up with the flash byte for
// byte and the new version label right.
#include "e2erig.h"
#include "engine/firmware/producttable.h"
#include "engine/session/sessionseam.h"
#include "gui/frmprogress.h"
#include "updatecheck.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

Q_DECLARE_METATYPE(SimProduct)

namespace {

QString dataFile(const QString& name) {
    return QStringLiteral(TARNWICK_TEST_DATA "/firmware/") + name;
}
QString exampleFile(const QString& name) {
    return QStringLiteral(TARNWICK_SOURCE_DIR "/examples/") + name;
}

// Longer than one adapter packet, with a lower-case "v" well before the label, so
// that the text that completes the run is not the one that carries the label.
QByteArray startupText(SimProduct product) {
    return QByteArray("\r\n") + simproduct::name(product).toLatin1() +
           QByteArray(" camera accessory, board revision b, self test ok\r\nstarting application firmware "
                      "v1.2.4");
}

SimOptions adapterDevice(SimProduct product, int latencyMs) {
    SimOptions options;
    options.product = product;
    options.appVersion = "104";
    options.newVersion = QStringLiteral("1.2.4");
    options.pace = true;
    options.adapterLatencyMs = latencyMs;
    options.startupText = startupText(product);
    return options;
}

QString connectionText(SimProduct product) {
    switch (product) {
    case SimProduct::Handheld:
        return QStringLiteral("Connected to Orvane Boot Loader v2.5");
    case SimProduct::RuveViroder:
        return QStringLiteral("Connected to Zarazaravod Boot Loader v2.5");
    case SimProduct::Pellix:
    case SimProduct::Motor:
        break;
    }
    return QStringLiteral("Connected to Pellix Boot Loader v2.5");
}

// Where the flash first differs from the expectation, or an empty text.
QString flashDifference(const QByteArray& flash, const QByteArray& expected) {
    if (expected.isEmpty())
        return QStringLiteral("no expectation");
    if (flash.size() != expected.size())
        return QStringLiteral("flash of %1 bytes, expected %2").arg(flash.size()).arg(expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (flash.at(i) != expected.at(i))
            return QStringLiteral("flash differs first at 0x%1").arg(i, 4, 16, QLatin1Char('0'));
    }
    return {};
}

} // namespace

class TestAdapter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pacedUpdate_data();
    void pacedUpdate();
    void discoveryAtOneMillisecond();
    void recoveryAtSixteenMilliseconds();
    void manualFlashAtSixteenMilliseconds();
};

void TestAdapter::pacedUpdate_data() {
    QTest::addColumn<SimProduct>("product");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("latencyMs");

    // The example files keep the table to a few minutes at the real wire pace; one
    // largest image runs the long stretch of full-row writes.
    const QList<SimProduct> products{SimProduct::Handheld, SimProduct::RuveViroder, SimProduct::Pellix,
                                     SimProduct::Motor};
    for (const SimProduct product : products) {
        const QString name = simproduct::name(product);
        for (const int latency : {1, 2, 16}) {
            QTest::addRow("%s, %d ms", qPrintable(name), latency)
                << product << exampleFile(name + QStringLiteral("-1.2.4.hex")) << latency;
        }
    }
    QTest::newRow("handheld, largest image, 16 ms")
        << SimProduct::Handheld << dataFile(QStringLiteral("handheld-max.hex")) << 16;
}

void TestAdapter::pacedUpdate() {
    QFETCH(SimProduct, product);
    QFETCH(QString, file);
    QFETCH(int, latencyMs);

    // The window's own timer periods: a 2000 ms watchdog against replies the adapter holds back.
    E2eRig rig(1.0);
    SimOptions options = adapterDevice(product, latencyMs);
    // The poll that was already on its way when the first answer came is answered as well.
    options.faults.append(*parseFault(QStringLiteral("double-version")));
    auto& device = rig.addDevice(options);
    const auto initial = device.flash();
    const Product& row = simproduct::tableRow(product);
    auto& w = rig.open();

    QVERIFY(rig.reachProgramPage(file));
    QCOMPARE(w.lblVersion->text(), QStringLiteral("v1.0.4"));
    w.cmdProgram->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.WIZARD_PAGE == 4 || rig.platform.quitCount > 0, 180000);
    QVERIFY2(rig.platform.quitCount == 0, qPrintable(rig.platform.messages.join(QLatin1Char('|'))));
    QCOMPARE(w.lblTitle->text(), QStringLiteral("Finish Up"));
    // The start-up text is still coming in when the page changes; its label follows.
    QTRY_COMPARE(w.lblVersion->text(), QStringLiteral("v1.2.4"));
    QCOMPARE(w.Label1->text(), connectionText(product));
    QVERIFY(device.pollsAnswered() >= 1);

    const QString difference = flashDifference(device.flash(), flashAfterUpdate(initial, file, row));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(device.mode(), SimulatedDevice::Mode::Application);
    // Every command once: the second version reply did not start the sequence again.
    const auto image = imageOf(hexRows(file), row);
    const auto rows = (image.size() + row.RowSizeB - 1) / row.RowSizeB;
    const auto pages = (rows + row.PageSizeR - 1) / row.PageSizeR;
    QCOMPARE(device.commands().size(), rows + pages + 4);
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(4));
}

void TestAdapter::discoveryAtOneMillisecond() {
    // The five-byte identify reply takes 1.3 ms on the wire: a 1 ms timer cuts it.
    E2eRig rig(0.25);
    const auto silent = rig.addSilentPort();
    SimOptions options = adapterDevice(SimProduct::Pellix, 1);
    options.appVersion = "123";
    const auto port = rig.addDevice(options).portName();
    auto& w = rig.open();
    rig.agree();
    QTRY_COMPARE_WITH_TIMEOUT(w.WIZARD_PAGE, std::int64_t(2), 10000);
    QCOMPARE(w.scan().devicesFound(), std::int64_t(1));
    QCOMPARE(w.scan().portToUse(), std::int64_t(1));
    QCOMPARE(w.lblModel->text(), QStringLiteral("Pellix"));
    QCOMPARE(w.lblVersion->text(), QStringLiteral("v1.2.3"));
    QVERIFY(rig.logLines().contains(QStringLiteral("Using ") + port));
    QVERIFY(SessionSeam::state(w.session()).InBuff.isEmpty());
}

void TestAdapter::recoveryAtSixteenMilliseconds() {
    const auto file = exampleFile(QStringLiteral("pellix-1.2.4.hex"));
    const Product& pellix = simproduct::tableRow(SimProduct::Pellix);
    const auto initial = SimulatedDevice::bootloaderOnlyFlash(SimProduct::Pellix);

    E2eRig rig(1.0);
    auto& device = rig.addDevice(adapterDevice(SimProduct::Pellix, 16), initial);
    QCOMPARE(device.mode(), SimulatedDevice::Mode::Bootloader);
    auto& w = rig.open();
    rig.agree();
    QTRY_VERIFY_WITH_TIMEOUT(w.cmdRecovery->isVisibleTo(&w), 10000);
    w.cmdRecovery->click();
    rig.platform.fileChoices << file;
    w.cmdBrowse->click();
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(3));
    w.PopupMenu1->setCurrentIndex(1);
    w.cmdProgram->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.WIZARD_PAGE == 4 || rig.platform.quitCount > 0, 120000);
    QVERIFY2(rig.platform.quitCount == 0, qPrintable(rig.platform.messages.join(QLatin1Char('|'))));
    QTRY_COMPARE(w.lblVersion->text(), QStringLiteral("v1.2.4"));
    QVERIFY(w.lblVersion->isVisibleTo(&w));
    const QString difference = flashDifference(device.flash(), flashAfterUpdate(initial, file, pellix));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestAdapter::manualFlashAtSixteenMilliseconds() {
    const auto file = exampleFile(QStringLiteral("motor-1.2.4.hex"));
    const Product& motor = simproduct::tableRow(SimProduct::Motor);
    const auto initial = SimulatedDevice::bootloaderOnlyFlash(SimProduct::Motor);

    E2eRig rig(1.0);
    auto& device = rig.addDevice(adapterDevice(SimProduct::Motor, 16), initial);
    auto& w = rig.open();
    w.lblTitle_MouseDown(0, 0);
    w.PopupMenu1->setCurrentIndex(1);
    w.PopupMenu2->setCurrentText(QStringLiteral("Orvane Motor Controller"));
    w.PB1->click();
    rig.platform.fileChoices << file;
    w.cmdBrowse->click();
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(3));
    w.cmdProgram->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.WIZARD_PAGE == 4 || rig.platform.quitCount > 0, 120000);
    QVERIFY2(rig.platform.quitCount == 0, qPrintable(rig.platform.messages.join(QLatin1Char('|'))));
    QTRY_COMPARE(w.lblVersion->text(), QStringLiteral("v1.2.4"));
    const QString difference = flashDifference(device.flash(), flashAfterUpdate(initial, file, motor));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

QTEST_MAIN(TestAdapter)
#include "tst_adapter.moc"
