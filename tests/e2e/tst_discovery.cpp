// Device discovery against simulated devices on real pseudo-terminals, the
// automatic start of a scan, and the response watchdog.
#include "e2erig.h"
#include "engine/session/sessionseam.h"
#include "gui/frmprogress.h"
#include "support/slowopencontrol.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {
const QString NotFound =
    QStringLiteral("Could not find any connected devices. Please make sure the power is on and try again.");
QString looking(const QString& port) {
    return QStringLiteral("Looking for Devices on Port ") + port + "...";
}
} // namespace

class TestDiscovery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void oneDeviceWithRealPeriods();
    void deviceOnTheSecondOfThreePorts();
    void twoDevices();
    void noDeviceAndAPortThatWillNotOpen();
    void noPortAtAll();
    void goingBackScansAgainUnlessAPortWasPicked();
    void portVanishesAndErrorsDuringTheScan();
    void watchdogShowsItsMessageAndQuits();
    void slowPortDoesNotHoldUpTheScan();
};

void TestDiscovery::oneDeviceWithRealPeriods() {
    E2eRig rig(1.0);
    SimOptions options;
    options.appVersion = "104";
    const auto port = rig.addDevice(options).portName();
    auto& w = rig.open();
    w.LogTxt(QStringLiteral("old line"));
    QElapsedTimer clock;
    clock.start();
    rig.agree();
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(1));
    // 100 ms later the scan starts: the log is emptied and the progress window shown.
    QTRY_VERIFY_WITH_TIMEOUT(w.progressWindowOpen(), 1000);
    QCOMPARE(w.progressWindow()->ProgressBar1->maximum(), 1);
    QCOMPARE(w.progressWindow()->ProgressBar1->value(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(w.WIZARD_PAGE, std::int64_t(2), 5000);
    // One 2000 ms window for the one port, after the 100 ms of the automatic start.
    QVERIFY2(clock.elapsed() >= 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(rig.logLines(), QStringList({looking(port), "Device Found.", "Finished searching for devices.",
                                          "Using " + port}));
    QVERIFY(w.TextArea1->text().startsWith(QStringLiteral("old line\r\n")));
    QCOMPARE(w.lblModel->text(), QStringLiteral("Orvane Handheld"));
    QCOMPARE(w.lblVersion->text(), QStringLiteral("v1.0.4"));
    QCOMPARE(w.lblTitle->text(), QStringLiteral("Select Firmware File"));
    QVERIFY(!w.progressWindowOpen());
    QVERIFY(SessionSeam::serial(w.session()).isOpen());
    QCOMPARE(w.scan().portToUse(), std::int64_t(0));
    QCOMPARE(rig.devices.at(0)->received(), QByteArray("H"));
}

void TestDiscovery::deviceOnTheSecondOfThreePorts() {
    E2eRig rig;
    const auto first = rig.addSilentPort();
    SimOptions options;
    options.product = SimProduct::Pellix;
    options.appVersion = "123";
    const auto second = rig.addDevice(options).portName();
    const auto third = rig.addSilentPort();
    auto& w = rig.open();
    rig.agree();
    QTRY_COMPARE(w.WIZARD_PAGE, std::int64_t(2));
    QCOMPARE(rig.logLines(), QStringList({looking(first), looking(second), "Device Found.", looking(third),
                                          "Finished searching for devices.", "Using " + second}));
    QCOMPARE(w.scan().portToUse(), std::int64_t(1));
    QCOMPARE(w.scan().devicesFound(), std::int64_t(1));
    QCOMPARE(w.scan().currentPort(), std::int64_t(3));
    QCOMPARE(w.lblModel->text(), QStringLiteral("Pellix"));
    QCOMPARE(w.lblVersion->text(), QStringLiteral("v1.2.3"));
    QVERIFY(!SessionSeam::discoverTimer(w.scan()).isEnabled());
}

void TestDiscovery::twoDevices() {
    E2eRig rig;
    rig.addDevice();
    SimOptions ruve;
    ruve.product = SimProduct::RuveViroder;
    const auto second = rig.addDevice(ruve).portName();
    auto& w = rig.open();
    rig.agree();
    QTRY_VERIFY(rig.logLines().contains("Using " + second));
    QCOMPARE(w.scan().devicesFound(), std::int64_t(2));
    QCOMPARE(w.scan().portToUse(), std::int64_t(1));
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(1));
    QVERIFY(w.cmdContinue->isEnabled());
    QVERIFY(!w.cmdRecovery->isVisibleTo(&w));
    QCOMPARE(w.lblModel->text(), QStringLiteral("Orvane RuveViroder"));
}

void TestDiscovery::noDeviceAndAPortThatWillNotOpen() {
    E2eRig rig;
    const QString missing = QStringLiteral("/dev/tarnwick-no-such-port");
    rig.addMissingPort(missing);
    const auto silent = rig.addSilentPort();
    auto& w = rig.open();
    rig.agree();
    QTRY_VERIFY(w.cmdRecovery->isVisibleTo(&w));
    const auto lines = rig.logLines();
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines.at(0), looking(missing));
    QCOMPARE(lines.at(1), "Could not open Port " + missing + ".");
    // The operating system's reason follows.
    QVERIFY2(!lines.at(2).isEmpty() && !lines.at(2).startsWith(QStringLiteral("Looking")),
             qPrintable(lines.at(2)));
    QCOMPARE(lines.mid(3), QStringList({looking(silent), "-", NotFound}));
    QVERIFY(!w.cmdContinue->isEnabled());
    QVERIFY(!w.progressWindowOpen());
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(1));
    // The last port probed stays open.
    QVERIFY(SessionSeam::serial(w.session()).isOpen());
}

