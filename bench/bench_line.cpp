// Stations of a line forwarding to one PostgreSQL server on this machine: each station a
// process of its own (this program again, in its station role) with 16 slots, its own
// outbox and its own connection, as tarnwick-cli station --database runs them. A server
// of the bench's own is started in a temporary folder.
//
//   pace     attempts at the pace of real ones (each slot one attempt every --pace
//            seconds, give or take a fifth), for --pace-run seconds;
//   burst    --records records in all, as fast as the stations' outboxes take them;
//   outage   the server stopped for --outage seconds while the stations go on at one
//            attempt per slot every 2 s, then started again: the time to catch up.
//
// For each: records made, arrived, doubled (none may be lost or doubled) and the delay
// from the local record to the server's commit at the 50th and 95th percentile.
#include "engine/line/lineschema.h"
#include "engine/line/linetarget.h"
#include "engine/line/pgconnection.h"
#include "engine/line/recordforwarder.h"
#include "line/linedatabase.h"
#include "markdowntable.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTextStream>
#include <QTimer>
#include <QUuid>

#include <memory>
#include <vector>

namespace {

QJsonObject attempt(const QString& station, qint64 seq, int slot) {
    return QJsonObject{{QStringLiteral("attempt"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                       {QStringLiteral("station"), station},
                       {QStringLiteral("seq"), seq},
                       {QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
                       {QStringLiteral("seconds"), 0},
                       {QStringLiteral("slot"), QStringLiteral("usb-0:1.%1").arg(slot)},
                       {QStringLiteral("port"), QStringLiteral("ttyUSB%1").arg(slot)},
                       {QStringLiteral("model"), QStringLiteral("Handheld")},
                       {QStringLiteral("before"), QStringLiteral("v1.2.3")},
                       {QStringLiteral("after"), QStringLiteral("v1.2.4")},
                       {QStringLiteral("result"), QStringLiteral("updated")},
                       {QStringLiteral("code"), 0},
                       {QStringLiteral("state"), QStringLiteral("written")},
                       {QStringLiteral("entry"), QStringLiteral("restart")},
                       {QStringLiteral("file"), QStringLiteral("handheld-1.2.4.hex")},
                       {QStringLiteral("unit"), QUuid::createUuid().toString(QUuid::WithoutBraces)}};
}

// The station role: `bench_line --station NAME --url URL --outbox DIR --slots N
// --every MS --for MS --count N`: each slot makes an attempt every MS (give or take a
// fifth; 0: as fast as the outbox takes them) for MS or until N records, then waits
// for them to be sent and prints "made N".
int station(const QCommandLineParser& parser) {
    RecordForwarder forwarder;
    QString error;
    if (!forwarder.open(parser.value(QStringLiteral("url")), parser.value(QStringLiteral("outbox")),
                        &error)) {
        QTextStream(stderr) << error << '\n';
        return 1;
    }
    const QString name = parser.value(QStringLiteral("station"));
    const int slotCount = parser.value(QStringLiteral("slots")).toInt();
    const int every = parser.value(QStringLiteral("every")).toInt();
    const qint64 limit = parser.value(QStringLiteral("count")).toLongLong();
    const int runMs = parser.value(QStringLiteral("for")).toInt();
    qint64 seq = 0;
    QElapsedTimer clock;
    clock.start();
    auto done = [&] { return (limit > 0 && seq >= limit) || (runMs > 0 && clock.elapsed() >= runMs); };
    if (every == 0) {
        while (!done()) {
            ++seq;
            forwarder.enqueue(attempt(name, seq, static_cast<int>(seq % slotCount)));
        }
    } else {
        QEventLoop loop;
        std::vector<std::unique_ptr<QTimer>> timers;
        QRandomGenerator random(qHash(name));
        for (int slot = 0; slot < slotCount; ++slot) {
            auto timer = std::make_unique<QTimer>();
            timer->setSingleShot(true);
            QTimer* raw = timer.get();
            QObject::connect(raw, &QTimer::timeout, &loop, [&, raw, slot] {
                if (done()) {
                    loop.quit();
                    return;
                }
                forwarder.enqueue(attempt(name, ++seq, slot));
                raw->start(every * 4 / 5 + static_cast<int>(random.bounded(every * 2 / 5 + 1)));
            });
            // The slots start spread over the first attempt's time, as devices come in.
            raw->start(static_cast<int>(random.bounded(every + 1)));
            timers.push_back(std::move(timer));
        }
        loop.exec();
    }
    const bool drained = forwarder.drain(30 * 60 * 1000);
    QTextStream(stdout) << "made " << seq << (drained ? "" : " not drained") << '\n';
    return drained ? 0 : 2;
}

struct Phase {
    QString name;
    qint64 made = 0;
    qint64 arrived = 0;
    qint64 doubled = 0;
    double p50 = 0;
    double p95 = 0;
    double seconds = 0;
    double catchUp = -1;
    qint64 waitingAtResume = 0;
    bool ok = false;
};

class Line {
public:
    bool start(QString* error) {
        m_server.durable = true;
        if (!linedb::setUp(m_server, error))
            return false;
        const auto target = LineTarget::parse(m_server.adminUrl(linedb::Database), error);
        return target && m_admin.open(*target, error);
    }

    // Stations made by prefix-NN, each a process; outage: stopped after outageAfterMs for outageMs.
    Phase run(const QString& prefix, int stations, int slotCount, int everyMs, int forMs, qint64 countEach,
              int outageAfterMs = -1, int outageMs = 0) {
        Phase phase;
        phase.name = prefix;
        std::vector<std::unique_ptr<QProcess>> processes;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < stations; ++i) {
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            const QString name = QStringLiteral("%1-%2").arg(prefix).arg(i, 2, 10, QLatin1Char('0'));
            process->start(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--station"), name, QStringLiteral("--url"),
                            m_server.url(QStringLiteral("tarnwick_station"), linedb::Database),
                            QStringLiteral("--outbox"), m_dir.filePath(name), QStringLiteral("--slots"),
                            QString::number(slotCount), QStringLiteral("--every"), QString::number(everyMs),
                            QStringLiteral("--for"), QString::number(forMs), QStringLiteral("--count"),
                            QString::number(countEach)});
            processes.push_back(std::move(process));
        }
        if (outageAfterMs >= 0) {
            QTest::qWait(outageAfterMs);
            m_server.stop(true);
            QTest::qWait(outageMs);
            phase.waitingAtResume = -1;
            m_server.resume();
            QString error;
            const auto target = LineTarget::parse(m_server.adminUrl(linedb::Database), &error);
            m_admin.open(*target, &error);
        }
        QElapsedTimer sinceResume;
        sinceResume.start();
        phase.ok = true;
        for (auto& process : processes) {
            process->waitForFinished(-1);
            const QString out = QString::fromUtf8(process->readAllStandardOutput()).trimmed();
            phase.made += out.section(QLatin1Char(' '), 1, 1).toLongLong();
            phase.ok = phase.ok && process->exitCode() == 0;
        }
        if (outageAfterMs >= 0)
            phase.catchUp = sinceResume.elapsed() / 1000.0;
        phase.seconds = clock.elapsed() / 1000.0;
        const QByteArray like = prefix.toUtf8() + "-%";
        const auto counts =
            m_admin.exec("SELECT count(*), count(*) - count(DISTINCT (station, seq)), "
                         "percentile_cont(0.5) WITHIN GROUP (ORDER BY extract(epoch FROM received - time)), "
                         "percentile_cont(0.95) WITHIN GROUP (ORDER BY extract(epoch FROM received - time)) "
                         "FROM tarnwick.attempts WHERE station LIKE $1",
                         {like});
        if (counts.ok && !counts.rows.isEmpty()) {
            const auto& row = counts.rows.first();
            phase.arrived = row.value(0).toLongLong();
            phase.doubled = row.value(1).toLongLong();
            phase.p50 = row.value(2).toDouble();
            phase.p95 = row.value(3).toDouble();
        }
        // Records made during the outage waited for the server: how many there were.
        if (outageAfterMs >= 0) {
            const auto waited =
                m_admin.exec("SELECT count(*) FROM tarnwick.attempts WHERE station LIKE $1 AND "
                             "received - time > make_interval(secs => 1)",
                             {like});
            phase.waitingAtResume = waited.rows.value(0).value(0).toLongLong();
        }
        phase.ok = phase.ok && phase.arrived == phase.made && phase.doubled == 0;
        return phase;
    }

private:
    PgServer m_server;
    PgConnection m_admin;
    QTemporaryDir m_dir;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stations of a line forwarding their records to one PostgreSQL server."));
    parser.addHelpOption();
    const QList<QCommandLineOption> options{
        {QStringLiteral("stations"), QStringLiteral("Stations."), QStringLiteral("N"), QStringLiteral("20")},
        {QStringLiteral("slots"), QStringLiteral("Slots a station."), QStringLiteral("N"),
         QStringLiteral("16")},
        {QStringLiteral("records"), QStringLiteral("Records of the burst, in all."), QStringLiteral("N"),
         QStringLiteral("100000")},
        {QStringLiteral("pace"), QStringLiteral("Seconds of one real attempt."), QStringLiteral("S"),
         QStringLiteral("40")},
        {QStringLiteral("pace-run"), QStringLiteral("Seconds of the paced run."), QStringLiteral("S"),
         QStringLiteral("300")},
        {QStringLiteral("outage"), QStringLiteral("Seconds the server is down."), QStringLiteral("S"),
         QStringLiteral("300")},
        {QStringLiteral("quick"), QStringLiteral("A 60 s paced run and a 30 s outage.")},
        {QStringLiteral("station"), QStringLiteral("(station role) its name"), QStringLiteral("NAME")},
        {QStringLiteral("url"), QStringLiteral("(station role)"), QStringLiteral("URL")},
        {QStringLiteral("outbox"), QStringLiteral("(station role)"), QStringLiteral("DIR")},
        {QStringLiteral("every"), QStringLiteral("(station role)"), QStringLiteral("MS")},
        {QStringLiteral("for"), QStringLiteral("(station role)"), QStringLiteral("MS")},
        {QStringLiteral("count"), QStringLiteral("(station role)"), QStringLiteral("N")},
    };
    parser.addOptions(options);
    parser.process(app);
    if (parser.isSet(QStringLiteral("station")))
        return station(parser);

    const bool quick = parser.isSet(QStringLiteral("quick"));
    const int stations = parser.value(QStringLiteral("stations")).toInt();
    const int slotCount = parser.value(QStringLiteral("slots")).toInt();
    const qint64 records = parser.value(QStringLiteral("records")).toLongLong();
    const int pace = parser.value(QStringLiteral("pace")).toInt();
    const int paceRun = quick ? 60 : parser.value(QStringLiteral("pace-run")).toInt();
    const int outage = quick ? 30 : parser.value(QStringLiteral("outage")).toInt();

    Line line;
    QString error;
    if (!line.start(&error)) {
        QTextStream(stderr) << "bench_line: " << error << '\n';
        return 1;
    }
    QTextStream out(stdout);
    out << "Line, " << stations << " stations of " << slotCount
        << " slots, each a process with its own outbox "
        << "and connection, one PostgreSQL server on this machine (fsync on)\n\n";
    MarkdownTable table({QStringLiteral("Run"), QStringLiteral("Records made"), QStringLiteral("Arrived"),
                         QStringLiteral("Doubled"), QStringLiteral("Delay p50"), QStringLiteral("Delay p95"),
                         QStringLiteral("Took"), QStringLiteral("Catch-up after the outage")});
    const std::vector<Phase> phases{
        line.run(QStringLiteral("pace"), stations, slotCount, pace * 1000, paceRun * 1000, 0),
        line.run(QStringLiteral("burst"), stations, slotCount, 0, 0, records / stations),
        line.run(QStringLiteral("outage"), stations, slotCount, 2000, 10000 + outage * 1000, 0, 10000,
                 outage * 1000),
    };
    const QStringList titles{
        QStringLiteral("real pace (an attempt a slot every %1 s ± 20 %, %2 s)").arg(pace).arg(paceRun),
        QStringLiteral("as fast as the outboxes take them"),
        QStringLiteral("an attempt a slot every 2 s, server down %1 s after 10 s").arg(outage)};
    bool ok = true;
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const auto& phase = phases.at(i);
        ok = ok && phase.ok;
        table.addRow({titles.at(static_cast<qsizetype>(i)), QString::number(phase.made),
                      QString::number(phase.arrived), QString::number(phase.doubled),
                      QStringLiteral("%1 ms").arg(phase.p50 * 1000, 0, 'f', 1),
                      QStringLiteral("%1 ms").arg(phase.p95 * 1000, 0, 'f', 1),
                      QStringLiteral("%1 s").arg(phase.seconds, 0, 'f', 1),
                      phase.catchUp < 0 ? QStringLiteral("-")
                                        : QStringLiteral("%1 s for %2 records that waited")
                                              .arg(phase.catchUp, 0, 'f', 1)
                                              .arg(phase.waitingAtResume)});
    }
    table.print(out);
    out << "\n" << (ok ? "none lost, none doubled\n" : "RECORDS LOST OR DOUBLED\n");
    return ok ? 0 : 1;
}
