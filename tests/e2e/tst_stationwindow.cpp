// The station window end to end: the real window, offscreen, over simulated
// devices plugged into and pulled out of a folder of port links; every tile's
// state, every record line, the counters across a restart, the PIN, Stop and
// closing while devices are being written. Flash checked byte for byte.
#include "stationbench.h"
#include "stationrig.h"
#include "support/runlogreader.h"

#include "engine/station/station.h"
#include "gui/station/stationsetuppage.h"
#include "gui/station/stopdialog.h"

#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QSerialPort>
#include <QTableWidget>

namespace {

using K = SimFault::Kind;

// Every state a tile announced to screen readers, in order, by slot; and what
// the record held at the moment each verdict was announced.
struct Announcements {
    void listen(StationBench& bench) {
        QObject::connect(bench.window.get(), &StationWindow::slotAnnounced, bench.window.get(),
                         [this, &bench](SlotTile* tile, const QString&) {
                             auto& seen = states[tile->key()];
                             if (seen.isEmpty() || seen.last() != tile->content().state)
                                 seen.append(tile->content().state);
                             if (tilestate::isVerdict(tile->content().state))
                                 recordsAtVerdict[tile->key()].append(
                                     static_cast<int>(bench.recordsOf(tile->key()).size()));
                         });
    }
    QHash<QString, QList<TileState>> states;
    QHash<QString, QList<int>> recordsAtVerdict;
};

SimOptions handheld(QList<SimFault> faults = {}, bool pace = false) {
    SimOptions options;
    options.product = SimProduct::Handheld;
    options.faults = std::move(faults);
    options.pace = pace;
    return options;
}

} // namespace

class TestStationWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tilesThroughEveryState();
    void inUseByAnotherProgram();
    void aSlotThatKeepsFailingIsFlagged();
    void recordsAsTheCommandLineWrites();
    void notRecordedStopsTakingDevices();
    void countersLastAndResetNeedsThePin();
    void firstStartAndOperatorMode();
    void stopLetsTheWritingFinish();
    void stopTwiceStopsTheWriting();
    void closingWhileWriting_data();
    void closingWhileWriting();
    void setupMakesTheProfile();
};