void TestDiscovery::noPortAtAll() {
    E2eRig rig;
    auto& w = rig.open();
    rig.agree();
    const QString message = QStringLiteral(
        "A communication driver could not be found. Please verify your driver installation and try again.");
    QTRY_COMPARE(rig.platform.messages, QStringList{message});
    QCOMPARE(rig.logLines(), QStringList{message});
    QVERIFY(!w.progressWindowOpen());
    QVERIFY(!SessionSeam::discoverTimer(w.scan()).isEnabled());
    // Not counted again: a device plugged in later still gives the message until a restart.
    rig.addDevice();
    w.cmdAuto_Action();
    QCOMPARE(rig.platform.messages.size(), 2);
    QCOMPARE(w.scan().portCount(), std::int64_t(0));
}

void TestDiscovery::goingBackScansAgainUnlessAPortWasPicked() {
    E2eRig rig;
    auto& device = rig.addDevice();
    auto& w = rig.open();
    rig.agree();
    QTRY_COMPARE(w.WIZARD_PAGE, std::int64_t(2));
    QCOMPARE(device.received(), QByteArray("H"));

    w.cmdBack_Action();
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(1));
    QTRY_COMPARE(w.WIZARD_PAGE, std::int64_t(2));
    QCOMPARE(device.received(), QByteArray("HH"));

    // A port picked by hand: going back starts no scan.
    w.PopupMenu1->setCurrentIndex(1);
    w.cmdBack_Action();
    QVERIFY(!w.tmrAuto->isEnabled());
    QTest::qWait(300);
    QCOMPARE(device.received(), QByteArray("HH"));
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(1));
}

