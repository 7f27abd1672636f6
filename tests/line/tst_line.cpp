// The line's shared database against a real PostgreSQL server: records forwarded once
// and in order through outages, kills and torn files; the tables' versions; the roles;
// and the report read back through tarnwick-cli.
#include "engine/line/lineoutbox.h"
#include "engine/line/lineschema.h"
#include "engine/line/linetarget.h"
#include "engine/line/pgconnection.h"
#include "engine/line/recordforwarder.h"
#include "engine/station/stationrecord.h"
#include "linedatabase.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>

namespace {

using namespace linedb;

QJsonObject attemptRecord(const QString& station, qint64 seq, const QDateTime& time,
                          const QString& result = QStringLiteral("updated"),
                          const QString& serial = QString(), const QString& reason = QString()) {
    return QJsonObject{
        {QStringLiteral("attempt"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {QStringLiteral("station"), station},
        {QStringLiteral("seq"), seq},
        {QStringLiteral("time"), time.toString(Qt::ISODateWithMs)},
        {QStringLiteral("seconds"), 41.5},
        {QStringLiteral("port"), QStringLiteral("ttyUSB%1").arg(seq % 16)},
        {QStringLiteral("serial"), serial},
        // The unit is named by its first attempt's id; here by the adapter it came on.
        {QStringLiteral("unit"), serial.isEmpty() ? QString() : QStringLiteral("unit-") + serial},
        {QStringLiteral("vid"), QStringLiteral("0403")},
        {QStringLiteral("pid"), QStringLiteral("6001")},
        {QStringLiteral("model"), QStringLiteral("Pellix")},
        {QStringLiteral("before"), QStringLiteral("v1.2.3")},
        {QStringLiteral("after"), result == QLatin1String("failed") ? QString() : QStringLiteral("v1.2.4")},
        {QStringLiteral("result"), result},
        {QStringLiteral("code"), result == QLatin1String("failed") ? 4 : 0},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("state"),
         result == QLatin1String("failed") ? QStringLiteral("bootloader") : QStringLiteral("written")},
        {QStringLiteral("file"), QStringLiteral("/srv/firmware/pellix-1.2.4.hex")},
        {QStringLiteral("sha256"), QStringLiteral("ab12")},
        {QStringLiteral("profile"), QString()},
        {QStringLiteral("version"), QStringLiteral("1.2.0")}};
}

// The outbox's own file, written as a crash would leave it: entries numbered from first.
QByteArray outboxLines(const QList<QJsonObject>& records, qint64 first = 1) {
    QByteArray bytes;
    qint64 number = first;
    for (const auto& record : records)
        bytes +=
            QJsonDocument(QJsonObject{{QStringLiteral("n"), number++}, {QStringLiteral("record"), record}})
                .toJson(QJsonDocument::Compact) +
            '\n';
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

class TestLine : public LineSuite {
    Q_OBJECT

private:
    // Rows of one column, as the administrator sees them.
    QStringList column(const QByteArray& sql, const QList<QByteArray>& parameters = {}) {
        const auto result = m_admin.exec(sql, parameters);
        QStringList values;
        for (const auto& row : result.rows)
            values.append(row.value(0).toString());
        if (!result.ok)
            qWarning() << result.error;
        return values;
    }

    qint64 count(const QString& station) {
        return column("SELECT count(*) FROM tarnwick.attempts WHERE station = $1", {station.toUtf8()})
            .value(0)
            .toLongLong();
    }

    // Every seq of a station, in the order the server received them.
    QList<qint64> arrived(const QString& station) {
        QList<qint64> seqs;
        for (const auto& seq :
             column("SELECT seq FROM tarnwick.attempts WHERE station = $1 ORDER BY received, seq",
                    {station.toUtf8()}))
            seqs.append(seq.toLongLong());
        return seqs;
    }

    static QList<qint64> oneTo(qint64 last) {
        QList<qint64> seqs;
        for (qint64 seq = 1; seq <= last; ++seq)
            seqs.append(seq);
        return seqs;
    }

private Q_SLOTS:
    void initTestCase() {
        if (const QString why = missing(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QString error;
        QVERIFY2(linedb::setUp(m_server, &error), qPrintable(error));
        QVERIFY(reconnectAdmin());
    }

    void init() {
        QVERIFY(ready());
        QVERIFY(m_admin.exec("TRUNCATE tarnwick.attempts, tarnwick.resets").ok);
    }

    void connectionStrings_data() {
        QTest::addColumn<QString>("connection");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("shown");
        QTest::newRow("keywords") << QStringLiteral(
                                         "host=db.line port=5433 dbname=line user=station sslmode=require")
                                  << true << QStringLiteral("station@db.line:5433/line");
        QTest::newRow("url") << QStringLiteral("postgresql://station@db.line/line?sslmode=verify-full")
                             << true << QStringLiteral("station@db.line/line");
        QTest::newRow("service") << QStringLiteral("service=line") << true
                                 << QStringLiteral("service line localhost");
        QTest::newRow("password keyword")
            << QStringLiteral("host=db user=station password=hunter2") << false << QString();
        QTest::newRow("password in url")
            << QStringLiteral("postgresql://station:hunter2@db/line") << false << QString();
        QTest::newRow("password url parameter")
            << QStringLiteral("postgresql://db/line?password=hunter2") << false << QString();
        QTest::newRow("unreadable") << QStringLiteral("host=db 'hunter2") << false << QString();
        QTest::newRow("empty") << QStringLiteral("  ") << false << QString();
    }

    void connectionStrings() {
        QFETCH(QString, connection);
        QFETCH(bool, accepted);
        QFETCH(QString, shown);
        QString error;
        const auto target = LineTarget::parse(connection, &error);
        QCOMPARE(target.has_value(), accepted);
        if (accepted) {
            QCOMPARE(target->shown(), shown);
            return;
        }
        QVERIFY(!error.isEmpty());
        QVERIFY2(!error.contains(QStringLiteral("hunter2")), qPrintable(error));
        // The forwarder refuses it the same way, before any outbox is made.
        QTemporaryDir dir;
        RecordForwarder forwarder;
        QString refused;
        QVERIFY(!forwarder.open(connection, dir.filePath(QStringLiteral("outbox")), &refused));
        QCOMPARE(refused, error);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("outbox"))));
    }

    // The clock set back an hour halfway: the order of sending is the order of recording.
    void recordsArriveOnceAndInOrder() {
        QTemporaryDir dir;
        RecordForwarder forwarder;
        QString error;
        QVERIFY2(forwarder.open(stationUrl(), dir.filePath(QStringLiteral("outbox")), &error),
                 qPrintable(error));
        const int total = 2 * 200 + 50;
        QDateTime time = QDateTime::currentDateTime();
        for (int seq = 1; seq <= total; ++seq) {
            time = seq == total / 2 ? time.addSecs(-3600) : time.addSecs(30);
            QVERIFY(forwarder.enqueue(attemptRecord(QStringLiteral("order"), seq, time)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(forwarder.status().waiting, 0, 30000);
        QTRY_COMPARE(forwarder.status().state, ForwardStatus::State::UpToDate);
        QCOMPARE(forwarder.status().text(), QStringLiteral("database: up to date"));
        QCOMPARE(arrived(QStringLiteral("order")), oneTo(total));
        // Everything confirmed: the outbox is emptied, and the next run has nothing to send.
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("outbox/outbox.jsonl"))).size(), 0);
        forwarder.close();
        QVERIFY(forwarder.open(stationUrl(), dir.filePath(QStringLiteral("outbox")), &error));
        QCOMPARE(forwarder.status().waiting, 0);
        QVERIFY(forwarder.enqueue(attemptRecord(QStringLiteral("order"), total + 1, time)));
        QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("order")), total + 1, 20000);
    }