// A device written (checking, updating with progress, PASS), one already current,
// one whose bootloader refuses a command (FAIL, in its bootloader, with what to do),
// one of another product (FAIL, untouched): each verdict recorded before it shows,
// held while the device stays, a pass cleared and a failure kept when it leaves.
void TestStationWindow::tilesThroughEveryState() {
    StationBench bench;
    bench.setPin();
    auto profile = bench.profile();
    profile.expectVersion = QStringLiteral("v1.2.4");
    profile.slotLabels.insert(QStringLiteral("a"), QStringLiteral("Bay 1"));
    QVERIFY(bench.saveProfile(profile));
    Announcements heard;
    auto& good = bench.add(handheld());
    SimOptions already = handheld();
    already.appVersion = "124";
    auto& current = bench.add(already);
    auto& refusing = bench.add(handheld({SimFault(K::Reply, 4, "N")}));
    SimOptions pellixOptions;
    pellixOptions.product = SimProduct::Pellix;
    auto& pellix = bench.add(pellixOptions);

    auto& window = bench.open();
    heard.listen(bench);
    QVERIFY(window.running());
    // A labelled socket has its tile before anything is plugged into it.
    QVERIFY(bench.tile(QStringLiteral("a")));
    QCOMPARE(bench.tile(QStringLiteral("a"))->label(), QStringLiteral("Bay 1"));
    QCOMPARE(bench.state(QStringLiteral("a")), TileState::Waiting);

    bench.plug(QStringLiteral("a"), good);
    bench.plug(QStringLiteral("c"), current);
    bench.plug(QStringLiteral("f"), refusing);
    bench.plug(QStringLiteral("p"), pellix);
    int highestPercent = -1;
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (bench.state(QStringLiteral("a")) == TileState::Updating)
                highestPercent = std::max(highestPercent, bench.tile(QStringLiteral("a"))->content().percent);
            return bench.state(QStringLiteral("a")) == TileState::Pass;
        },
        30000));
    QVERIFY(highestPercent > 0);
    QVERIFY(bench.waitState(QStringLiteral("c"), TileState::Current));
    QVERIFY(bench.waitState(QStringLiteral("f"), TileState::Fail));
    QVERIFY(bench.waitState(QStringLiteral("p"), TileState::Fail));
    QCOMPARE(good.flash(), bench.expected(good));
    QCOMPARE(pellix.flash(), bench.initial[3]);
    QVERIFY(current.commands().isEmpty());

    QCOMPARE(heard.states.value(QStringLiteral("a")).mid(0, 1), QList<TileState>{TileState::Checking});
    QVERIFY(heard.states.value(QStringLiteral("a")).contains(TileState::Updating));
    QCOMPARE(heard.states.value(QStringLiteral("a")).last(), TileState::Pass);
    // Each verdict was on disk when the tile announced it.
    for (const auto& slot : {"a", "c", "f", "p"})
        QCOMPARE(heard.recordsAtVerdict.value(QLatin1String(slot)), QList<int>{1});

    const auto* a = bench.tile(QStringLiteral("a"));
    QCOMPARE(a->stateText(), QStringLiteral("PASS"));
    QVERIFY2(a->content().device.contains(QStringLiteral("v1.0.4")) &&
                 a->content().device.contains(QStringLiteral("v1.2.4")),
             qPrintable(a->content().device));
    QCOMPARE(a->content().next, QStringLiteral("Remove the device."));
    QCOMPARE(a->accessibleName(), QStringLiteral("Bay 1: PASS"));
    QVERIFY(QFileInfo::exists(a->content().log));
    // The log, one click away.
    QTest::mouseClick(a->findChild<QPushButton*>(QStringLiteral("showLog")), Qt::LeftButton);
    QCOMPARE(bench.platform.openedFolders, QStringList{a->content().log});

    const auto* c = bench.tile(QStringLiteral("c"));
    QVERIFY2(c->content().reason.contains(QStringLiteral("v1.2.4")), qPrintable(c->content().reason));
    const auto* f = bench.tile(QStringLiteral("f"));
    QVERIFY2(f->content().reason.contains(QStringLiteral("bootloader")), qPrintable(f->content().reason));
    QVERIFY2(f->content().next.startsWith(QStringLiteral("Plug it in again to retry")),
             qPrintable(f->content().next));
    QVERIFY2(f->content().next.contains(QStringLiteral("--recovery")), qPrintable(f->content().next));
    const auto* p = bench.tile(QStringLiteral("p"));
    QVERIFY2(p->content().reason.contains(QStringLiteral("Pellix")), qPrintable(p->content().reason));
    QVERIFY2(p->content().next.startsWith(QStringLiteral("Remove the device")),
             qPrintable(p->content().next));

    // The verdicts stay while their devices do: the checks that they are there write nothing.
    const auto commands = good.commands().size();
    QTest::qWait(3000);
    for (const auto& [slot, state] : {std::pair{"a", TileState::Pass},
                                      {"c", TileState::Current},
                                      {"f", TileState::Fail},
                                      {"p", TileState::Fail}})
        QCOMPARE(bench.state(QLatin1String(slot)), state);
    QCOMPARE(good.commands().size(), commands);
    QCOMPARE(bench.records().size(), 4);

    // Pulled: a pass goes with its device; a failure stays for whoever sees to it.
    bench.unplug(QStringLiteral("a"));
    bench.unplug(QStringLiteral("f"));
    QVERIFY(bench.waitState(QStringLiteral("a"), TileState::Waiting));
    QTest::qWait(1000);
    QCOMPARE(bench.state(QStringLiteral("f")), TileState::Fail);
    QVERIFY(bench.tile(QStringLiteral("f"))->content().reason.startsWith(QStringLiteral("Removed.")));
    // Each slot kept its place in the grid.
    const auto places = [&] {
        QList<QPair<int, int>> all;
        for (const auto* tile : window.tiles())
            all.append(window.place(tile));
        return all;
    };
    const auto before = places();
    bench.plug(QStringLiteral("a"), good);
    QVERIFY(bench.waitState(QStringLiteral("a"), TileState::Current));
    QCOMPARE(places(), before);
    QCOMPARE(bench.recordsOf(QStringLiteral("a")).size(), 2);

    const auto counts = window.ledger()->counts();
    QCOMPARE(counts.updated, 1);
    QCOMPARE(counts.current, 2);
    QCOMPARE(counts.failed, 2);
    QVERIFY2(
        window.countsLabel()->text().startsWith(QStringLiteral("1 updated, 2 current, 2 failed, 5 total")),
        qPrintable(window.countsLabel()->text()));
}