void TestDiscovery::portVanishesAndErrorsDuringTheScan() {
    E2eRig rig;
    rig.scanOnEvents = false;
    auto& first = rig.addDevice();
    auto& second = rig.addDevice();
    const auto secondPort = second.portName();
    SimOptions pellix;
    pellix.product = SimProduct::Pellix;
    rig.addDevice(pellix);
    auto& w = rig.open();
    // The test moves the scan on from port to port itself, each time on the event it waits for.
    SessionSeam::discoverTimer(w.scan()).setHeld(true);
    // The first device is unplugged while its port is being probed, after it
    // answered; the second disappears before its turn.
    bool unplugged = false;
    QObject::connect(&w, &Window1::logged, &w, [&](const QString& line) {
        if (line == QStringLiteral("Device Found.") && !unplugged) {
            unplugged = true;
            first.disconnectTerminal();
            second.disconnectTerminal();
        }
    });
    rig.agree();
    QTRY_VERIFY(unplugged);
    // The port's error is reported while it is still the port being probed.
    QTRY_VERIFY(!rig.logLines().filter(QStringLiteral("ERROR: ")).isEmpty());
    QCOMPARE(w.scan().currentPort(), std::int64_t(0));
    SessionSeam::discoverTimer(w.scan()).tickNow();
    QVERIFY(rig.logLines().contains("Could not open Port " + secondPort + "."));
    SessionSeam::discoverTimer(w.scan()).tickNow();
    QTRY_COMPARE(rig.logLines().count(QStringLiteral("Device Found.")), 2);
    SessionSeam::discoverTimer(w.scan()).tickNow();
    QVERIFY(rig.logLines().contains(QStringLiteral("Finished searching for devices.")));
    QCOMPARE(w.scan().devicesFound(), std::int64_t(2));
    QCOMPARE(w.scan().portToUse(), std::int64_t(2));
    QCOMPARE(w.lblModel->text(), QStringLiteral("Pellix"));
}

void TestDiscovery::watchdogShowsItsMessageAndQuits() {
    E2eRig rig;
    auto& w = rig.open();
    QStringList seenWhileShown;
    rig.platform.onMessage = [&](const QString&) {
        seenWhileShown << QString::number(SessionSeam::programTimer(w.session()).isEnabled())
                       << QString::number(SessionSeam::watchdog(w.session()).isEnabled())
                       << QString::number(rig.platform.quitCount);
    };
    SessionSeam::programTimer(w.session()).setEnabled(true);
    SessionSeam::watchdog(w.session()).setPeriod(5000);
    SessionSeam::watchdog(w.session()).setEnabled(true);
    QTRY_COMPARE(rig.platform.quitCount, 1);
    QCOMPARE(rig.platform.messages,
             QStringList{
                 QStringLiteral("No response from device. Please verify the unit is powered up and plugged "
                                "into the computer and try again. The program will now exit.")});
    // Both timers are off before the message shows, and quitting comes after it.
    QCOMPARE(seenWhileShown, QStringList({"0", "0", "0"}));
}

QTEST_MAIN(TestDiscovery)
#include "tst_discovery.moc"

// A port that takes seconds to open (a Bluetooth serial port connecting) is
// given its discovery period like any other, while the window goes on; then it
// is logged as not opened and the scan moves on to the next port.
void TestDiscovery::slowPortDoesNotHoldUpTheScan() {
    E2eRig rig(0.1);
    rig.scanOnEvents = false;
    const auto slow = rig.addSilentPort();
    SimOptions options;
    options.product = SimProduct::Pellix;
    const auto devicePort = rig.addDevice(options).portName();
    SlowOpenControl* control = nullptr;
    rig.platform.serialFactory = [&control, slow] {
        auto made = std::make_unique<SlowOpenControl>(slow, 60000);
        control = made.get();
        return made;
    };
    auto& w = rig.open();
    int ticks = 0;
    QTimer heartbeat;
    connect(&heartbeat, &QTimer::timeout, &w, [&ticks] { ++ticks; });
    heartbeat.start(10);
    rig.agree();
    QTRY_COMPARE_WITH_TIMEOUT(w.WIZARD_PAGE, std::int64_t(2), 10000);
    QVERIFY(ticks >= 10);
    const auto lines = rig.logLines();
    QCOMPARE(lines.mid(0, 4),
             (QStringList{looking(slow), "Could not open Port " + slow + ".",
                          QStringLiteral("The port did not open within 2 seconds."), looking(devicePort)}));
    QCOMPARE(w.lblModel->text(), QStringLiteral("Pellix"));
    QCOMPARE(w.PortToUse->systemLocation, devicePort);
    QVERIFY(control);
    QCOMPARE(control->abandoned, 1);
    QCOMPARE(control->lateOpens, 0);
    QVERIFY(rig.silent.front()->read().isEmpty());
}