    // A batch whose commit was never noted (the cursor lost) is sent again, whole, and
    // counts once: attempts by their id, resets by station and seq.
    void sameBatchTwiceCountsOnce() {
        QTemporaryDir dir;
        const QString outbox = dir.filePath(QStringLiteral("outbox"));
        QVERIFY(QDir().mkpath(outbox));
        QList<QJsonObject> records;
        const auto now = QDateTime::currentDateTime();
        for (int seq = 1; seq <= 30; ++seq)
            records.append(attemptRecord(QStringLiteral("twice"), seq, now));
        records.append(QJsonObject{{QStringLiteral("station"), QStringLiteral("twice")},
                                   {QStringLiteral("seq"), 31},
                                   {QStringLiteral("time"), now.toString(Qt::ISODateWithMs)},
                                   {QStringLiteral("result"), QStringLiteral("reset")},
                                   {QStringLiteral("reason"), QStringLiteral("new batch of housings")}});
        for (int round = 0; round < 2; ++round) {
            QVERIFY(writeFile(outbox + QStringLiteral("/outbox.jsonl"), outboxLines(records)));
            QFile::remove(outbox + QStringLiteral("/outbox.sent"));
            RecordForwarder forwarder;
            QString error;
            QVERIFY2(forwarder.open(stationUrl(), outbox, &error), qPrintable(error));
            QCOMPARE(forwarder.status().waiting, 31);
            QVERIFY(forwarder.drain(20000));
        }
        QCOMPARE(arrived(QStringLiteral("twice")), oneTo(30));
        QCOMPARE(column("SELECT count(*) || ' ' || min(reason) FROM tarnwick.resets WHERE station = 'twice'"),
                 QStringList{QStringLiteral("1 new batch of housings")});
    }