// A port another program holds: the slot says so and names the holder, and
// nothing is recorded until the port is free and the device written.
void TestStationWindow::inUseByAnotherProgram() {
    StationBench bench;
    bench.setPin();
    QVERIFY(bench.saveProfile(bench.profile()));
    auto& device = bench.add(handheld());
    bench.plug(QStringLiteral("held"), device);
    QSerialPort holder(QDir(bench.ports).filePath(QStringLiteral("held")));
    QVERIFY(holder.open(QIODevice::ReadWrite));
    bench.open();
    QVERIFY(bench.waitState(QStringLiteral("held"), TileState::InUse));
    const auto* tile = bench.tile(QStringLiteral("held"));
    QCOMPARE(tile->stateText(), QStringLiteral("IN USE BY ANOTHER PROGRAM"));
    // The system's words (the holder is named only when it is another process).
    QVERIFY(!tile->content().reason.isEmpty());
    QVERIFY(tile->content().next.startsWith(QStringLiteral("Close the program")));
    QTest::qWait(1500);
    QVERIFY(bench.records().isEmpty());
    holder.close();
    QVERIFY(bench.waitState(QStringLiteral("held"), TileState::Pass));
    QCOMPARE(device.flash(), bench.expected(device));
    QCOMPARE(bench.records().size(), 1);
}

// Attempt after attempt failing on one socket (a bad cable or hub socket, say):
// its tile is flagged, in words, while the others are not; one that passes
// takes the flag away.
void TestStationWindow::aSlotThatKeepsFailingIsFlagged() {
    StationBench bench;
    bench.setPin();
    QVERIFY(bench.saveProfile(bench.profile()));
    SimOptions pellixOptions;
    pellixOptions.product = SimProduct::Pellix;
    auto& stranger = bench.add(pellixOptions);
    auto& good = bench.add(handheld());
    auto& window = bench.open();
    for (int attempt = 1; attempt <= StationLedger::FlagAfterFailures; ++attempt) {
        bench.plug(QStringLiteral("bad"), stranger);
        QVERIFY(
            QTest::qWaitFor([&] { return bench.recordsOf(QStringLiteral("bad")).size() == attempt; }, 30000));
        QVERIFY(bench.waitState(QStringLiteral("bad"), TileState::Fail));
        QCOMPARE(bench.tile(QStringLiteral("bad"))->flagged(), attempt == StationLedger::FlagAfterFailures);
        bench.unplug(QStringLiteral("bad"));
        QVERIFY(QTest::qWaitFor([&] { return !window.station()->slotList().size(); }, 10000));
    }
    const auto* tile = bench.tile(QStringLiteral("bad"));
    QVERIFY(tile->findChild<QLabel*>(QStringLiteral("flag"))->isVisible());
    QVERIFY(tile->spoken().contains(QStringLiteral("keep failing")));
    QCOMPARE(window.ledger()->slotCounts(QStringLiteral("bad")).failed, StationLedger::FlagAfterFailures);
    bench.plug(QStringLiteral("bad"), good);
    QVERIFY(bench.waitState(QStringLiteral("bad"), TileState::Pass));
    QVERIFY(!bench.tile(QStringLiteral("bad"))->flagged());
    QCOMPARE(good.flash(), bench.expected(good));
}

