// The update session and the device scan on their own: no window in the
// process, only the engine, real pseudo-terminals and simulated devices.
#include "devsim/simulateddevice.h"
#include "engine/firmware/producttable.h"
#include "engine/session/devicescan.h"
#include "engine/session/sessionseam.h"
#include "engine/session/updatesession.h"
#include "platform/periodtimer.h"
#include "support/fakeserial.h"
#include "support/ptypair.h"
#include "support/simdevice.h"
#include "support/slowopencontrol.h"
#include "updatecheck.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

QString exampleFile(const QString& name) {
    return QStringLiteral(TARNWICK_SOURCE_DIR "/examples/") + name;
}

// What the bootloader received before its first erase command.
QByteArray beforeFirstCommand(const SimulatedDevice& device) {
    const auto received = device.received();
    const auto first =
        device.commands().isEmpty() ? received.size() : received.indexOf(device.commands().first());
    return received.left(first);
}

struct Bench {
    explicit Bench(double scale = 1.0)
        : platform(scale) {}

    SimulatedDevice& addDevice(SimOptions options, const QByteArray& flash = {}) {
        auto device = startDevice(options, flash);
        platform.portList.add(device->portName(), QStringLiteral("devsim"));
        devices.push_back(std::move(device));
        return *devices.back();
    }

    // A session with the file's image, or nullptr when the file names no product.
    std::unique_ptr<UpdateSession> session(const QString& file) {
        const auto rows = hexRows(file);
        const Product* product =
            rows.size() >= 2 ? ProductTable::find(rows.at(rows.size() - 2).mid(1)) : nullptr;
        if (!product)
            return nullptr;
        auto s = std::make_unique<UpdateSession>(platform);
        s->setImage(rows, *product);
        return s;
    }

    FakeSerialPlatform platform;
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
};

} // namespace

class TestUpdateSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scanThenUpdate_data();
    void scanThenUpdate();
    void bootloaderWaiting_data();
    void bootloaderWaiting();
    void twoSessionsOneFails_data();
    void twoSessionsOneFails();
    void portGoneBeforeTheRun();
    void resetServesTheNextDevice();
    void slowOpenIsLeftBehind();
};

void TestUpdateSession::scanThenUpdate_data() {
    QTest::addColumn<int>("product");
    QTest::addColumn<QString>("file");
    QTest::newRow("handheld, largest image")
        << int(SimProduct::Handheld) << QStringLiteral(TARNWICK_TEST_DATA "/firmware/handheld-max.hex");
    QTest::newRow("ruveviroder") << int(SimProduct::RuveViroder) << exampleFile("ruveviroder-1.2.4.hex");
    QTest::newRow("motor") << int(SimProduct::Motor) << exampleFile("motor-1.2.4.hex");
    QTest::newRow("pellix") << int(SimProduct::Pellix) << exampleFile("pellix-1.2.4.hex");
}

// The path a front end takes: a scan finds the device, a session updates it.
void TestUpdateSession::scanThenUpdate() {
    QFETCH(int, product);
    QFETCH(QString, file);
    Bench bench;
    SimOptions options;
    options.product = SimProduct(product);
    auto& device = bench.addDevice(options);
    const auto initial = device.flash();

    auto session = bench.session(file);
    QVERIFY(session);
    DeviceScan scan(bench.platform, *session);
    // The scan moves on once the device has answered, rather than after its 2 s.
    SessionSeam::discoverTimer(scan).setHeld(true);
    connect(&scan, &DeviceScan::deviceFound, this, [&scan] {
        QTimer::singleShot(0, &scan, [&scan] { SessionSeam::discoverTimer(scan).tickNow(); });
    });
    QSignalSpy scanned(&scan, &DeviceScan::finished);
    scan.start();
    QVERIFY(scanned.wait(10000));
    QCOMPARE(scan.found().size(), 1);
    const auto found = scan.found().constFirst();
    QCOMPARE(found.port.systemLocation, device.portName());
    QCOMPARE(found.version, QStringLiteral("v1.0.4"));

    QSignalSpy finished(session.get(), &UpdateSession::finished);
    QSignalSpy failed(session.get(), &UpdateSession::failed);
    QList<SessionProgress> progress;
    connect(session.get(), &UpdateSession::progressed, this,
            [&progress](const SessionProgress& p) { progress.append(p); });
    QVERIFY(session->start(found.port, UpdateSession::Entry::RestartDevice, found.version));
    QVERIFY(finished.wait(60000));
    QVERIFY(failed.isEmpty());
    QCOMPARE(finished.first().first().toString(), QStringLiteral("v1.2.4"));
    QCOMPARE(session->phase(), RunPhase::Done);
    QCOMPARE(device.flash(), flashAfterUpdate(initial, file, device.product()));
    QCOMPARE(beforeFirstCommand(device).count('R'), 1);
    // Progress counts commands up to the run's total, which the device confirms.
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().commandsTotal, std::int64_t(device.commands().size()));
    QCOMPARE(session->progress().commandsDone, std::int64_t(device.commands().size()));
    for (qsizetype i = 1; i < progress.size(); ++i)
        QVERIFY(progress.at(i).commandsDone > progress.at(i - 1).commandsDone);
}

