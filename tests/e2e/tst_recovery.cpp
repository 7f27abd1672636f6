// Bringing back a device whose update was interrupted: the device waits in its
// bootloader and no longer answers discovery; recovery mode or the manual
// flash panel programs it through a port picked by hand.
#include "e2erig.h"
#include "engine/protocol/wireformat.h"
#include "engine/session/sessionseam.h"
#include "gui/frmprogress.h"
#include "updatecheck.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace {
QString exampleFile(const QString& name) {
    return QStringLiteral(TARNWICK_SOURCE_DIR "/examples/") + name;
}
const QString PickPort = QStringLiteral("Please select a port for communicating with the device.");

// An update cut off by the cable being pulled at the given command; returns
// what the device's flash holds afterwards.
QByteArray interruptedUpdate(SimProduct product, const QString& file, int command, QByteArray* initial) {
    E2eRig rig(0.25);
    SimOptions options;
    options.product = product;
    options.faults.append(*parseFault(QStringLiteral("disconnect@%1").arg(command)));
    auto& device = rig.addDevice(options);
    *initial = device.flash();
    auto& w = rig.open();
    if (!rig.reachProgramPage(file))
        return {};
    w.cmdProgram->click();
    // The watchdog ends the application with its message.
    if (!QTest::qWaitFor([&] { return rig.platform.quitCount == 1; }, 10000))
        return {};
    if (!rig.platform.messages.last().startsWith(QStringLiteral("No response from device.")))
        return {};
    return device.flash();
}

// Bytes the host sent before the first erase or write command.
QByteArray beforeFirstCommand(const SimulatedDevice& device) {
    const auto sent = device.received();
    const auto first = device.commands().isEmpty() ? QByteArray() : device.commands().first();
    return first.isEmpty() ? sent : sent.left(sent.indexOf(first));
}
} // namespace

class TestRecovery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void interruptedUpdateThroughRecoveryMode();
    void interruptedUpdateThroughManualFlash();
    void recoveryNeedsAPickedPort();
    void recoveryUsesThePickedRow();
    void manualFlashMessages();
    void manualFlashChecksTheChosenProduct();
};

void TestRecovery::interruptedUpdateThroughRecoveryMode() {
    const auto file = exampleFile("pellix-1.2.4.hex");
    const Product& pellix = simproduct::tableRow(SimProduct::Pellix);
    QByteArray initial;
    const auto broken = interruptedUpdate(SimProduct::Pellix, file, 20, &initial);
    QVERIFY(!broken.isEmpty());
    // Never a half-written vector row: the entry is gone, so the device stays in its bootloader.
    QCOMPARE(broken.mid(static_cast<int>(pellix.AppVectorAddr), static_cast<int>(pellix.RowSizeB)),
             QByteArray(static_cast<int>(pellix.RowSizeB), '\xFF'));

    E2eRig rig(0.25);
    SimOptions options;
    options.product = SimProduct::Pellix;
    auto* device = &rig.addDevice(options, broken);
    QCOMPARE(device->mode(), SimulatedDevice::Mode::Bootloader);

    auto& w = rig.open();
    rig.agree();
    // The bootloader does not answer the identify query: discovery finds nothing.
    QTRY_VERIFY(w.cmdRecovery->isVisibleTo(&w));
    QVERIFY(!w.cmdContinue->isEnabled());
    w.cmdRecovery->click();
    QVERIFY(w.Recovery);
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(2));
    // Recovery enables Continue, and the Select Firmware File page disables it again.
    QVERIFY(!w.cmdContinue->isEnabled());
    QVERIFY(!w.cmdRecovery->isVisibleTo(&w));
    QVERIFY(!w.lblModel->isVisibleTo(&w));

    rig.platform.fileChoices << file;
    w.cmdBrowse->click();
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(3));
    QVERIFY(w.lblModel->isVisibleTo(&w));
    QCOMPARE(w.PopupMenu1->pos(), QPoint(w.cmdProgram->x() + w.cmdProgram->width() + 10, w.cmdProgram->y()));
    w.PopupMenu1->setCurrentIndex(1);
    w.cmdProgram->click();
    QVERIFY(!w.PopupMenu1->isVisibleTo(&w));
    QTRY_COMPARE_WITH_TIMEOUT(w.WIZARD_PAGE, std::int64_t(4), 30000);

    QVERIFY(w.Label6->isVisibleTo(&w));
    QVERIFY(w.lblVersion->isVisibleTo(&w));
    QCOMPARE(w.lblVersion->text(), QStringLiteral("v1.2.4"));
    QVERIFY(w.Recovery);
    QVERIFY(!beforeFirstCommand(*device).contains('R'));
    QCOMPARE(device->flash(), flashAfterUpdate(initial, file, pellix));
    QCOMPARE(device->mode(), SimulatedDevice::Mode::Application);
}