// The window and tarnwick-cli station write the same record for the same events:
// the same fields, and the same values but for the attempt's own time, length,
// identity, sequence, log and the profile the window ran on.
void TestStationWindow::recordsAsTheCommandLineWrites() {
    QHash<QString, QJsonObject> fromCli;
    {
        CliRig devices;
        devices.addDevice(SimProduct::Handheld);
        devices.addDevice(SimProduct::Pellix);
        devices.addDevice(SimProduct::Handheld, {SimFault(K::Reply, 4, "N")});
        StationRig rig;
        QVERIFY(rig.started);
        rig.plug(QStringLiteral("a"), devices.device(0));
        rig.plug(QStringLiteral("p"), devices.device(1));
        rig.plug(QStringLiteral("f"), devices.device(2));
        QVERIFY(rig.waitFor(QStringLiteral("a"), QStringLiteral("finished")));
        QVERIFY(rig.waitFor(QStringLiteral("p"), QStringLiteral("failed")));
        QVERIFY(rig.waitFor(QStringLiteral("f"), QStringLiteral("failed")));
        rig.signal(SIGINT);
        rig.finish();
        for (const auto& line : rig.records())
            fromCli.insert(line.value(QStringLiteral("port")).toString(), line);
    }
    QCOMPARE(fromCli.size(), 3);

    StationBench bench;
    bench.setPin();
    QVERIFY(bench.saveProfile(bench.profile()));
    auto& good = bench.add(handheld());
    SimOptions pellix;
    pellix.product = SimProduct::Pellix;
    auto& other = bench.add(pellix);
    auto& refusing = bench.add(handheld({SimFault(K::Reply, 4, "N")}));
    auto& window = bench.open();
    bench.plug(QStringLiteral("a"), good);
    bench.plug(QStringLiteral("p"), other);
    bench.plug(QStringLiteral("f"), refusing);
    QVERIFY(bench.waitState(QStringLiteral("a"), TileState::Pass));
    QVERIFY(bench.waitState(QStringLiteral("p"), TileState::Fail));
    QVERIFY(bench.waitState(QStringLiteral("f"), TileState::Fail));

    const QStringList own{QStringLiteral("time"), QStringLiteral("seconds"), QStringLiteral("attempt"),
                          QStringLiteral("seq"),  QStringLiteral("log"),     QStringLiteral("profile"),
                          QStringLiteral("unit")};
    const auto records = bench.records();
    QCOMPARE(records.size(), 3);
    for (const auto& line : records) {
        const QString slot = line.value(QStringLiteral("port")).toString();
        const auto cli = fromCli.value(slot);
        QVERIFY2(!cli.isEmpty(), qPrintable(slot));
        QCOMPARE(line.keys(), cli.keys());
        for (const auto& key : line.keys()) {
            if (own.contains(key))
                continue;
            QVERIFY2(line.value(key) == cli.value(key),
                     qPrintable(QStringLiteral("%1 %2: %3 / %4")
                                    .arg(slot, key, line.value(key).toVariant().toString(),
                                         cli.value(key).toVariant().toString())));
        }
        QCOMPARE(line.value(QStringLiteral("profile")).toString(), window.profileSha256());
        QCOMPARE(cli.value(QStringLiteral("profile")).toString(), QString());
    }
}

