// tarnwick-cli station --database, with simulated devices plugged in: every attempt
// in the station's own record and once in the line's database, through a database that
// is down, a station killed while it waits, and a password the server refuses.
#include "linedatabase.h"
#include "stationrig.h"

#include <QSet>
#include <QTest>

#include <csignal>

using namespace linedb;

class TestLineStation : public LineSuite {
    Q_OBJECT

private:
    static QList<QJsonObject> databaseEvents(StationRig& rig) {
        QList<QJsonObject> mine;
        for (const auto& event : rig.events()) {
            if (event.value(QStringLiteral("event")).toString() == QLatin1String("database"))
                mine.append(event);
        }
        return mine;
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

    // Each attempt is in the station's record, then once in the database, with the same
    // id and number; the station says so as it goes.
    void recordsReachTheDatabase() {
        CliRig devices;
        for (int i = 0; i < 3; ++i)
            devices.addDevice(SimProduct::Handheld);
        StationRig rig({QStringLiteral("--station-name"), QStringLiteral("bench-a"),
                        QStringLiteral("--database"), stationUrl()});
        QVERIFY(rig.started);
        for (int i = 0; i < 3; ++i)
            rig.plug(QStringLiteral("s%1").arg(i), devices.device(i));
        for (int i = 0; i < 3; ++i)
            QVERIFY(rig.waitFor(QStringLiteral("s%1").arg(i), QStringLiteral("finished")));
        QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("bench-a")).size(), 3, 20000);
        QCOMPARE(stored(QStringLiteral("bench-a")), recorded(rig.records()));
        QTRY_VERIFY(!databaseEvents(rig).isEmpty() &&
                    databaseEvents(rig).last().value(QStringLiteral("state")).toString() ==
                        QLatin1String("up-to-date"));
        rig.signal(SIGINT);
        QCOMPARE(rig.finish(), 0);
        QVERIFY2(!rig.err.contains("does not take records"), rig.err.constData());
    }

    // The database down: devices are updated and recorded as ever, the station says why
    // once and counts what waits; killed (kill -9) while it waits, then started again
    // with the database back, it sends what waited, once.
    void databaseDownThenStationKilled() {
        CliRig devices;
        for (int i = 0; i < 2; ++i)
            devices.addDevice(SimProduct::Handheld);
        QTemporaryDir shared;
        const QString record = shared.filePath(QStringLiteral("record.jsonl"));
        m_server.stop(true);
        {
            StationRig rig({QStringLiteral("--station-name"), QStringLiteral("bench-b"),
                            QStringLiteral("--database"), stationUrl()},
                           record);
            QVERIFY(rig.started);
            rig.plug(QStringLiteral("s0"), devices.device(0));
            rig.plug(QStringLiteral("s1"), devices.device(1));
            QVERIFY(rig.waitFor(QStringLiteral("s0"), QStringLiteral("finished")));
            QVERIFY(rig.waitFor(QStringLiteral("s1"), QStringLiteral("finished")));
            QCOMPARE(rig.records().size(), 2);
            QTRY_VERIFY_WITH_TIMEOUT(
                !databaseEvents(rig).isEmpty() &&
                    databaseEvents(rig).last().value(QStringLiteral("waiting")).toInt() == 2 &&
                    databaseEvents(rig).last().value(QStringLiteral("state")).toString() ==
                        QLatin1String("retrying"),
                20000);
            QVERIFY(!databaseEvents(rig).last().value(QStringLiteral("reason")).toString().isEmpty());
            QTest::qWait(2500);
            rig.signal(SIGKILL);
            rig.finish();
            rig.err += rig.process.readAllStandardError();
            QCOMPARE(rig.err.count("does not take records"), 1);
        }
        QVERIFY2(m_server.resume(), qPrintable(m_server.error()));
        QVERIFY(reconnectAdmin());
        QCOMPARE(stored(QStringLiteral("bench-b")).size(), 0);
        StationRig again({QStringLiteral("--station-name"), QStringLiteral("bench-b"),
                          QStringLiteral("--database"), stationUrl()},
                         record);
        QVERIFY(again.started);
        QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("bench-b")).size(), 2, 30000);
        QCOMPARE(stored(QStringLiteral("bench-b")), recorded(again.records()));
        again.signal(SIGINT);
        QCOMPARE(again.finish(), 0);
    }

    // A password the server refuses: one clear message, no password anywhere, and the
    // bench goes on updating and recording.
    void refusedPassword() {
        CliRig devices;
        devices.addDevice(SimProduct::Handheld);
        devices.addDevice(SimProduct::Handheld);
        StationRig rig({QStringLiteral("--station-name"), QStringLiteral("bench-c"),
                        QStringLiteral("--database"),
                        m_server.url(QStringLiteral("tarnwick_wrong"), Database)});
        QVERIFY(rig.started);
        rig.plug(QStringLiteral("s0"), devices.device(0));
        QVERIFY(rig.waitFor(QStringLiteral("s0"), QStringLiteral("finished")));
        rig.plug(QStringLiteral("s1"), devices.device(1));
        QVERIFY(rig.waitFor(QStringLiteral("s1"), QStringLiteral("finished")));
        QCOMPARE(rig.records().size(), 2);
        rig.signal(SIGINT);
        QCOMPARE(rig.finish(), 0);
        QCOMPARE(rig.err.count("does not take records"), 1);
        QVERIFY2(rig.err.contains("password authentication failed for user \"tarnwick_wrong\""),
                 rig.err.constData());
        QVERIFY2(rig.err.contains("wait in the outbox"), rig.err.constData());
        for (const auto& secret : {WrongPassword, RightPassword, StationPassword}) {
            QVERIFY(!rig.err.contains(secret.toUtf8()));
            for (const auto& event : rig.events())
                QVERIFY(!QJsonDocument(event).toJson().contains(secret.toUtf8()));
        }
    }

    // A password in the connection string is refused before any port is touched.
    void passwordInUrlRefused() {
        const auto result =
            CliRig::run({QStringLiteral("station"), handheldFile(), QStringLiteral("--database"),
                         QStringLiteral("postgresql://tarnwick_station:hunter2@127.0.0.1/line")});
        QCOMPARE(result.status, 1);
        QVERIFY2(result.errText().contains(QStringLiteral("holds a password")), result.err.constData());
        QVERIFY(!result.err.contains("hunter2"));
    }

    void cleanupTestCase() {
        m_admin.close();
        m_server.stop();
    }
};

QTEST_GUILESS_MAIN(TestLineStation)
#include "tst_linestation.moc"