void TestUpdateSession::bootloaderWaiting_data() {
    QTest::addColumn<int>("product");
    QTest::addColumn<QString>("file");
    // Recovery and manual flash alike: the bootloader waits, and nothing asks
    // an application to restart into it.
    QTest::newRow("motor") << int(SimProduct::Motor) << exampleFile("motor-1.2.4.hex");
    QTest::newRow("pellix") << int(SimProduct::Pellix) << exampleFile("pellix-1.2.4.hex");
}

void TestUpdateSession::bootloaderWaiting() {
    QFETCH(int, product);
    QFETCH(QString, file);
    Bench bench;
    SimOptions options;
    options.product = SimProduct(product);
    auto& device = bench.addDevice(options, SimulatedDevice::bootloaderOnlyFlash(options.product));
    QCOMPARE(device.mode(), SimulatedDevice::Mode::Bootloader);
    const auto initial = device.flash();

    auto session = bench.session(file);
    QVERIFY(session);
    QSignalSpy finished(session.get(), &UpdateSession::finished);
    QVERIFY(session->start(bench.platform.portList.ports.first(), UpdateSession::Entry::BootloaderWaiting));
    QVERIFY(finished.wait(60000));
    QCOMPARE(device.flash(), flashAfterUpdate(initial, file, device.product()));
    QVERIFY(!beforeFirstCommand(device).contains('R'));
}

void TestUpdateSession::twoSessionsOneFails_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("kind");
    QTest::addColumn<char>("letter");
    QTest::addColumn<qint64>("command");
    QTest::newRow("silent bootloader")
        << QStringLiteral("silent") << int(FailureKind::NoBootloaderReply) << '\0' << qint64(0);
    QTest::newRow("checksum error at command 3")
        << QStringLiteral("reply@3=N") << int(FailureKind::ErrorReply) << 'N' << qint64(3);
    QTest::newRow("unknown command at command 6")
        << QStringLiteral("reply@6=U") << int(FailureKind::ErrorReply) << 'U' << qint64(6);
    QTest::newRow("unplugged at command 5")
        << QStringLiteral("disconnect@5") << int(FailureKind::PortGone) << '\0' << qint64(0);
    QTest::newRow("acknowledgement lost at command 4")
        << QStringLiteral("drop@4") << int(FailureKind::NoAcknowledgement) << '\0' << qint64(4);
}

// One process, two devices, two sessions at once: the fault of one ends that
// session alone, with its reason, and the other device is updated exactly.
void TestUpdateSession::twoSessionsOneFails() {
    QFETCH(QString, fault);
    QFETCH(int, kind);
    QFETCH(char, letter);
    QFETCH(qint64, command);
    Bench bench(0.2);
    const auto file = exampleFile("handheld-1.2.4.hex");
    SimOptions good;
    auto& healthy = bench.addDevice(good);
    SimOptions bad;
    bad.faults.append(*parseFault(fault));
    auto& faulty = bench.addDevice(bad);
    const auto healthyBefore = healthy.flash();

    auto first = bench.session(file);
    auto second = bench.session(file);
    QSignalSpy firstDone(first.get(), &UpdateSession::finished);
    QSignalSpy secondFailed(second.get(), &UpdateSession::failed);
    QSignalSpy secondDone(second.get(), &UpdateSession::finished);
    QVERIFY(first->start(bench.platform.portList.ports.at(0), UpdateSession::Entry::RestartDevice));
    QVERIFY(second->start(bench.platform.portList.ports.at(1), UpdateSession::Entry::RestartDevice));
    QVERIFY(firstDone.wait(60000));
    QTRY_COMPARE_WITH_TIMEOUT(secondFailed.size(), 1, 20000);
    QVERIFY(secondDone.isEmpty());

    QCOMPARE(healthy.flash(), flashAfterUpdate(healthyBefore, file, healthy.product()));
    QCOMPARE(first->phase(), RunPhase::Done);
    const auto failure = second->failure();
    QCOMPARE(second->phase(), RunPhase::Failed);
    QCOMPARE(int(failure.kind), kind);
    QCOMPARE(failure.letter, letter);
    if (command > 0)
        QCOMPARE(failure.command, command);
    if (failure.kind == FailureKind::ErrorReply)
        QVERIFY2(failure.describe().contains(SessionFailure::letterName(letter)),
                 qPrintable(failure.describe()));
    // A failed session lets its port go.
    QVERIFY(!SessionSeam::serial(*second).isOpen());
    Q_UNUSED(faulty)
}