// A record that cannot be written: the tile says NOT RECORDED, the window says
// why, and the station takes no new device.
void TestStationWindow::notRecordedStopsTakingDevices() {
    StationBench bench;
    bench.setPin();
    QVERIFY(bench.saveProfile(bench.profile()));
    auto& first = bench.add(handheld());
    auto& second = bench.add(handheld());
    auto& third = bench.add(handheld());
    auto& window = bench.open();
    bench.plug(QStringLiteral("a"), first);
    QVERIFY(bench.waitState(QStringLiteral("a"), TileState::Pass));
    // The record's path becomes a folder: no line can be appended there.
    QVERIFY(QFile::remove(bench.record));
    QVERIFY(QDir().mkpath(bench.record));
    bench.plug(QStringLiteral("b"), second);
    QVERIFY(bench.waitState(QStringLiteral("b"), TileState::NotRecorded));
    QCOMPARE(second.flash(), bench.expected(second));
    QVERIFY(window.noticeLabel()->isVisible());
    QVERIFY2(window.noticeLabel()->text().contains(QStringLiteral("could not be written")),
             qPrintable(window.noticeLabel()->text()));
    QVERIFY(window.station()->stopping());
    // Stopped once nothing is written, the reason still in view.
    QTRY_VERIFY(window.noticeLabel()->text().contains(QStringLiteral("Stopped.")));
    QVERIFY(window.noticeLabel()->text().contains(QStringLiteral("could not be written")));
    bench.plug(QStringLiteral("c"), third);
    QTest::qWait(2500);
    QVERIFY(third.commands().isEmpty());
    QVERIFY(!third.received().contains('R'));
    QVERIFY(bench.state(QStringLiteral("c")) != TileState::Pass);
}

// The counters live on disk: a new window on the same state shows them. Only the
// administrator resets them, with a reason, and the reset is in the record.
void TestStationWindow::countersLastAndResetNeedsThePin() {
    StationBench bench;
    bench.setPin();
    QVERIFY(bench.saveProfile(bench.profile()));
    auto& one = bench.add(handheld());
    auto& two = bench.add(handheld({SimFault(K::Reply, 4, "N")}));
    bench.open();
    // "b" is seen first: its tile comes first, whatever the names' order.
    bench.plug(QStringLiteral("b"), two);
    QTRY_VERIFY(bench.tile(QStringLiteral("b")));
    bench.plug(QStringLiteral("a"), one);
    QVERIFY(bench.waitState(QStringLiteral("a"), TileState::Pass));
    QVERIFY(bench.waitState(QStringLiteral("b"), TileState::Fail));
    bench.unplug(QStringLiteral("a"));
    bench.unplug(QStringLiteral("b"));
    QVERIFY(bench.waitState(QStringLiteral("a"), TileState::Waiting));
    const QString text = bench.window->countsLabel()->text();
    bench.window->close();
    QVERIFY(!bench.window->isVisible());
    bench.window.reset();
    // The sockets labelled since: they keep the places they had.
    auto labelled = bench.profile();
    labelled.slotLabels = {{QStringLiteral("a"), QStringLiteral("Left")},
                           {QStringLiteral("b"), QStringLiteral("Right")}};
    QVERIFY(bench.saveProfile(labelled));

    auto& again = bench.open();
    QVERIFY(again.running());
    QCOMPARE(again.place(again.tile(QStringLiteral("b"))), (QPair<int, int>{0, 0}));
    QCOMPARE(again.place(again.tile(QStringLiteral("a"))), (QPair<int, int>{0, 1}));
    QCOMPARE(again.tile(QStringLiteral("b"))->label(), QStringLiteral("Right"));
    QCOMPARE(again.ledger()->counts().updated, 1);
    QCOMPARE(again.ledger()->counts().failed, 1);
    QCOMPARE(again.ledger()->slotCounts(QStringLiteral("b")).failed, 1);
    QCOMPARE(again.countsLabel()->text(), text);

    // Counters that cannot be read (a disk that failed under them) are counted
    // again from the record, and the window says so.
    again.close();
    bench.window.reset();
    {
        QFile counters(QDir(bench.places.stateFolder).filePath(QStringLiteral("counters.json")));
        QVERIFY(counters.open(QIODevice::WriteOnly | QIODevice::Truncate));
        counters.write("{ torn");
    }
    auto& rebuilt = bench.open();
    QCOMPARE(rebuilt.ledger()->counts().updated, 1);
    QCOMPARE(rebuilt.ledger()->counts().failed, 1);
    QVERIFY2(rebuilt.noticeLabel()->text().contains(QStringLiteral("counted again")),
             qPrintable(rebuilt.noticeLabel()->text()));

    // A wrong PIN resets nothing.
    rebuilt.resetPressed();
    QVERIFY(bench.pinDialog());
    QVERIFY(!bench.givePin(QStringLiteral("1111")));
    QVERIFY(bench.pinDialog()->problem().contains(QStringLiteral("not the administrator's PIN")));
    bench.pinDialog()->reject();
    QCOMPARE(rebuilt.ledger()->counts().total(), 2);

    rebuilt.resetPressed();
    QVERIFY(bench.givePin(BenchPin));
    auto* reason = bench.lastDialog<QInputDialog>();
    QVERIFY(reason);
    reason->setTextValue(QStringLiteral("new shift"));
    reason->accept();
    QTRY_COMPARE(rebuilt.ledger()->counts().total(), 0);
    QVERIFY2(rebuilt.countsLabel()->text().startsWith(QStringLiteral("0 updated")),
             qPrintable(rebuilt.countsLabel()->text()));
    const auto last = bench.records().last();
    QCOMPARE(last.value(QStringLiteral("result")).toString(), QStringLiteral("reset"));
    QVERIFY(last.value(QStringLiteral("reason")).toString().contains(QStringLiteral("new shift")));
}