void TestRecovery::interruptedUpdateThroughManualFlash() {
    const auto file = exampleFile("motor-1.2.4.hex");
    const Product& motor = simproduct::tableRow(SimProduct::Motor);
    QByteArray initial;
    const auto broken = interruptedUpdate(SimProduct::Motor, file, 3, &initial);
    QVERIFY(!broken.isEmpty());

    E2eRig rig(0.25);
    SimOptions options;
    options.product = SimProduct::Motor;
    auto* device = &rig.addDevice(options, broken);
    QCOMPARE(device->mode(), SimulatedDevice::Mode::Bootloader);

    auto& w = rig.open();
    w.lblTitle_MouseDown(0, 0);
    w.PopupMenu1->setCurrentIndex(1);
    w.PopupMenu2->setCurrentText(QStringLiteral("Orvane Motor Controller"));
    w.PB1->click();
    QCOMPARE(w.PortToUse->name, rig.platform.portList.ports.at(0).name);
    QCOMPARE(w.lblModel->text(), QStringLiteral("Orvane Motor Controller"));
    QCOMPARE(w.lblVersion->text(), QStringLiteral("New Empty Flash Download"));
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(2));
    QVERIFY(!w.tmrAuto->isEnabled());

    rig.platform.fileChoices << file;
    w.cmdBrowse->click();
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(3));
    w.cmdProgram->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.WIZARD_PAGE, std::int64_t(4), 30000);
    QCOMPARE(w.lblVersion->text(), QStringLiteral("v1.2.4"));
    // No scan and no "R": only polls before the run.
    const auto before = beforeFirstCommand(*device);
    QVERIFY(!before.isEmpty());
    QCOMPARE(before, QByteArray(before.size(), '\xC1'));
    QCOMPARE(device->flash(), flashAfterUpdate(initial, file, motor));
}

void TestRecovery::recoveryNeedsAPickedPort() {
    E2eRig rig(0.25);
    rig.addSilentPort();
    auto& w = rig.open();
    rig.agree();
    QTRY_VERIFY(w.cmdRecovery->isVisibleTo(&w));
    w.cmdRecovery_Action();
    rig.platform.fileChoices << exampleFile("pellix-1.2.4.hex");
    w.cmdBrowse_Action();
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(3));
    SessionSeam::serial(w.session()).close();
    w.cmdProgram->click();
    QCOMPARE(rig.platform.messages, QStringList{PickPort});
    QVERIFY(!SessionSeam::serial(w.session()).isOpen());
    QVERIFY(!SessionSeam::programTimer(w.session()).isEnabled());
    QVERIFY(!SessionSeam::watchdog(w.session()).isEnabled());
    QVERIFY(w.cmdProgram->isEnabled());
    QVERIFY(!w.progressWindowOpen());
}

void TestRecovery::recoveryUsesThePickedRow() {
    E2eRig rig(0.25);
    rig.addSilentPort();
    rig.addSilentPort();
    SimOptions options;
    options.product = SimProduct::Pellix;
    auto* device = &rig.addDevice(options, SimulatedDevice::bootloaderOnlyFlash(SimProduct::Pellix));

    auto& w = rig.open();
    rig.agree();
    QTRY_VERIFY(w.cmdRecovery->isVisibleTo(&w));
    w.cmdRecovery_Action();
    rig.platform.fileChoices << exampleFile("pellix-1.2.4.hex");
    w.cmdBrowse_Action();
    w.PopupMenu1->setCurrentIndex(3);
    w.cmdProgram_Action();
    QCOMPARE(w.PortToUse->name, rig.platform.portList.ports.at(2).name);
    QTRY_VERIFY(device->pollsAnswered() >= 1);
    QTRY_COMPARE_WITH_TIMEOUT(w.WIZARD_PAGE, std::int64_t(4), 30000);
    QVERIFY(!beforeFirstCommand(*device).contains('R'));
    QVERIFY(w.Recovery);
}

void TestRecovery::manualFlashMessages() {
    E2eRig rig(0.25);
    rig.addSilentPort();
    rig.addSilentPort();
    auto& w = rig.open();
    w.lblTitle_MouseDown(0, 0);
    QVERIFY(w.PB1->isEnabled());

    // Whatever the product list shows, no port means the port message.
    w.PopupMenu2->setCurrentIndex(1);
    w.PB1_Action();
    QCOMPARE(rig.platform.messages, QStringList{PickPort});
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(0));

    // The port is stored before the product is asked for.
    w.PopupMenu2->setCurrentIndex(0);
    w.PopupMenu1->setCurrentIndex(2);
    w.PB1_Action();
    QCOMPARE(rig.platform.messages.last(),
             QStringLiteral("Please select a product that will be used for downloading new firmware."));
    QCOMPARE(w.PortToUse->name, rig.platform.portList.ports.at(1).name);
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(0));

    // Back to "Select Port": the button stays enabled but asks for a port.
    w.PopupMenu1->setCurrentIndex(0);
    QVERIFY(w.PB1->isEnabled());
    w.PB1_Action();
    QCOMPARE(rig.platform.messages.last(), PickPort);
    QCOMPARE(w.PB1->text(), QStringLiteral("Manual Flash"));
}

void TestRecovery::manualFlashChecksTheChosenProduct() {
    E2eRig rig(0.25);
    SimOptions options;
    options.product = SimProduct::Pellix;
    auto& device = rig.addDevice(options);
    auto& w = rig.open();
    w.lblTitle_MouseDown(0, 0);
    w.PopupMenu1->setCurrentIndex(1);
    w.PopupMenu2->setCurrentText(QStringLiteral("Pellix"));
    w.PB1_Action();
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(2));
    rig.platform.fileChoices << exampleFile("handheld-1.2.4.hex") << exampleFile("pellix-1.2.4.hex");
    w.cmdBrowse_Action();
    QCOMPARE(rig.platform.messages,
             QStringList{QStringLiteral("This file is not a valid firmware image for the Pellix")});
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(2));
    w.cmdBrowse_Action();
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(3));
    // The port was picked by hand: Program sends no "R". The device runs its
    // application, so nothing answers the polls; the watchdog ends it.
    w.cmdProgram_Action();
    QTRY_COMPARE_WITH_TIMEOUT(rig.platform.quitCount, 1, 10000);
    QVERIFY(!device.received().contains('R'));
    QVERIFY(device.received().count('\xC1') >= 2);
}

QTEST_MAIN(TestRecovery)
#include "tst_recovery.moc"