    // The server stopped: the station goes on recording, the count waiting grows, the
    // reason is said once; back, the records arrive in order.
    void serverStoppedThenBack() {
        QTemporaryDir dir;
        RecordForwarder forwarder;
        QSignalSpy problems(&forwarder, &RecordForwarder::problem);
        QSignalSpy recovered(&forwarder, &RecordForwarder::recovered);
        QString error;
        QVERIFY2(forwarder.open(stationUrl(), dir.filePath(QStringLiteral("outbox")), &error),
                 qPrintable(error));
        const auto now = QDateTime::currentDateTime();
        QVERIFY(forwarder.enqueue(attemptRecord(QStringLiteral("outage"), 1, now)));
        QTRY_COMPARE_WITH_TIMEOUT(forwarder.status().waiting, 0, 20000);

        m_server.stop(true);
        QElapsedTimer spent;
        spent.start();
        for (int seq = 2; seq <= 41; ++seq)
            QVERIFY(forwarder.enqueue(attemptRecord(QStringLiteral("outage"), seq, now.addSecs(seq))));
        // Adding to the outbox never waits on the network.
        QVERIFY2(spent.elapsed() < 5000, qPrintable(QString::number(spent.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(forwarder.status().state, ForwardStatus::State::Retrying, 20000);
        QCOMPARE(forwarder.status().waiting, 40);
        QCOMPARE(forwarder.status().text(), QStringLiteral("database: 40 waiting, retrying"));
        // Several tries later, still said once.
        QTest::qWait(3500);
        QCOMPARE(problems.size(), 1);
        QVERIFY(!problems.first().first().toString().isEmpty());

        QVERIFY2(m_server.resume(), qPrintable(m_server.error()));
        QTRY_COMPARE_WITH_TIMEOUT(forwarder.status().waiting, 0, 45000);
        QTRY_COMPARE(recovered.size(), 1);
        QVERIFY(reconnectAdmin());
        QCOMPARE(arrived(QStringLiteral("outage")), oneTo(41));
    }

    // A record the server will never take (a value out of its column's range) is set
    // aside with the reason; the records around it go on, in order.
    void refusedRecordSetAside() {
        QTemporaryDir dir;
        RecordForwarder forwarder;
        QSignalSpy refused(&forwarder, &RecordForwarder::refused);
        QString error;
        QVERIFY2(forwarder.open(stationUrl(), dir.filePath(QStringLiteral("outbox")), &error),
                 qPrintable(error));
        const auto now = QDateTime::currentDateTime();
        for (int seq = 1; seq <= 5; ++seq) {
            auto record = attemptRecord(QStringLiteral("poison"), seq, now);
            if (seq == 3)
                record.insert(QStringLiteral("code"), 1e11);
            QVERIFY(forwarder.enqueue(record));
        }
        QVERIFY(forwarder.drain(20000));
        QCOMPARE(arrived(QStringLiteral("poison")), (QList<qint64>{1, 2, 4, 5}));
        QTRY_COMPARE(refused.size(), 1);
        QCOMPARE(refused.first().at(1).toInt(), 1);
        QVERIFY2(refused.first().first().toString().contains(QStringLiteral("out of range")),
                 qPrintable(refused.first().first().toString()));
        QFile aside(dir.filePath(QStringLiteral("outbox/outbox.refused.jsonl")));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        const auto kept = QJsonDocument::fromJson(aside.readAll()).object();
        QCOMPARE(kept.value(QStringLiteral("record")).toObject().value(QStringLiteral("seq")).toInt(), 3);
    }

    // A crash mid-write leaves a torn last line: cut off at start, the next line whole.
    void tornOutboxLineRepaired() {
        QTemporaryDir dir;
        const QString outbox = dir.filePath(QStringLiteral("outbox"));
        QVERIFY(QDir().mkpath(outbox));
        const auto now = QDateTime::currentDateTime();
        QList<QJsonObject> records;
        for (int seq = 1; seq <= 4; ++seq)
            records.append(attemptRecord(QStringLiteral("torn"), seq, now));
        QByteArray bytes = outboxLines(records);
        bytes.chop(40);
        QVERIFY(writeFile(outbox + QStringLiteral("/outbox.jsonl"), bytes));
        {
            LineOutbox box;
            QString error;
            QVERIFY2(box.open(outbox, &error), qPrintable(error));
            QCOMPARE(box.repairedLines(), 1);
            QCOMPARE(box.waiting(), 3);
            QVERIFY(box.append(attemptRecord(QStringLiteral("torn"), 5, now), &error));
        }
        QFile file(outbox + QStringLiteral("/outbox.jsonl"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 5); // four lines and the empty piece after the last break
        for (int i = 0; i < 4; ++i)
            QVERIFY2(QJsonDocument::fromJson(lines.at(i)).isObject(), lines.at(i).constData());
        file.close();

        RecordForwarder forwarder;
        QString error;
        QVERIFY2(forwarder.open(stationUrl(), outbox, &error), qPrintable(error));
        QVERIFY(forwarder.drain(20000));
        QCOMPARE(arrived(QStringLiteral("torn")), (QList<qint64>{1, 2, 3, 5}));
    }

    // The station's record holds lines the outbox never got (a crash between the two,
    // or a station forwarding for the first time): they are sent at open, and only they.
    void recordLinesAdopted_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("JSON Lines") << QStringLiteral("record.jsonl");
        QTest::newRow("CSV") << QStringLiteral("record.csv");
    }

    void recordLinesAdopted() {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString outbox = dir.filePath(QStringLiteral("outbox"));
        const QString station = QStringLiteral("adopt-") + name;
        const auto now = QDateTime::currentDateTime();
        QList<QJsonObject> lines;
        for (int seq = 1; seq <= 4; ++seq)
            lines.append(attemptRecord(station, seq, now.addSecs(seq)));
        {
            RecordForwarder forwarder;
            QString error;
            QVERIFY2(forwarder.open(stationUrl(), outbox, &error), qPrintable(error));
            QVERIFY(forwarder.enqueue(lines.at(0)));
            QVERIFY(forwarder.enqueue(lines.at(1)));
            QVERIFY(forwarder.drain(20000));
        }
        StationRecord record;
        QVERIFY(record.open(dir.filePath(name)));
        auto other = attemptRecord(QStringLiteral("another station"), 9, now);
        for (const auto& line : {lines.at(0), lines.at(1), lines.at(2), other, lines.at(3)}) {
            QList<QPair<QString, QVariant>> values;
            for (auto it = line.begin(); it != line.end(); ++it)
                values.append({it.key(), it.value().toVariant()});
            QVERIFY(record.append(values));
        }
        RecordForwarder forwarder;
        QString error;
        QVERIFY2(forwarder.open(stationUrl(), outbox, &error), qPrintable(error));
        QCOMPARE(forwarder.adoptFromRecord(dir.filePath(name), station), 2);
        QVERIFY(forwarder.drain(20000));
        QCOMPARE(arrived(station), oneTo(4));
        QCOMPARE(column("SELECT attempt FROM tarnwick.attempts WHERE station = $1 AND seq = 4",
                        {station.toUtf8()}),
                 QStringList{lines.at(3).value(QStringLiteral("attempt")).toString()});
        QCOMPARE(count(QStringLiteral("another station")), 0);
        // Adopted once: a second start finds nothing more.
        forwarder.close();
        QVERIFY(forwarder.open(stationUrl(), outbox, &error));
        QCOMPARE(forwarder.adoptFromRecord(dir.filePath(name), station), 0);
    }

    // A wrong password and a server that is not there: one clear message, no password
    // in it, and the station's records keep going into the outbox without waiting.
    void refusedOrUnreachable_data() {
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wrong password")
            << m_server.url(QStringLiteral("tarnwick_wrong"), Database)
            << QStringLiteral("password authentication failed for user \"tarnwick_wrong\"");
        QTest::newRow("unreachable") << QStringLiteral(
                                            "host=127.0.0.1 port=%1 user=tarnwick_station dbname=line")
                                            .arg(PgServer::freePort())
                                     << QStringLiteral("Connection refused");
    }

    void refusedOrUnreachable() {
        QFETCH(QString, connection);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        RecordForwarder forwarder;
        QSignalSpy problems(&forwarder, &RecordForwarder::problem);
        QString error;
        QVERIFY2(forwarder.open(connection, dir.filePath(QStringLiteral("outbox")), &error),
                 qPrintable(error));
        QElapsedTimer spent;
        spent.start();
        const auto now = QDateTime::currentDateTime();
        for (int seq = 1; seq <= 12; ++seq)
            QVERIFY(forwarder.enqueue(attemptRecord(QStringLiteral("refused"), seq, now)));
        QVERIFY(spent.elapsed() < 3000);
        QTRY_COMPARE_WITH_TIMEOUT(problems.size(), 1, 20000);
        const QString reason = problems.first().first().toString();
        QVERIFY2(reason.contains(expected), qPrintable(reason));
        for (const auto& secret :
             {QStringLiteral("right-Secret"), QStringLiteral("wr0ng-Secret"), StationPassword})
            QVERIFY2(!reason.contains(secret), qPrintable(reason));
        QCOMPARE(forwarder.status().text(), QStringLiteral("database: 12 waiting, retrying"));
        QTest::qWait(3000);
        QCOMPARE(problems.size(), 1);
        QCOMPARE(count(QStringLiteral("refused")), 0);
    }

    // A server that takes the connection and never answers: the forwarder gives up
    // connecting after connect_timeout and says so, and closes at once when asked.
    void silentServer() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        QVERIFY(::listen(listener, 8) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        const QString url =
            QStringLiteral("host=127.0.0.1 port=%1 user=tarnwick_station dbname=line connect_timeout=2")
                .arg(ntohs(address.sin_port));
        QTemporaryDir dir;
        RecordForwarder forwarder;
        QSignalSpy problems(&forwarder, &RecordForwarder::problem);
        QString error;
        QVERIFY2(forwarder.open(url, dir.filePath(QStringLiteral("outbox")), &error), qPrintable(error));
        QVERIFY(forwarder.enqueue(attemptRecord(QStringLiteral("silent"), 1, QDateTime::currentDateTime())));
        QVERIFY(problems.wait(10000));
        QCOMPARE(problems.first().first().toString(), QStringLiteral("the server did not answer within 2 s"));
        // Connecting again (after the back-off), then closed mid-way.
        QTest::qWait(1500);
        QElapsedTimer closing;
        closing.start();
        forwarder.close();
        QVERIFY2(closing.elapsed() < 1000, qPrintable(QString::number(closing.elapsed())));
        ::close(listener);
    }

    // The documented roles: a station may add records and nothing more; a report reads.
    void rolesLeastPrivilege_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("station inserts") << "tarnwick_station" << QByteArray("INSERT") << true;
        QTest::newRow("station reads the version")
            << "tarnwick_station" << QByteArray("SELECT max(version) FROM tarnwick.schema_version") << true;
        QTest::newRow("station reads attempts")
            << "tarnwick_station" << QByteArray("SELECT count(*) FROM tarnwick.attempts") << false;
        QTest::newRow("station reads a view")
            << "tarnwick_station" << QByteArray("SELECT count(*) FROM tarnwick.yield_per_day") << false;
        QTest::newRow("station deletes")
            << "tarnwick_station" << QByteArray("DELETE FROM tarnwick.attempts") << false;
        QTest::newRow("station updates")
            << "tarnwick_station" << QByteArray("UPDATE tarnwick.attempts SET result = 'updated'") << false;
        QTest::newRow("station truncates")
            << "tarnwick_station" << QByteArray("TRUNCATE tarnwick.attempts") << false;
        QTest::newRow("station drops a view")
            << "tarnwick_station" << QByteArray("DROP VIEW tarnwick.failures_by_reason") << false;
        QTest::newRow("report reads")
            << "tarnwick_report" << QByteArray("SELECT count(*) FROM tarnwick.attempts_per_day") << true;
        QTest::newRow("report inserts") << "tarnwick_report" << QByteArray("INSERT") << false;
        QTest::newRow("report deletes")
            << "tarnwick_report" << QByteArray("DELETE FROM tarnwick.attempts") << false;
    }

    void rolesLeastPrivilege() {
        QFETCH(QString, role);
        QFETCH(QByteArray, statement);
        QFETCH(bool, allowed);
        QVERIFY(m_admin
                    .exec(LineSchema::insertFor(
                              attemptRecord(QStringLiteral("kept"), 1, QDateTime::currentDateTime()))
                              .sql,
                          LineSchema::insertFor(
                              attemptRecord(QStringLiteral("kept"), 1, QDateTime::currentDateTime()))
                              .parameters)
                    .ok);
        PgConnection connection;
        QString error;
        const auto target = LineTarget::parse(m_server.url(role, Database), &error);
        QVERIFY2(target && connection.open(*target, &error), qPrintable(error));
        PgConnection::Result result;
        if (statement == "INSERT") {
            const auto insert = LineSchema::insertFor(
                attemptRecord(QStringLiteral("roles"), 1, QDateTime::currentDateTime()));
            result = connection.exec(insert.sql, insert.parameters);
        } else {
            result = connection.exec(statement);
        }
        QVERIFY2(result.ok == allowed, qPrintable(result.error));
        if (!allowed)
            QVERIFY2(result.sqlState == QLatin1String("42501") || result.sqlState == QLatin1String("42809"),
                     qPrintable(result.sqlState + QLatin1Char(' ') + result.error));
        QCOMPARE(count(QStringLiteral("kept")), 1);
    }

    // Tables of a newer version are left alone, and so is a database where the role may
    // not make them; each says why.
    void tablesNewerOrNotOurs() {
        QVERIFY(m_admin.exec("INSERT INTO tarnwick.schema_version (version) VALUES (99)").ok);
        PgConnection owner;
        QString error;
        auto target = LineTarget::parse(m_server.url(QStringLiteral("tarnwick_owner"), Database), &error);
        QVERIFY(target && owner.open(*target, &error));
        QVERIFY(!LineSchema::ensure(owner, &error));
        QVERIFY2(error.contains(QStringLiteral("version 99, newer than this Tarnwick knows (1)")),
                 qPrintable(error));
        QVERIFY(m_admin.exec("DELETE FROM tarnwick.schema_version WHERE version = 99").ok);
        QVERIFY(LineSchema::ensure(owner, &error));

        QVERIFY(m_server.sql(QStringLiteral("CREATE DATABASE empty_line")));
        PgConnection station;
        target = LineTarget::parse(
            m_server.url(QStringLiteral("tarnwick_station"), QStringLiteral("empty_line")), &error);
        QVERIFY2(target && station.open(*target, &error), qPrintable(error));
        QVERIFY(!LineSchema::ensure(station, &error));
        QVERIFY2(error.contains(QStringLiteral("tables are missing, and this role may not create them")),
                 qPrintable(error));
        QString out;
        QVERIFY(m_server.sql(QStringLiteral("SELECT count(*) FROM pg_namespace WHERE nspname = 'tarnwick'"),
                             &out, QStringLiteral("empty_line")));
        QCOMPARE(out, QStringLiteral("0"));
    }

    // The forwarding process killed (kill -9) while it sends, then started again:
    // nothing lost, nothing doubled.
    void killedMidForward() {
        QTemporaryDir dir;
        const QString outbox = dir.filePath(QStringLiteral("outbox"));
        QVERIFY(QDir().mkpath(outbox));
        const int total = 20000;
        QList<QJsonObject> records;
        const auto now = QDateTime::currentDateTime();
        for (int seq = 1; seq <= total; ++seq)
            records.append(attemptRecord(QStringLiteral("killed"), seq, now));
        QVERIFY(writeFile(outbox + QStringLiteral("/outbox.jsonl"), outboxLines(records)));

        QProcess first;
        first.start(QStringLiteral(TARNWICK_LINE_FORWARDER), {stationUrl(), outbox});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(count(QStringLiteral("killed")) > 0, 30000);
        ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished());
        const qint64 before = count(QStringLiteral("killed"));
        QVERIFY2(before < total, "the forwarder finished before it could be killed");

        QProcess second;
        second.start(QStringLiteral(TARNWICK_LINE_FORWARDER), {stationUrl(), outbox});
        QVERIFY(second.waitForFinished(120000));
        QCOMPARE(second.readAllStandardOutput(), QByteArray("drained\n"));
        QCOMPARE(arrived(QStringLiteral("killed")), oneTo(total));
    }

    // The report on known data, through the read-only role: tables, JSON and CSV.
    void report() {
        const QDateTime day(QDate(2026, 3, 2), QTime(9, 0), Qt::OffsetFromUTC, 3600);
        const QList<QJsonObject> records{
            attemptRecord(QStringLiteral("bench-1"), 1, day, QStringLiteral("failed"), QStringLiteral("A1"),
                          QStringLiteral("no answer")),
            attemptRecord(QStringLiteral("bench-1"), 2, day.addSecs(60), QStringLiteral("updated"),
                          QStringLiteral("A1")),
            attemptRecord(QStringLiteral("bench-1"), 3, day.addSecs(120), QStringLiteral("current"),
                          QStringLiteral("B2")),
            attemptRecord(QStringLiteral("bench-1"), 4, day.addSecs(180), QStringLiteral("failed"), QString(),
                          QStringLiteral("no answer")),
            attemptRecord(QStringLiteral("bench-2"), 1, day.addDays(-3), QStringLiteral("updated"),
                          QStringLiteral("C3")),
        };
        for (const auto& record : records) {
            const auto insert = LineSchema::insertFor(record);
            QVERIFY(m_admin.exec(insert.sql, insert.parameters).ok);
        }
        const QString url = m_server.url(QStringLiteral("tarnwick_report"), Database);
        auto run = [&](const QStringList& extra, int* status) {
            QProcess cli;
            cli.start(QStringLiteral(TARNWICK_CLI),
                      QStringList{QStringLiteral("report"), QStringLiteral("--database"), url} + extra);
            cli.waitForFinished(60000);
            *status = cli.exitCode();
            return QString::fromUtf8(cli.readAllStandardOutput()) +
                   QString::fromUtf8(cli.readAllStandardError());
        };
        int status = -1;
        const QString json =
            run({QStringLiteral("--json"), QStringLiteral("--since"), QStringLiteral("2026-03-01")}, &status);
        QCOMPARE(status, 0);
        QHash<QString, QList<QJsonObject>> views;
        for (const auto& line : json.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const auto object = QJsonDocument::fromJson(line.toUtf8()).object();
            QVERIFY2(!object.isEmpty(), qPrintable(line));
            views[object.value(QStringLiteral("view")).toString()].append(object);
        }
        // bench-2's day is before --since.
        QCOMPARE(views.value(QStringLiteral("yield")).size(), 1);
        const auto yield = views.value(QStringLiteral("yield")).first();
        QCOMPARE(yield.value(QStringLiteral("day")).toString(), QStringLiteral("2026-03-02"));
        QCOMPARE(yield.value(QStringLiteral("station")).toString(), QStringLiteral("bench-1"));
        QCOMPARE(yield.value(QStringLiteral("firmware")).toString(), QStringLiteral("pellix-1.2.4.hex"));
        // A1 failed then passed, B2 passed at once, the unit without a serial failed.
        QCOMPARE(yield.value(QStringLiteral("units")).toInt(), 3);
        QCOMPARE(yield.value(QStringLiteral("first_pass")).toInt(), 1);
        QCOMPARE(yield.value(QStringLiteral("final_pass")).toInt(), 2);
        QCOMPARE(yield.value(QStringLiteral("first_pass_yield")).toDouble(), 33.3);
        QCOMPARE(yield.value(QStringLiteral("final_yield")).toDouble(), 66.7);
        int attempts = 0;
        for (const auto& row : views.value(QStringLiteral("attempts")))
            attempts += row.value(QStringLiteral("attempts")).toInt();
        QCOMPARE(attempts, 4);
        QCOMPARE(views.value(QStringLiteral("failures")).size(), 1);
        QCOMPARE(views.value(QStringLiteral("failures")).first().value(QStringLiteral("reason")).toString(),
                 QStringLiteral("no answer"));
        QCOMPARE(views.value(QStringLiteral("failures")).first().value(QStringLiteral("failures")).toInt(),
                 2);

        const QString table = run({QStringLiteral("--station"), QStringLiteral("bench-2")}, &status);
        QCOMPARE(status, 0);
        QVERIFY2(table.contains(QStringLiteral("First-pass and final yield")), qPrintable(table));
        QVERIFY2(table.contains(QStringLiteral("2026-02-27  bench-2")), qPrintable(table));
        QVERIFY2(!table.contains(QStringLiteral("bench-1")), qPrintable(table));
        QVERIFY2(table.contains(QStringLiteral("(none)")), qPrintable(table)); // bench-2 never failed

        const QString csv =
            run({QStringLiteral("--csv"), QStringLiteral("--since"), QStringLiteral("2026-03-01")}, &status);
        QCOMPARE(status, 0);
        const auto csvLines = csv.split(QStringLiteral("\r\n"));
        QVERIFY2(
            csvLines.contains(QStringLiteral("view,day,station,model,firmware,units,first_pass,final_pass,"
                                             "first_pass_yield,final_yield")),
            qPrintable(csv));
        QVERIFY2(csvLines.contains(
                     QStringLiteral("yield,2026-03-02,bench-1,Pellix,pellix-1.2.4.hex,3,1,2,33.3,66.7")),
                 qPrintable(csv));

        // A day is the station's own: half past midnight at +02:00 is the day before in UTC.
        const QDateTime earlyMorning(QDate(2026, 3, 2), QTime(0, 30), Qt::OffsetFromUTC, 7200);
        const auto early = LineSchema::insertFor(attemptRecord(QStringLiteral("bench-3"), 1, earlyMorning));
        QVERIFY(m_admin.exec(early.sql, early.parameters).ok);
        QCOMPARE(column("SELECT f.day || ' ' || a.utc_offset || ' ' || (a.time AT TIME ZONE 'UTC')::date "
                        "FROM tarnwick.attempt_facts f JOIN tarnwick.attempts a USING (attempt) "
                        "WHERE a.station = 'bench-3'"),
                 QStringList{QStringLiteral("2026-03-02 7200 2026-03-01")});

        // Its exit statuses: refused, and tables it may not make.
        const QString refused =
            run({QStringLiteral("--database"), m_server.url(QStringLiteral("tarnwick_wrong"), Database)},
                &status);
        QCOMPARE(status, 8);
        QVERIFY2(refused.contains(QStringLiteral("password authentication failed")), qPrintable(refused));
        QVERIFY(m_server.sql(QStringLiteral("CREATE DATABASE bare_line")));
        const QString bare =
            run({QStringLiteral("--database"),
                 m_server.url(QStringLiteral("tarnwick_report"), QStringLiteral("bare_line"))},
                &status);
        QCOMPARE(status, 9);
        QVERIFY2(bare.contains(QStringLiteral("may not create them")), qPrintable(bare));
    }

    void cleanupTestCase() {
        m_admin.close();
        m_server.stop();
    }
};

QTEST_GUILESS_MAIN(TestLine)
#include "tst_line.moc"