// No PIN comes with the program: the first start asks for one. Operator mode
// fills the screen, and the set-up, the counters and leaving then need the PIN;
// it lasts across a restart.
void TestStationWindow::firstStartAndOperatorMode() {
    StationBench bench;
    QVERIFY(bench.saveProfile(bench.profile()));
    auto& window = bench.open();
    QTRY_VERIFY(bench.pinDialog());
    QCOMPARE(bench.pinDialog()->mode(), PinDialog::Mode::Set);
    QVERIFY(!window.adminPin().isSet());
    QVERIFY(bench.givePin(QStringLiteral("864209")));
    QVERIFY(window.adminPin().isSet());
    QVERIFY(window.adminPin().check(QStringLiteral("864209")));

    window.operatorPressed();
    QVERIFY(window.operatorMode());
    QVERIFY(window.windowState() & Qt::WindowFullScreen);
    // The set-up: refused without the right PIN.
    window.setupPressed();
    QVERIFY(!bench.givePin(QStringLiteral("864208")));
    bench.pinDialog()->reject();
    QVERIFY(!window.showingSetup());
    QVERIFY(window.running());
    // Stopping: the PIN first; refused, the station goes on.
    window.stopPressed();
    QVERIFY(bench.pinDialog());
    bench.pinDialog()->reject();
    QVERIFY(!window.station()->stopping());
    // Closing: the PIN first; refused, the window stays.
    QVERIFY(!window.close());
    QVERIFY(bench.pinDialog());
    bench.pinDialog()->reject();
    QVERIFY(window.isVisible());
    QCOMPARE(bench.platform.quitCount, 0);

    // A restart keeps operator mode.
    bench.window.reset();
    auto& again = bench.open();
    QVERIFY(again.operatorMode());
    again.operatorPressed();
    QVERIFY(bench.givePin(QStringLiteral("864209")));
    QVERIFY(!again.operatorMode());
    QVERIFY(!(again.windowState() & Qt::WindowFullScreen));
    again.setupPressed();
    QVERIFY(!bench.pinDialog());
    QVERIFY(again.showingSetup());
}

