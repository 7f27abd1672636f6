// The station window with a profile that names the line's database, against a real
// PostgreSQL server of the suite's own and simulated devices plugged into the window.
#include "linedatabase.h"
#include "lineforwarding.h"
#include "stationbench.h"

#include "gui/station/stationsetuppage.h"

#include <QLabel>
#include <QTest>

using namespace linedb;

namespace {

SimOptions handheld() {
    SimOptions options;
    options.product = SimProduct::Handheld;
    return options;
}

} // namespace

class TestLineWindow : public LineSuite {
    Q_OBJECT

private:
    static QString forwardingText(const StationBench& bench) {
        return bench.window ? bench.window->forwardingLabel()->text() : QString();
    }

private Q_SLOTS:
    void initTestCase() {
        if (const QString why = missing(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QString error;
        QVERIFY2(linedb::setUp(m_server, &error), qPrintable(error));
        QVERIFY(reconnectAdmin());
    }

    void init() { QVERIFY(ready()); }

    // Each device's attempt is in the station's record, then once in the database with
    // the same id and number, and the window says the database is up to date.
    void recordsReachTheDatabase() {
        // The forwarding outlives the window that uses it.
        LineForwarding forwarding;
        StationBench bench;
        bench.places.forwarding = &forwarding;
        bench.setPin();
        auto profile = bench.profile();
        profile.stationName = QStringLiteral("window-a");
        profile.databaseUrl = stationUrl();
        QVERIFY(bench.saveProfile(profile));
        auto& first = bench.add(handheld());
        auto& second = bench.add(handheld());
        auto& window = bench.open();
        QVERIFY(window.running());
        bench.plug(QStringLiteral("a"), first);
        bench.plug(QStringLiteral("b"), second);
        QVERIFY(bench.waitState(QStringLiteral("a"), TileState::Pass));
        QVERIFY(bench.waitState(QStringLiteral("b"), TileState::Pass));
        QCOMPARE(first.flash(), bench.expected(first));
        QCOMPARE(second.flash(), bench.expected(second));
        QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("window-a")).size(), 2, 20000);
        QCOMPARE(stored(QStringLiteral("window-a")), recorded(bench.records()));
        QTRY_COMPARE(forwardingText(bench), QStringLiteral("database: up to date"));
        QVERIFY(!window.forwardingLabel()->isHidden());
    }

    // The database down: the devices are written and recorded as ever, the window says
    // why once and counts what waits; with the server back the records go, once.
    void databaseDownThenBack() {
        LineForwarding forwarding;
        StationBench bench;
        bench.places.forwarding = &forwarding;
        bench.setPin();
        auto profile = bench.profile();
        profile.stationName = QStringLiteral("window-b");
        profile.databaseUrl = stationUrl();
        QVERIFY(bench.saveProfile(profile));
        QStringList notices;
        auto& device = bench.add(handheld());
        m_server.stop(true);
        auto& window = bench.open();
        connect(&window, &StationWindow::noticed, this, [&](const QString& text) { notices.append(text); });
        bench.plug(QStringLiteral("a"), device);
        QVERIFY(bench.waitState(QStringLiteral("a"), TileState::Pass));
        QCOMPARE(device.flash(), bench.expected(device));
        QCOMPARE(bench.records().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(forwardingText(bench), QStringLiteral("database: 1 waiting, retrying"),
                                  20000);
        QTRY_VERIFY(!notices.isEmpty());
        QVERIFY2(notices.first().contains(QStringLiteral("does not take records")),
                 qPrintable(notices.first()));
        // Said once, however often the forwarder tries again.
        QTest::qWait(2500);
        QCOMPARE(notices.filter(QStringLiteral("does not take records")).size(), 1);
        for (const auto& text : std::as_const(notices))
            QVERIFY2(!text.contains(StationPassword), qPrintable(text));

        QVERIFY2(m_server.resume(), qPrintable(m_server.error()));
        QVERIFY(reconnectAdmin());
        // The forwarder's back-off runs up to 30 s between tries.
        QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("window-b")), recorded(bench.records()), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(forwardingText(bench), QStringLiteral("database: up to date"), 10000);
        QVERIFY(!notices.filter(QStringLiteral("takes records again")).isEmpty());
    }

    // A connection string with a password in it is not taken into a profile, and the
    // set-up page says why without repeating the password.
    void passwordRefusedOnTheSetupPage() {
        LineForwarding forwarding;
        StationBench bench;
        bench.places.forwarding = &forwarding;
        bench.setPin();
        auto& window = bench.open();
        QVERIFY(window.showingSetup());
        auto* page = window.setupPage();
        page->firmwareField()->setText(handheldHex());
        page->recordField()->setText(bench.record);
        page->databaseField()->setText(
            QStringLiteral("postgresql://tarnwick_station:hunter2@127.0.0.1/line"));
        const QString problem = page->problem();
        QVERIFY2(problem.startsWith(QStringLiteral("Line database:")), qPrintable(problem));
        QVERIFY(!problem.contains(QStringLiteral("hunter2")));
        page->databaseField()->setText(stationUrl());
        QCOMPARE(page->problem(), QString());
        QCOMPARE(page->profile().databaseUrl, stationUrl());
    }

    // A window whose program carries no database client keeps its own record and says so.
    void withoutForwardingTheRecordStaysLocal() {
        StationBench bench;
        bench.setPin();
        auto profile = bench.profile();
        profile.stationName = QStringLiteral("window-c");
        profile.databaseUrl = stationUrl();
        QVERIFY(bench.saveProfile(profile));
        auto& device = bench.add(handheld());
        auto& window = bench.open();
        QVERIFY(window.running());
        QVERIFY2(window.noticeLabel()->text().contains(QStringLiteral("cannot forward records")),
                 qPrintable(window.noticeLabel()->text()));
        bench.plug(QStringLiteral("a"), device);
        QVERIFY(bench.waitState(QStringLiteral("a"), TileState::Pass));
        QCOMPARE(bench.records().size(), 1);
        QTest::qWait(500);
        QVERIFY(stored(QStringLiteral("window-c")).isEmpty());
        QVERIFY(window.forwardingLabel()->isHidden());
    }
};

QTEST_MAIN(TestLineWindow)
#include "tst_linewindow.moc"
