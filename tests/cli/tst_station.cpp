// tarnwick-cli station end to end: the real binary watching a folder of ports
// (TARNWICK_EXTRA_PORTS), simulated devices plugged in and pulled out by linking
// their terminals there and removing the links, every flash checked byte for byte
// and every record line checked against what happened.
#include "stationrig.h"
#include "support/ptypair.h"
#include "support/runlogreader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSerialPort>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <csignal>
#include <unistd.h>

namespace {

using K = SimFault::Kind;

} // namespace

class TestStation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void devicesComeAndGo();
    void expectedVersion();
    void oneSlotsFaultTouchesNoOther_data();
    void oneSlotsFaultTouchesNoOther();
    void firstCtrlCLetsWritingFinish();
    void secondCtrlCStopsTheWriting();
    void persistentPortWithDevicesSwapped();
    void refusedFileOpensNoPort();
    void throughAdapters_data();
    void throughAdapters();
    void oneRecordPerAttempt_data();
    void oneRecordPerAttempt();
    void portHeldByAnotherProgram();
    void nothingCarriedFromTheAttemptBefore();
    void pulledWhileTheNewFirmwareStarts();
    void stuckInItsBootloader_data();
    void stuckInItsBootloader();
    void emptyPortLeavesNoLog();
    void recordRenamedWhileRunning();
};