// The first Stop takes no new device and lets the one being written finish.
void TestStationWindow::stopLetsTheWritingFinish() {
    StationBench bench;
    bench.setPin();
    QVERIFY(bench.saveProfile(bench.profile()));
    auto& slow = bench.add(handheld({}, true));
    auto& late = bench.add(handheld());
    auto& window = bench.open();
    QSignalSpy finished(&window, &StationWindow::stationFinished);
    bench.plug(QStringLiteral("a"), slow);
    QVERIFY(bench.waitState(QStringLiteral("a"), TileState::Updating));
    QTRY_VERIFY_WITH_TIMEOUT(bench.tile(QStringLiteral("a"))->content().percent > 0, 30000);
    QTest::mouseClick(window.stopButton(), Qt::LeftButton);
    QVERIFY(window.station()->stopping());
    bench.plug(QStringLiteral("b"), late);
    QVERIFY(bench.waitState(QStringLiteral("a"), TileState::Pass, 120000));
    QVERIFY(finished.wait(10000) || finished.size() == 1);
    QCOMPARE(slow.flash(), bench.expected(slow));
    QVERIFY(late.commands().isEmpty());
    QCOMPARE(bench.records().size(), 1);
    QCOMPARE(bench.records().first().value(QStringLiteral("result")).toString(), QStringLiteral("updated"));
}

// The second Stop stops the writing at once; the device is recorded in the state it was left in.
void TestStationWindow::stopTwiceStopsTheWriting() {
    StationBench bench;
    bench.setPin();
    QVERIFY(bench.saveProfile(bench.profile()));
    auto& slow = bench.add(handheld({}, true));
    auto& window = bench.open();
    QSignalSpy finished(&window, &StationWindow::stationFinished);
    bench.plug(QStringLiteral("a"), slow);
    QVERIFY(bench.waitState(QStringLiteral("a"), TileState::Updating));
    QTRY_VERIFY_WITH_TIMEOUT(bench.tile(QStringLiteral("a"))->content().percent > 0, 30000);
    window.stopPressed();
    window.stopPressed();
    QVERIFY(bench.waitState(QStringLiteral("a"), TileState::Fail));
    QVERIFY(finished.wait(10000) || finished.size() == 1);
    const auto records = bench.records();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value(QStringLiteral("code")).toInt(), 130);
    QCOMPARE(records.first().value(QStringLiteral("state")).toString(), QStringLiteral("bootloader"));
    QVERIFY(bench.tile(QStringLiteral("a"))->content().next.startsWith(QStringLiteral("Plug it in again")));
}

void TestStationWindow::closingWhileWriting_data() {
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("result");
    QTest::newRow("let it finish") << int(StopDialog::Choice::Finish) << "updated";
    QTest::newRow("stop it now") << int(StopDialog::Choice::StopNow) << "failed";
    QTest::newRow("keep running") << int(StopDialog::Choice::Cancel) << "";
}

// Closing while a device is being written asks which stop is meant; either way
// the device's attempt is recorded before the window goes.
void TestStationWindow::closingWhileWriting() {
    QFETCH(int, choice);
    QFETCH(QString, result);
    StationBench bench;
    bench.setPin();
    QVERIFY(bench.saveProfile(bench.profile()));
    auto& slow = bench.add(handheld({}, true));
    auto& window = bench.open();
    bench.plug(QStringLiteral("a"), slow);
    QVERIFY(bench.waitState(QStringLiteral("a"), TileState::Updating));
    QTRY_VERIFY_WITH_TIMEOUT(bench.tile(QStringLiteral("a"))->content().percent > 0, 30000);
    QVERIFY(!window.close());
    auto* dialog = bench.lastDialog<StopDialog>();
    QVERIFY(dialog);
    QTest::mouseClick(dialog->button(static_cast<StopDialog::Choice>(choice)), Qt::LeftButton);
    if (result.isEmpty()) {
        QTest::qWait(1000);
        QVERIFY(window.isVisible());
        QVERIFY(!window.station()->stopping());
        QCOMPARE(bench.platform.quitCount, 0);
        QVERIFY(bench.waitState(QStringLiteral("a"), TileState::Pass, 120000));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 120000);
    QCOMPARE(bench.platform.quitCount, 1);
    const auto records = bench.records();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value(QStringLiteral("result")).toString(), result);
    if (result == QLatin1String("updated"))
        QCOMPARE(slow.flash(), bench.expected(slow));
    else
        QCOMPARE(records.first().value(QStringLiteral("state")).toString(), QStringLiteral("bootloader"));
}