// The port chosen left the list before the run: nothing is opened in its place.
void TestUpdateSession::portGoneBeforeTheRun() {
    Bench bench;
    auto& chosen = bench.addDevice({});
    const auto port = bench.platform.portList.ports.first();
    bench.platform.portList.ports.clear();
    auto& other = bench.addDevice({});
    auto session = bench.session(exampleFile("handheld-1.2.4.hex"));
    QSignalSpy failed(session.get(), &UpdateSession::failed);
    QVERIFY(!session->start(port, UpdateSession::Entry::RestartDevice));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(session->failure().kind, FailureKind::PortNotOpened);
    QCOMPARE(session->openError(), QStringLiteral("The port is no longer present."));
    QTest::qWait(100);
    QVERIFY(chosen.received().isEmpty());
    QVERIFY(other.received().isEmpty());
}

// A bench reuses one session: once reset, it updates the next device as it did the first.
void TestUpdateSession::resetServesTheNextDevice() {
    Bench bench;
    const auto file = exampleFile("pellix-1.2.4.hex");
    SimOptions options;
    options.product = SimProduct::Pellix;
    auto& first = bench.addDevice(options);
    auto& second = bench.addDevice(options);
    const auto firstBefore = first.flash();
    const auto secondBefore = second.flash();
    auto session = bench.session(file);
    QSignalSpy finished(session.get(), &UpdateSession::finished);
    QVERIFY(session->start(bench.platform.portList.ports.at(0), UpdateSession::Entry::RestartDevice));
    QVERIFY(finished.wait(30000));

    const auto lines = session->imageLines();
    session->reset();
    QCOMPARE(session->phase(), RunPhase::Idle);
    QVERIFY(!SessionSeam::serial(*session).isOpen());
    QCOMPARE(session->progress().commandsDone, std::int64_t(0));
    session->setImage(lines, first.product());
    QVERIFY(session->start(bench.platform.portList.ports.at(1), UpdateSession::Entry::RestartDevice));
    QVERIFY(finished.wait(30000));
    QCOMPARE(first.flash(), flashAfterUpdate(firstBefore, file, first.product()));
    QCOMPARE(second.flash(), flashAfterUpdate(secondBefore, file, second.product()));
    QCOMPARE(first.commands().size(), second.commands().size());
}

void TestUpdateSession::slowOpenIsLeftBehind() {
    SlowOpenControl* control = nullptr;
    Bench bench(0.1);
    PtyPair slow;
    QVERIFY(slow.ok());
    bench.platform.portList.add(slow.slavePath(), QStringLiteral("bluetooth"));
    SimOptions options;
    options.product = SimProduct::Pellix;
    auto& device = bench.addDevice(options);
    bench.platform.serialFactory = [&control, &slow] {
        auto made = std::make_unique<SlowOpenControl>(slow.slavePath(), 60000);
        control = made.get();
        return made;
    };
    UpdateSession link(bench.platform);
    DeviceScan scan(bench.platform, link);
    QStringList log;
    connect(&link, &UpdateSession::logged, this, [&log](const QString& line) { log.append(line); });
    // The event loop keeps turning while the slow port connects.
    int ticks = 0;
    QTimer heartbeat;
    connect(&heartbeat, &QTimer::timeout, this, [&ticks] { ++ticks; });
    heartbeat.start(10);

    QSignalSpy scanned(&scan, &DeviceScan::finished);
    scan.start();
    QCOMPARE(log.first(),
             QStringLiteral("Looking for Devices on Port ") + slow.slavePath() + QStringLiteral("..."));
    QVERIFY(scanned.wait(10000));
    QVERIFY(ticks >= 10);
    QCOMPARE(
        log.mid(0, 4),
        (QStringList{
            QStringLiteral("Looking for Devices on Port ") + slow.slavePath() + QStringLiteral("..."),
            QStringLiteral("Could not open Port ") + slow.slavePath() + QStringLiteral("."),
            QStringLiteral("The port did not open within 2 seconds."),
            QStringLiteral("Looking for Devices on Port ") + device.portName() + QStringLiteral("...")}));
    QCOMPARE(scan.found().size(), 1);
    QCOMPARE(scan.found().first().port.systemLocation, device.portName());
    QCOMPARE(scan.found().first().model, QStringLiteral("Pellix"));
    QVERIFY(control);
    QCOMPARE(control->abandoned, 1);
    QCOMPARE(control->lateOpens, 0);
    // Nothing was sent to the port that never opened.
    QVERIFY(slow.read().isEmpty());
}

QTEST_GUILESS_MAIN(TestUpdateSession)
#include "tst_updatesession.moc"