// Three Handhelds plugged at different moments, each written once and not again while
// it stays; one pulled and plugged back is written again; a Pellix among them is left alone.
void TestStation::devicesComeAndGo() {
    CliRig devices;
    for (int i = 0; i < 3; ++i)
        devices.addDevice(SimProduct::Handheld);
    auto& pellix = devices.addDevice(SimProduct::Pellix);
    StationRig rig({QStringLiteral("--station-name"), QStringLiteral("bench 3")});
    QVERIFY(rig.started);

    rig.plug(QStringLiteral("a"), devices.device(0));
    QVERIFY(rig.waitFor(QStringLiteral("a"), QStringLiteral("found")));
    rig.plug(QStringLiteral("b"), devices.device(1));
    rig.plug(QStringLiteral("p"), pellix);
    QVERIFY(rig.waitFor(QStringLiteral("a"), QStringLiteral("finished")));
    rig.plug(QStringLiteral("c"), devices.device(2));
    QVERIFY(rig.waitFor(QStringLiteral("b"), QStringLiteral("finished")));
    QVERIFY(rig.waitFor(QStringLiteral("c"), QStringLiteral("finished")));
    QVERIFY(rig.waitFor(QStringLiteral("p"), QStringLiteral("failed")));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(devices.device(i).flash(), devices.expected(i, handheldFile()));
    QCOMPARE(pellix.flash(), devices.initialFlash(3));
    QVERIFY(!pellix.received().contains('R'));

    // They stay: the probes that check they are there write nothing more.
    const auto commandsBefore = devices.device(0).commands().size();
    QTest::qWait(6000);
    QCOMPARE(devices.device(0).commands().size(), commandsBefore);
    QCOMPARE(rig.count(QStringLiteral("a"), QStringLiteral("finished")), 1);
    QCOMPARE(rig.count(QStringLiteral("a"), QStringLiteral("removed")), 0);

    // Pulled and plugged back: a new attempt, written again.
    rig.unplug(QStringLiteral("a"));
    QVERIFY(rig.waitFor(QStringLiteral("a"), QStringLiteral("removed")));
    rig.plug(QStringLiteral("a"), devices.device(0));
    QVERIFY(rig.waitFor(QStringLiteral("a"), QStringLiteral("finished"), 2));
    const auto second = rig.eventsOf(QStringLiteral("a"), QStringLiteral("finished")).last();
    QCOMPARE(second.value(QStringLiteral("before")).toString(), QStringLiteral("v1.2.4"));
    QCOMPARE(devices.device(0).flash(), devices.expected(0, handheldFile()));

    rig.signal(SIGINT);
    QCOMPARE(rig.finish(), 3);
    const auto summary = rig.events().last();
    QCOMPARE(summary.value(QStringLiteral("event")).toString(), QStringLiteral("summary"));
    QCOMPARE(summary.value(QStringLiteral("updated")).toInt(), 4);
    QCOMPARE(summary.value(QStringLiteral("failed")).toInt(), 1);
    QCOMPARE(summary.value(QStringLiteral("total")).toInt(), 5);

    // Every attempt has its record line, in the order the results showed.
    const auto records = rig.records();
    QCOMPARE(records.size(), 5);
    QSet<QString> attempts;
    qint64 seq = 0;
    for (const auto& record : records) {
        for (const auto& field :
             {"time",    "seconds", "port",    "serial", "vid",   "pid",   "location", "model",   "before",
              "after",   "result",  "code",    "reason", "state", "file",  "sha256",   "version", "log",
              "attempt", "unit",    "station", "seq",    "slot",  "label", "profile"})
            QVERIFY2(record.contains(QLatin1String(field)), field);
        // Numbered one after the other in the order written, each attempt with a name of its own.
        QCOMPARE(record.value(QStringLiteral("seq")).toInteger(), ++seq);
        const auto attempt = record.value(QStringLiteral("attempt")).toString();
        QVERIFY2(!QUuid::fromString(attempt).isNull(), qPrintable(attempt));
        attempts.insert(attempt);
        QCOMPARE(record.value(QStringLiteral("station")).toString(), QStringLiteral("bench 3"));
        QCOMPARE(record.value(QStringLiteral("slot")).toString(),
                 record.value(QStringLiteral("port")).toString());
        QCOMPARE(record.value(QStringLiteral("profile")).toString(), QString());
        // No slot failed before an attempt on it: every attempt is a unit of its own.
        QCOMPARE(record.value(QStringLiteral("unit")).toString(), attempt);
        QVERIFY(QDateTime::fromString(record.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs)
                    .isValid());
        QCOMPARE(record.value(QStringLiteral("file")).toString(), handheldFile());
        QCOMPARE(record.value(QStringLiteral("sha256")).toString(), sha256Of(handheldFile()));
        QCOMPARE(record.value(QStringLiteral("version")).toString(), QStringLiteral("1.2.0"));
        QVERIFY(QFileInfo::exists(record.value(QStringLiteral("log")).toString()));
    }
    QCOMPARE(attempts.size(), records.size());
    // The counters and the numbering are kept beside the record for the next run.
    QVERIFY(QFileInfo::exists(rig.record + QStringLiteral(".state/counters.json")));
    for (const auto& slot : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        const auto record = recordOf(records, slot);
        QCOMPARE(record.value(QStringLiteral("result")).toString(), QStringLiteral("updated"));
        QCOMPARE(record.value(QStringLiteral("code")).toInt(), 0);
        QCOMPARE(record.value(QStringLiteral("model")).toString(), QStringLiteral("Orvane Handheld"));
        QCOMPARE(record.value(QStringLiteral("before")).toString(), QStringLiteral("v1.0.4"));
        QCOMPARE(record.value(QStringLiteral("after")).toString(), QStringLiteral("v1.2.4"));
        QCOMPARE(record.value(QStringLiteral("state")).toString(), QStringLiteral("written"));
    }
    QCOMPARE(recordOf(records, QStringLiteral("a"), 1).value(QStringLiteral("before")).toString(),
             QStringLiteral("v1.2.4"));
    const auto stranger = recordOf(records, QStringLiteral("p"));
    QCOMPARE(stranger.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    QCOMPARE(stranger.value(QStringLiteral("code")).toInt(), 3);
    QCOMPARE(stranger.value(QStringLiteral("reason")).toString(),
             QStringLiteral("This file is not a valid firmware image for the Pellix"));
    QCOMPARE(stranger.value(QStringLiteral("state")).toString(), QStringLiteral("untouched"));
    // The record of each result was on disk before the result was shown: the
    // record file holds the line of the last result reported before the summary.
    QCOMPARE(recordOf(records, QStringLiteral("a"), 1).value(QStringLiteral("log")).toString(),
             second.value(QStringLiteral("log")).toString());
}

// A device already showing the version expected is recorded as current and never
// written; a file whose firmware announces another version fails the device.
void TestStation::expectedVersion() {
    CliRig devices;
    SimOptions updated;
    updated.product = SimProduct::Handheld;
    updated.appVersion = "124";
    auto& current = devices.addDevice(updated);
    auto& stale = devices.addDevice(SimProduct::Handheld);
    {
        StationRig rig({QStringLiteral("--expect-version"), QStringLiteral("v1.2.4")});
        rig.plug(QStringLiteral("now"), current);
        QVERIFY(rig.waitFor(QStringLiteral("now"), QStringLiteral("current")));
        QVERIFY(current.commands().isEmpty());
        QVERIFY(!current.received().contains('R'));
        rig.signal(SIGTERM);
        QCOMPARE(rig.finish(), 0);
        const auto record = recordOf(rig.records(), QStringLiteral("now"));
        QCOMPARE(record.value(QStringLiteral("result")).toString(), QStringLiteral("current"));
        QCOMPARE(record.value(QStringLiteral("before")).toString(), QStringLiteral("v1.2.4"));
        QCOMPARE(record.value(QStringLiteral("state")).toString(), QStringLiteral("untouched"));
    }
    {
        StationRig rig({QStringLiteral("--expect-version"), QStringLiteral("v1.3.0")});
        rig.plug(QStringLiteral("old"), stale);
        QVERIFY(rig.waitFor(QStringLiteral("old"), QStringLiteral("failed")));
        const auto failed = rig.eventsOf(QStringLiteral("old"), QStringLiteral("failed")).last();
        QCOMPARE(failed.value(QStringLiteral("reason")).toString(),
                 QStringLiteral("announced v1.2.4, expected v1.3.0"));
        QCOMPARE(failed.value(QStringLiteral("code")).toInt(), 6);
        rig.signal(SIGINT);
        QCOMPARE(rig.finish(), 6);
        const auto record = recordOf(rig.records(), QStringLiteral("old"));
        QCOMPARE(record.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
        QCOMPARE(record.value(QStringLiteral("after")).toString(), QStringLiteral("v1.2.4"));
    }
}

void TestStation::oneSlotsFaultTouchesNoOther_data() {
    QTest::addColumn<SimFault>("fault");
    QTest::addColumn<bool>("pull");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("state");
    QTest::newRow("error reply") << SimFault(K::Reply, 4, "N") << false << 5 << "bootloader";
    QTest::newRow("silence") << SimFault(K::Silent) << false << 4 << "bootloader";
    QTest::newRow("unplugged mid-write") << SimFault(K::Disconnect, 6) << true << 4 << "bootloader";
}

void TestStation::oneSlotsFaultTouchesNoOther() {
    QFETCH(SimFault, fault);
    QFETCH(bool, pull);
    QFETCH(int, code);
    QFETCH(QString, state);
    CliRig devices;
    devices.addDevice(SimProduct::Handheld, {fault});
    devices.addDevice(SimProduct::Handheld);
    devices.addDevice(SimProduct::Handheld);
    StationRig rig;
    for (int i = 0; i < 3; ++i)
        rig.plug(QStringLiteral("s%1").arg(i), devices.device(i));
    if (pull) {
        QVERIFY(QTest::qWaitFor([&] { return !devices.device(0).isOpen(); }, 30000));
        rig.unplug(QStringLiteral("s0"));
    }
    QVERIFY(rig.waitFor(QStringLiteral("s0"), QStringLiteral("failed")));
    QVERIFY(rig.waitFor(QStringLiteral("s1"), QStringLiteral("finished")));
    QVERIFY(rig.waitFor(QStringLiteral("s2"), QStringLiteral("finished")));
    for (int i = 1; i < 3; ++i)
        QCOMPARE(devices.device(i).flash(), devices.expected(i, handheldFile()));
    const auto failed = rig.eventsOf(QStringLiteral("s0"), QStringLiteral("failed")).last();
    QCOMPARE(failed.value(QStringLiteral("code")).toInt(), code);
    QCOMPARE(failed.value(QStringLiteral("state")).toString(), state);
    QCOMPARE(failed.value(QStringLiteral("recovery")).toString(),
             QStringLiteral("tarnwick-cli update %1 --recovery --port s0").arg(handheldFile()));
    if (pull)
        QVERIFY(rig.waitFor(QStringLiteral("s0"), QStringLiteral("removed")));
    rig.signal(SIGINT);
    QCOMPARE(rig.finish(), code);
    const auto record = recordOf(rig.records(), QStringLiteral("s0"));
    QCOMPARE(record.value(QStringLiteral("code")).toInt(), code);
    QCOMPARE(record.value(QStringLiteral("reason")).toString(),
             failed.value(QStringLiteral("reason")).toString());
    // The device's log ends with the same story.
    const auto log = readLog(record.value(QStringLiteral("log")).toString());
    QVERIFY2(log.state.startsWith(QStringLiteral("left in its bootloader")), qPrintable(log.state));
    QVERIFY(!log.result.isEmpty());
}

// The first Ctrl+C takes no new device and lets the one being written finish.
void TestStation::firstCtrlCLetsWritingFinish() {
    CliRig devices;
    auto& slow = devices.addDevice(SimProduct::Handheld, {}, true);
    auto& late = devices.addDevice(SimProduct::Handheld);
    StationRig rig;
    rig.plug(QStringLiteral("slow"), slow);
    QVERIFY(rig.waitFor(QStringLiteral("slow"), QStringLiteral("progress")));
    rig.signal(SIGINT);
    rig.plug(QStringLiteral("late"), late);
    QCOMPARE(rig.finish(), 0);
    QVERIFY2(rig.err.contains("1 being written will finish"), rig.err.data());
    QCOMPARE(slow.flash(), devices.expected(0, handheldFile()));
    QVERIFY(late.received().isEmpty());
    QCOMPARE(rig.records().size(), 1);
    QCOMPARE(rig.count(QStringLiteral("late"), QStringLiteral("plugged")), 0);
}

// The second stops the writing at once, records it and says how to bring the device back.
void TestStation::secondCtrlCStopsTheWriting() {
    CliRig devices;
    auto& slow = devices.addDevice(SimProduct::Handheld, {}, true);
    StationRig rig;
    rig.plug(QStringLiteral("slow"), slow);
    QVERIFY(rig.waitFor(QStringLiteral("slow"), QStringLiteral("progress"), 3));
    rig.signal(SIGINT);
    QTest::qWait(300);
    rig.signal(SIGINT);
    QCOMPARE(rig.finish(), 130);
    QVERIFY(rig.err.contains("stopping the devices being written"));
    const auto failed = rig.eventsOf(QStringLiteral("slow"), QStringLiteral("failed")).last();
    QCOMPARE(failed.value(QStringLiteral("code")).toInt(), 130);
    QCOMPARE(failed.value(QStringLiteral("state")).toString(), QStringLiteral("bootloader"));
    QVERIFY(failed.contains(QStringLiteral("recovery")));
    const auto record = recordOf(rig.records(), QStringLiteral("slow"));
    QCOMPARE(record.value(QStringLiteral("code")).toInt(), 130);
    QCOMPARE(record.value(QStringLiteral("state")).toString(), QStringLiteral("bootloader"));
    QCOMPARE(slow.mode(), SimulatedDevice::Mode::Bootloader);
}

// An adapter cabled to the bench: the port stays while devices are swapped at its far end.
void TestStation::persistentPortWithDevicesSwapped() {
    CliRig devices;
    devices.addDevice(SimProduct::Handheld);
    devices.addDevice(SimProduct::Handheld);
    PtyPair nothing;
    StationRig rig;
    rig.plug(QStringLiteral("bench"), devices.device(0));
    QVERIFY(rig.waitFor(QStringLiteral("bench"), QStringLiteral("finished")));
    // Unplugged at the far end: the port stays, the probe goes unanswered.
    rig.link(QStringLiteral("bench"), nothing.slavePath());
    QVERIFY(rig.waitFor(QStringLiteral("bench"), QStringLiteral("removed")));
    rig.link(QStringLiteral("bench"), devices.device(1).portName());
    QVERIFY(rig.waitFor(QStringLiteral("bench"), QStringLiteral("finished"), 2));
    QCOMPARE(rig.count(QStringLiteral("bench"), QStringLiteral("plugged")), 1);
    for (int i = 0; i < 2; ++i)
        QCOMPARE(devices.device(i).flash(), devices.expected(i, handheldFile()));
    rig.signal(SIGINT);
    QCOMPARE(rig.finish(), 0);
    QCOMPARE(rig.records().size(), 2);
}

void TestStation::refusedFileOpensNoPort() {
    CliRig devices;
    auto& device = devices.addDevice(SimProduct::Handheld);
    QTemporaryDir ports;
    QFile::link(device.portName(), ports.filePath(QStringLiteral("x")));
    auto env = CliRig::environment();
    env.insert(QStringLiteral("TARNWICK_EXTRA_PORTS"), ports.path());
    const auto result = CliRig::run(
        {QStringLiteral("station"), dataPath(QStringLiteral("pellix-bad-checksum.hex"))}, env, 10000);
    QCOMPARE(result.status, 2);
    QVERIFY(device.received().isEmpty());
}

// Through a USB adapter the new firmware's text comes in pieces: each device is
// recorded once, with the whole label it announced, and the expected version holds.
void TestStation::throughAdapters_data() {
    QTest::addColumn<int>("latencyMs");
    QTest::newRow("1 ms") << 1;
    QTest::newRow("2 ms") << 2;
    QTest::newRow("16 ms") << 16;
}

void TestStation::throughAdapters() {
    QFETCH(int, latencyMs);
    CliRig devices;
    for (int i = 0; i < 2; ++i) {
        SimOptions options;
        options.product = SimProduct::Handheld;
        options.adapterLatencyMs = latencyMs;
        devices.addDevice(options);
    }
    StationRig rig({QStringLiteral("--expect-version"), QStringLiteral("v1.2.4")});
    rig.plug(QStringLiteral("a"), devices.device(0));
    rig.plug(QStringLiteral("b"), devices.device(1));
    QVERIFY(rig.waitFor(QStringLiteral("a"), QStringLiteral("finished")));
    QVERIFY(rig.waitFor(QStringLiteral("b"), QStringLiteral("finished")));
    // The devices stay and go on answering: nothing more is recorded of them.
    QTest::qWait(3000);
    rig.signal(SIGINT);
    const int status = rig.finish();
    if (status != 0) {
        for (const auto& e : rig.events())
            qWarning("%s", QJsonDocument(e).toJson(QJsonDocument::Compact).constData());
    }
    QCOMPARE(status, 0);
    const auto records = rig.records();
    QCOMPARE(records.size(), 2);
    for (const auto& slot : {QStringLiteral("a"), QStringLiteral("b")}) {
        QCOMPARE(
            rig.eventsOf(slot, QStringLiteral("finished")).last().value(QStringLiteral("version")).toString(),
            QStringLiteral("v1.2.4"));
        QCOMPARE(rig.count(slot, QStringLiteral("current")), 0);
        const auto record = recordOf(records, slot);
        QCOMPARE(record.value(QStringLiteral("result")).toString(), QStringLiteral("updated"));
        QCOMPARE(record.value(QStringLiteral("after")).toString(), QStringLiteral("v1.2.4"));
    }
    for (int i = 0; i < 2; ++i)
        QCOMPARE(devices.device(i).flash(), devices.expected(i, handheldFile()));
}

// A device whose attempt failed and that goes on answering (its firmware, or its
// bootloader) is the same device: it keeps its result and is not tried again.
void TestStation::oneRecordPerAttempt_data() {
    QTest::addColumn<QList<SimFault>>("faults");
    QTest::addColumn<QString>("newVersion");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("reason");
    QTest::newRow("error reply, left in its bootloader")
        << QList<SimFault>{SimFault(K::Reply, 3, "N")} << QStringLiteral("1.2.4") << 5 << "bootloader"
        << ""
        << "checksum error";
    QTest::newRow("another version announced")
        << QList<SimFault>{} << QStringLiteral("1.3.0") << 6 << "written"
        << "v1.3.0"
        << "announced v1.3.0, expected v1.2.4";
    QTest::newRow("never announced") << QList<SimFault>{SimFault(K::NoAnnounce)} << QStringLiteral("1.2.4")
                                     << 4 << "written"
                                     << ""
                                     << "did not announce itself within 10 s";
}

void TestStation::oneRecordPerAttempt() {
    QFETCH(QList<SimFault>, faults);
    QFETCH(QString, newVersion);
    QFETCH(int, code);
    QFETCH(QString, state);
    QFETCH(QString, after);
    QFETCH(QString, reason);
    CliRig devices;
    SimOptions options;
    options.product = SimProduct::Handheld;
    options.faults = faults;
    options.newVersion = newVersion;
    auto& device = devices.addDevice(options);
    StationRig rig({QStringLiteral("--expect-version"), QStringLiteral("v1.2.4")});
    rig.plug(QStringLiteral("a"), device);
    QVERIFY(rig.waitFor(QStringLiteral("a"), QStringLiteral("failed")));
    const auto commands = device.commands().size();
    QTest::qWait(4000);
    QCOMPARE(rig.count(QStringLiteral("a"), QStringLiteral("found")), 1);
    QCOMPARE(rig.count(QStringLiteral("a"), QStringLiteral("failed")), 1);
    QCOMPARE(rig.count(QStringLiteral("a"), QStringLiteral("removed")), 0);
    QCOMPARE(device.commands().size(), commands);
    rig.signal(SIGINT);
    QCOMPARE(rig.finish(), code);
    const auto records = rig.records();
    QCOMPARE(records.size(), 1);
    const auto& record = records.first();
    QCOMPARE(record.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    QCOMPARE(record.value(QStringLiteral("code")).toInt(), code);
    QCOMPARE(record.value(QStringLiteral("state")).toString(), state);
    QCOMPARE(record.value(QStringLiteral("after")).toString(), after);
    QVERIFY2(record.value(QStringLiteral("reason")).toString().contains(reason),
             qPrintable(record.value(QStringLiteral("reason")).toString()));
    QVERIFY(record.value(QStringLiteral("seconds")).toDouble() > 0);
}

// A port another program holds is the slot's state, not a device's attempt: nothing is
// counted or recorded until the port is free and the device on it is written.
void TestStation::portHeldByAnotherProgram() {
    CliRig devices;
    auto& device = devices.addDevice(SimProduct::Handheld);
    StationRig rig;
    rig.plug(QStringLiteral("held"), device);
    // Opened by its name before the station's first probe, as a terminal program would.
    QSerialPort holder(QDir(rig.ports).filePath(QStringLiteral("held")));
    QVERIFY(holder.open(QIODevice::ReadWrite));
    QVERIFY(rig.waitFor(QStringLiteral("held"), QStringLiteral("in-use")));
    const auto reason =
        rig.eventsOf(QStringLiteral("held"), QStringLiteral("in-use")).last().value(QStringLiteral("reason"));
    QVERIFY2(reason.toString().contains(QStringLiteral("tst_station")), qPrintable(reason.toString()));
    QTest::qWait(2000);
    QCOMPARE(rig.count(QStringLiteral("held"), QStringLiteral("failed")), 0);
    QVERIFY(rig.records().isEmpty());
    holder.close();
    QVERIFY(rig.waitFor(QStringLiteral("held"), QStringLiteral("finished")));
    QCOMPARE(device.flash(), devices.expected(0, handheldFile()));
    rig.signal(SIGINT);
    QCOMPARE(rig.finish(), 0);
    const auto summary = rig.events().last();
    QCOMPARE(summary.value(QStringLiteral("total")).toInt(), 1);
    QCOMPARE(summary.value(QStringLiteral("failed")).toInt(), 0);
    QCOMPARE(rig.records().size(), 1);
}

// Each record says only what happened to its own attempt.
void TestStation::nothingCarriedFromTheAttemptBefore() {
    CliRig devices;
    auto& good = devices.addDevice(SimProduct::Handheld);
    auto& other = devices.addDevice(SimProduct::Pellix);
    StationRig rig({QStringLiteral("--expect-version"), QStringLiteral("v1.2.4")});
    rig.plug(QStringLiteral("a"), good);
    QVERIFY(rig.waitFor(QStringLiteral("a"), QStringLiteral("finished")));
    rig.unplug(QStringLiteral("a"));
    QVERIFY(rig.waitFor(QStringLiteral("a"), QStringLiteral("removed")));
    rig.plug(QStringLiteral("a"), other);
    QVERIFY(rig.waitFor(QStringLiteral("a"), QStringLiteral("failed")));
    rig.signal(SIGINT);
    QCOMPARE(rig.finish(), 3);
    const auto second = recordOf(rig.records(), QStringLiteral("a"), 1);
    QCOMPARE(second.value(QStringLiteral("model")).toString(), QStringLiteral("Pellix"));
    QCOMPARE(second.value(QStringLiteral("before")).toString(), QStringLiteral("v1.0.4"));
    QCOMPARE(second.value(QStringLiteral("after")).toString(), QString());
    QCOMPARE(second.value(QStringLiteral("reason")).toString(),
             QStringLiteral("This file is not a valid firmware image for the Pellix"));
    QCOMPARE(other.flash(), devices.initialFlash(1));
}

// An adapter pulled while the written device restarts (4 s here) ends its attempt at
// once: recorded as written, its slot freed for the next device on that port.
void TestStation::pulledWhileTheNewFirmwareStarts() {
    CliRig devices;
    SimOptions slow;
    slow.product = SimProduct::Pellix;
    slow.restartDelayMs = 4000;
    auto& device = devices.addDevice(slow);
    auto& next = devices.addDevice(SimProduct::Pellix);
    const auto file = examplePath(QStringLiteral("pellix-1.2.4.hex"));
    StationRig rig({}, {}, file);
    afterFinalCommand(device, [&] {
        QTimer::singleShot(300, &device, [&] {
            device.disconnectTerminal();
            rig.unplug(QStringLiteral("a"));
        });
    });
    rig.plug(QStringLiteral("a"), device);
    QVERIFY(rig.waitFor(QStringLiteral("a"), QStringLiteral("failed")));
    QVERIFY(rig.waitFor(QStringLiteral("a"), QStringLiteral("removed")));
    const auto failed = rig.eventsOf(QStringLiteral("a"), QStringLiteral("failed")).last();
    QCOMPARE(failed.value(QStringLiteral("state")).toString(), QStringLiteral("written"));
    QCOMPARE(failed.value(QStringLiteral("code")).toInt(), 4);
    rig.plug(QStringLiteral("a"), next);
    QVERIFY(rig.waitFor(QStringLiteral("a"), QStringLiteral("finished")));
    QCOMPARE(next.flash(), devices.expected(1, file));
    QCOMPARE(device.flash(), devices.expected(0, file));
    rig.signal(SIGINT);
    QCOMPARE(rig.finish(), 4);
    QCOMPARE(rig.records().size(), 2);
    QCOMPARE(recordOf(rig.records(), QStringLiteral("a")).value(QStringLiteral("state")).toString(),
             QStringLiteral("written"));
}

// A unit plugged in while it waits in its bootloader (sent back after a failed
// update) is recognised by its bootloader's answer: brought back when the bootloader
// is the file's product's alone, and otherwise left as it is, its slot saying why.
void TestStation::stuckInItsBootloader_data() {
    QTest::addColumn<SimProduct>("product");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("reason");
    QTest::newRow("the file's product")
        << SimProduct::Handheld << QStringLiteral("handheld-1.2.4.hex") << true << QString();
    QTest::newRow("another product's bootloader")
        << SimProduct::RuveViroder << QStringLiteral("handheld-1.2.4.hex") << false
        << QStringLiteral("waiting in its Zarazaravod bootloader, which Orvane Handheld devices do not use");
    QTest::newRow("a bootloader two products share")
        << SimProduct::Pellix << QStringLiteral("pellix-1.2.4.hex") << false
        << QStringLiteral("which Pellix and Orvane Motor Controller devices share");
}

void TestStation::stuckInItsBootloader() {
    QFETCH(SimProduct, product);
    QFETCH(QString, file);
    QFETCH(bool, written);
    QFETCH(QString, reason);
    CliRig devices;
    auto& device = devices.addDevice(product, {}, false, SimulatedDevice::bootloaderOnlyFlash(product));
    const auto path = examplePath(file);
    StationRig rig({}, {}, path);
    rig.plug(QStringLiteral("back"), device);
    QVERIFY(
        rig.waitFor(QStringLiteral("back"), written ? QStringLiteral("finished") : QStringLiteral("failed")));
    rig.signal(SIGINT);
    QCOMPARE(rig.finish(), written ? 0 : 3);
    const auto record = recordOf(rig.records(), QStringLiteral("back"));
    QCOMPARE(record.value(QStringLiteral("entry")).toString(), QStringLiteral("bootloader"));
    QCOMPARE(record.value(QStringLiteral("before")).toString(), QString());
    if (written) {
        QCOMPARE(device.flash(), devices.expected(0, path));
        QCOMPARE(record.value(QStringLiteral("result")).toString(), QStringLiteral("updated"));
        QCOMPARE(record.value(QStringLiteral("after")).toString(), QStringLiteral("v1.2.4"));
        // Brought back without a restart request: the probe's query and polls before the first command.
        const auto sent = device.received();
        QVERIFY(!sent.left(sent.indexOf(device.commands().first())).contains('R'));
    } else {
        QCOMPARE(device.flash(), devices.initialFlash(0));
        QVERIFY(device.commands().isEmpty());
        QVERIFY2(record.value(QStringLiteral("reason")).toString().contains(reason),
                 qPrintable(record.value(QStringLiteral("reason")).toString()));
    }
}

// A port with nothing on it is probed again and again; no probe leaves a log file.
void TestStation::emptyPortLeavesNoLog() {
    PtyPair nothing;
    StationRig rig;
    rig.link(QStringLiteral("empty"), nothing.slavePath());
    QVERIFY(rig.waitFor(QStringLiteral("empty"), QStringLiteral("plugged")));
    QTest::qWait(5000);
    QVERIFY(QDir(rig.logs).entryList(QDir::Files).isEmpty());
    // It was probed, and more than once.
    QVERIFY(nothing.read(100).count('H') >= 2);
    rig.signal(SIGINT);
    QCOMPARE(rig.finish(), 0);
}

// A spreadsheet that saves the record writes a new file and renames it over the old
// one, or the operator moves the day's file away: the next line still reaches the path named.
void TestStation::recordRenamedWhileRunning() {
    CliRig devices;
    auto& first = devices.addDevice(SimProduct::Handheld);
    auto& second = devices.addDevice(SimProduct::Handheld);
    auto& third = devices.addDevice(SimProduct::Handheld);
    StationRig rig;
    rig.plug(QStringLiteral("a"), first);
    QVERIFY(rig.waitFor(QStringLiteral("a"), QStringLiteral("finished")));
    const QString moved = rig.folder.filePath(QStringLiteral("monday.jsonl"));
    QVERIFY(QFile::rename(rig.record, moved));
    rig.plug(QStringLiteral("b"), second);
    QVERIFY(rig.waitFor(QStringLiteral("b"), QStringLiteral("finished")));
    // Replaced as a spreadsheet saves it: the old lines kept, in a new file put in its place.
    const QByteArray kept = [&] {
        QFile file(rig.record);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QVERIFY(!kept.isEmpty());
    {
        QFile replacement(rig.record + QStringLiteral(".new"));
        QVERIFY(replacement.open(QIODevice::WriteOnly));
        replacement.write(kept);
    }
    QVERIFY(QFile::remove(rig.record));
    QVERIFY(QFile::rename(rig.record + QStringLiteral(".new"), rig.record));
    rig.plug(QStringLiteral("c"), third);
    QVERIFY(rig.waitFor(QStringLiteral("c"), QStringLiteral("finished")));
    rig.signal(SIGINT);
    QCOMPARE(rig.finish(), 0);
    QFile old(moved);
    QVERIFY(old.open(QIODevice::ReadOnly));
    const auto before = CliRig::jsonLines(old.readAll());
    QCOMPARE(before.size(), 1);
    QCOMPARE(before.first().value(QStringLiteral("port")).toString(), QStringLiteral("a"));
    const auto after = rig.records();
    QCOMPARE(after.size(), 2);
    QCOMPARE(after.at(0).value(QStringLiteral("port")).toString(), QStringLiteral("b"));
    QCOMPARE(after.at(1).value(QStringLiteral("port")).toString(), QStringLiteral("c"));
}

QTEST_MAIN(TestStation)
#include "tst_station.moc"
