// Ports that come and go between a scan and Program, as on a service bench
// where the next device is plugged in, or a Bluetooth port appears: the device
// updated is always the one that was found, and no other is ever written.
#include "e2erig.h"
#include "updatecheck.h"

#include <QLabel>
#include <QPushButton>

namespace {

QString exampleFile(const QString& name) {
    return QStringLiteral(TARNWICK_SOURCE_DIR "/examples/") + name;
}

const QString OpenError = QStringLiteral(
    "There was an error openning the port. Please make sure the device is plugged in and try again.");

// The device just added moves to the front of the system's list.
void plugInFront(E2eRig& rig, SimulatedDevice& device) {
    auto& ports = rig.platform.portList.ports;
    for (qsizetype i = 0; i < ports.size(); ++i) {
        if (ports.at(i).systemLocation == device.portName()) {
            ports.move(i, 0);
            return;
        }
    }
}

} // namespace

class TestRealDesks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void anotherDeviceAppears_data();
    void anotherDeviceAppears();
    void chosenPortUnplugged();
    void identifyAgainAfterTheScan();
};

void TestRealDesks::anotherDeviceAppears_data() {
    QTest::addColumn<bool>("duringScan");
    QTest::newRow("between the scan and Program") << false;
    QTest::newRow("during the scan") << true;
}

void TestRealDesks::anotherDeviceAppears() {
    QFETCH(bool, duringScan);
    const auto file = exampleFile("handheld-1.2.4.hex");
    E2eRig rig;
    auto& found = rig.addDevice();
    const auto initial = found.flash();
    auto& w = rig.open();
    // A second Handheld, which would take the same file: the worst device to hit.
    std::unique_ptr<SimulatedDevice> intruder;
    const auto plug = [&] {
        intruder = std::make_unique<SimulatedDevice>(SimOptions{});
        QVERIFY(intruder->open());
        rig.platform.portList.add(intruder->portName(), QStringLiteral("devsim"));
        rig.platform.portList.ports.move(rig.platform.portList.ports.size() - 1, 0);
    };
    if (duringScan) {
        connect(&w, &Window1::logged, this, [&](const QString& line) {
            if (!intruder && line.startsWith(QStringLiteral("Looking for Devices on Port ")))
                plug();
        });
    }
    QVERIFY(rig.reachProgramPage(file));
    if (!duringScan)
        plug();
    QVERIFY(intruder);
    const auto intruderFlash = intruder->flash();
    QCOMPARE(rig.logLines().filter(QStringLiteral("Looking for Devices")).size(), 1);

    w.cmdProgram_Action();
    QTRY_COMPARE_WITH_TIMEOUT(w.WIZARD_PAGE, std::int64_t(4), 30000);
    QCOMPARE(found.flash(), flashAfterUpdate(initial, file, found.product()));
    QVERIFY(intruder->received().isEmpty());
    QCOMPARE(intruder->flash(), intruderFlash);
    QCOMPARE(w.lblVersion->text(), QStringLiteral("v1.2.4"));
}

// The found device's port left the list and another took its place: the run
// does not start, and says so, rather than write to whatever is there now.
void TestRealDesks::chosenPortUnplugged() {
    const auto file = exampleFile("handheld-1.2.4.hex");
    E2eRig rig;
    auto& found = rig.addDevice();
    auto& w = rig.open();
    QVERIFY(rig.reachProgramPage(file));
    const auto foundPort = rig.platform.portList.ports.first();
    rig.platform.portList.ports.removeFirst();
    auto& other = rig.addDevice();
    plugInFront(rig, other);
    const auto heardBefore = found.received();

    w.cmdProgram_Action();
    QCOMPARE(rig.platform.messages.last(), OpenError);
    QCOMPARE(rig.logLines().last(), QStringLiteral("The port is no longer present."));
    QCOMPARE(w.session().phase(), RunPhase::Idle);
    QVERIFY(w.cmdProgram->isEnabled());
    QTest::qWait(300);
    QVERIFY(other.received().isEmpty());
    QCOMPARE(found.received(), heardBefore);

    // Plugged back in, the same device is updated.
    rig.platform.portList.ports.prepend(foundPort);
    const auto initial = found.flash();
    w.cmdProgram_Action();
    QTRY_COMPARE_WITH_TIMEOUT(w.WIZARD_PAGE, std::int64_t(4), 30000);
    QCOMPARE(found.flash(), flashAfterUpdate(initial, file, found.product()));
    QVERIFY(other.received().isEmpty());
}

// The port the scan left open hears the device say who it is once more (a
// button pressed, a restart): the port found stays the one the run opens.
void TestRealDesks::identifyAgainAfterTheScan() {
    const auto file = exampleFile("handheld-1.2.4.hex");
    E2eRig rig;
    auto& found = rig.addDevice();
    const auto initial = found.flash();
    auto& w = rig.open();
    QVERIFY(rig.reachProgramPage(file));
    found.sendBytes("!1104");
    QTRY_COMPARE(rig.logLines().count(QStringLiteral("Device Found.")), 2);
    QCOMPARE(w.PortToUse->systemLocation, found.portName());

    w.cmdProgram_Action();
    QTRY_COMPARE_WITH_TIMEOUT(w.WIZARD_PAGE, std::int64_t(4), 30000);
    QCOMPARE(found.flash(), flashAfterUpdate(initial, file, found.product()));
}

QTEST_MAIN(TestRealDesks)
#include "tst_realdesks.moc"