// The set-up page: the file checked and described, the ports shown under their
// sockets' names with labels, the profile saved and its hash shown; the next
// start opens it ready to run.
void TestStationWindow::setupMakesTheProfile() {
    StationBench bench;
    bench.setPin();
    auto& device = bench.add(handheld());
    bench.plug(QStringLiteral("s1"), device);
    bench.window = std::make_unique<StationWindow>(bench.platform, bench.places);
    auto& window = *bench.window;
    window.show();
    QVERIFY(window.showingSetup());
    auto* setup = window.setupPage();
    setup->setProfilePath(bench.profilePath);
    QVERIFY(!setup->runButton()->isEnabled());

    // A file the checks refuse is said so, and cannot run.
    const QString refused = bench.dir.filePath(QStringLiteral("not-firmware.hex"));
    {
        QFile file(refused);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(":00000001FF\n");
    }
    bench.platform.fileChoices = {refused};
    QTest::mouseClick(setup->findChild<QPushButton*>(QStringLiteral("chooseFirmware")), Qt::LeftButton);
    QVERIFY2(setup->firmwareFacts()->text().startsWith(QStringLiteral("Refused")),
             qPrintable(setup->firmwareFacts()->text()));
    QVERIFY(!setup->runButton()->isEnabled());

    bench.platform.fileChoices = {handheldHex()};
    QTest::mouseClick(setup->findChild<QPushButton*>(QStringLiteral("chooseFirmware")), Qt::LeftButton);
    const QString facts = setup->firmwareFacts()->text();
    QVERIFY2(facts.contains(QStringLiteral("Orvane Handheld")), qPrintable(facts));
    QVERIFY2(facts.contains(sha256Of(handheldHex())), qPrintable(facts));
    QVERIFY2(facts.contains(QString::number(QFileInfo(handheldHex()).size())), qPrintable(facts));

    setup->patternsField()->setText(bench.ports + QStringLiteral("/*"));
    QTRY_COMPARE(setup->slotTable()->rowCount(), 1);
    QCOMPARE(setup->slotTable()->item(0, 0)->text(), QStringLiteral("s1"));
    setup->slotTable()->item(0, 2)->setText(QStringLiteral("Left bay"));
    bench.platform.saveChoices = {bench.record};
    QTest::mouseClick(setup->findChild<QPushButton*>(QStringLiteral("chooseRecord")), Qt::LeftButton);
    QCOMPARE(setup->recordField()->text(), QDir::toNativeSeparators(bench.record));
    setup->expectField()->setText(QStringLiteral("v1.2.4"));
    QVERIFY(setup->runButton()->isEnabled());
    const QString shown = setup->profileHash()->text();
    QVERIFY2(shown.contains(setup->profile().sha256()), qPrintable(shown));

    QTest::mouseClick(setup->runButton(), Qt::LeftButton);
    QVERIFY(window.running());
    QVERIFY(bench.waitState(QStringLiteral("s1"), TileState::Pass));
    QCOMPARE(bench.tile(QStringLiteral("s1"))->label(), QStringLiteral("Left bay"));
    QString error;
    const auto saved = StationProfile::load(bench.profilePath, &error);
    QVERIFY2(saved, qPrintable(error));
    QCOMPARE(saved->slotLabels.value(QStringLiteral("s1")), QStringLiteral("Left bay"));
    QCOMPARE(saved->expectVersion, QStringLiteral("v1.2.4"));
    QCOMPARE(saved->sha256(), window.profileSha256());
    QCOMPARE(bench.records().first().value(QStringLiteral("profile")).toString(), saved->sha256());

    // The next start runs the last profile.
    bench.window.reset();
    bench.window = std::make_unique<StationWindow>(bench.platform, bench.places);
    QVERIFY(bench.window->running());
    QCOMPARE(bench.window->profileSha256(), saved->sha256());
}

QTEST_MAIN(TestStationWindow)
#include "tst_stationwindow.moc"
