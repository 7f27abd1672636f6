#include "engine/log/gzip.h"
#include "engine/log/logrotation.h"
#include "engine/log/runlog.h"
#include "engine/log/runlogheader.h"
#include "platform/logfolder.h"
#include "platform/writelock.h"

#include <QtTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// A start time whose every field has a leading zero to keep.
const QDateTime runStart(QDate(2024, 3, 9), QTime(7, 5, 3, 42));

QStringList fileLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    auto lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// The lines after the header, which ends at its first empty line.
QStringList bodyLines(const QString& path) {
    const auto lines = fileLines(path);
    const auto blank = lines.indexOf(QString());
    return blank < 0 ? lines : lines.mid(blank + 1);
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    QCOMPARE(file.write(content), content.size());
}

QString logName(int secondsAfterStart, const QString& port = QStringLiteral("ttyUSB0")) {
    return RunLog::fileName(port, runStart.addSecs(secondsAfterStart));
}

void setModified(const QString& path, const QDateTime& when) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadWrite), qPrintable(file.errorString()));
    QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// What zcat makes of a file: gzip's own reading, not ours.
QByteArray gunzipped(const QString& path) {
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
    if (!gzip.waitForFinished(30000) || gzip.exitStatus() != QProcess::NormalExit || gzip.exitCode() != 0) {
        qWarning() << "gzip -dc" << path << gzip.readAllStandardError();
        return "(gzip -dc failed)";
    }
    return gzip.readAllStandardOutput();
}

// How a log's lines end where it was written.
#ifdef Q_OS_WIN
#define LINE_END "\r\n"
#else
#define LINE_END "\n"
#endif

QByteArray contentOf(const QString& path) {
    if (path.endsWith(QLatin1String(".gz")))
        return gunzipped(path);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

LogRotation::Budget ample() {
    return {1000000, qint64(1) << 40};
}

// One run through a RunLog, finished with a verdict.
QString oneRun(const QString& folder, const QString& port, const QDateTime& start, RunLog::Verdict verdict,
               const LogRotation& rotation, int lines = 20) {
    RunLog log;
    log.setRotation(rotation);
    if (!log.begin(folder, port, start))
        return {};
    log.writeHeader(RunLogHeader::describing("1.2.0", "test"));
    for (int i = 0; i < lines; ++i)
        log.line(QStringLiteral("TX: line %1 of the conversation").arg(i));
    log.finish(verdict == RunLog::Verdict::Failed ? "the bootloader reported checksum error" : "updated",
               "updated", verdict);
    return log.path();
}

} // namespace

class TestRunLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void folderPerSystem_data();
    void folderPerSystem();
    void fileName_data();
    void fileName();
    void rotation_data();
    void rotation();
    void rotationOrdersByAge_data();
    void rotationOrdersByAge();
    void rotationSparesLogsBeingWritten_data();
    void rotationSparesLogsBeingWritten();
    void beginMakesRoomForTheNewRun();
    void finishNamesTheOutcome_data();
    void finishNamesTheOutcome();
    void sameMillisecondSamePort();
    void benchShiftInSmall();
    void gzipReadableByZcat_data();
    void gzipReadableByZcat();
    void header();
    void firmwareDigest_data();
    void firmwareDigest();
    void portLine_data();
    void portLine();
    void linesInOrderWithTimes();
    void defaultClockIsLocalTime();
    void escaping_data();
    void escaping();
    void linesWaitForTheEventLoop();
    void destructionFlushes();
    void unwritablePlace_data();
    void unwritablePlace();

private:
    QString dir() const { return m_dir->path(); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRunLog::folderPerSystem_data() {
    QTest::addColumn<LogFolder::System>("system");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("folder");

    using S = LogFolder::System;
    const QStringList none;
    QTest::newRow("Linux, XDG_STATE_HOME set")
        << S::Linux << QStringList{"XDG_STATE_HOME=/srv/ann/state"} << "/home/ann"
        << "/srv/ann/state/tarnwick/logs";
    QTest::newRow("Linux, XDG_STATE_HOME with a trailing slash")
        << S::Linux << QStringList{"XDG_STATE_HOME=/srv/ann/state/"} << "/home/ann"
        << "/srv/ann/state/tarnwick/logs";
    QTest::newRow("Linux, XDG_STATE_HOME unset") << S::Linux << none << "/home/ann"
                                                 << "/home/ann/.local/state/tarnwick/logs";
    QTest::newRow("Linux, XDG_STATE_HOME empty") << S::Linux << QStringList{"XDG_STATE_HOME="} << "/home/ann"
                                                 << "/home/ann/.local/state/tarnwick/logs";
    QTest::newRow("Linux, XDG_STATE_HOME relative, so invalid")
        << S::Linux << QStringList{"XDG_STATE_HOME=state"} << "/home/ann"
        << "/home/ann/.local/state/tarnwick/logs";
    QTest::newRow("Linux, no home and no XDG_STATE_HOME") << S::Linux << none << ""
                                                          << "";
    QTest::newRow("Windows, LOCALAPPDATA")
        << S::Windows << QStringList{"LOCALAPPDATA=C:\\Users\\ann\\AppData\\Local", "XDG_STATE_HOME=/x"}
        << "C:/Users/ann"
        << "C:/Users/ann/AppData/Local/Tarnwick/logs";
    QTest::newRow("Windows, LOCALAPPDATA unset") << S::Windows << none << "C:/Users/ann"
                                                 << "C:/Users/ann/AppData/Local/Tarnwick/logs";
    QTest::newRow("macOS") << S::MacOS << QStringList{"XDG_STATE_HOME=/x", "LOCALAPPDATA=/y"} << "/Users/ann"
                           << "/Users/ann/Library/Logs/Tarnwick";
}

void TestRunLog::folderPerSystem() {
    QFETCH(LogFolder::System, system);
    QFETCH(QStringList, environment);
    QFETCH(QString, home);
    QFETCH(QString, folder);

    QProcessEnvironment values;
    for (const auto& assignment : environment)
        values.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
    QCOMPARE(LogFolder::folderFor(system, values, home), folder);
}

void TestRunLog::fileName_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("name");

    QTest::newRow("Linux device path") << "/dev/ttyUSB0"
                                       << "2024-03-09_07-05-03.042_ttyUSB0.log";
    QTest::newRow("Windows COM name") << "COM5"
                                      << "2024-03-09_07-05-03.042_COM5.log";
    QTest::newRow("Windows device namespace") << "\\\\.\\COM12"
                                              << "2024-03-09_07-05-03.042_COM12.log";
    QTest::newRow("by-id link") << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
                                << "2024-03-09_07-05-03.042_usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0.log";
    QTest::newRow("pseudo-terminal") << "/dev/pts/3"
                                     << "2024-03-09_07-05-03.042_pts-3.log";
    QTest::newRow("macOS callout device") << "/dev/cu.usbserial-A50285BI"
                                          << "2024-03-09_07-05-03.042_cu.usbserial-A50285BI.log";
    QTest::newRow("characters a file name should not hold")
        << "/dev/tty Blue:tooth*é?"
        << "2024-03-09_07-05-03.042_tty_Blue_tooth___.log";
    QTest::newRow("no port") << ""
                             << "2024-03-09_07-05-03.042_port.log";
    QTest::newRow("path ending in a slash") << "/dev/"
                                            << "2024-03-09_07-05-03.042_port.log";
    QTest::newRow("long name cut") << "/dev/" + QString(100, QLatin1Char('p'))
                                   << "2024-03-09_07-05-03.042_" + QString(64, QLatin1Char('p')) + ".log";
}

void TestRunLog::fileName() {
    QFETCH(QString, port);
    QFETCH(QString, name);
    QCOMPARE(RunLog::fileName(port, runStart), name);
    // What a run names, at its start and at its end, rotation must recognise as a
    // run log, and tell the successful ones by their names alone.
    QVERIFY(LogRotation::isRunLogName(name));
    QVERIFY(!LogRotation::isSucceededName(name));
    using V = RunLog::Verdict;
    const QString stem = name.chopped(4);
    QCOMPARE(RunLog::finishedName(name, V::Unstated), name);
    QCOMPARE(RunLog::finishedName(name, V::Failed), stem + "_failed.log");
    QCOMPARE(RunLog::finishedName(name, V::Succeeded), stem + "_ok.log.gz");
    QCOMPARE(RunLog::finishedName(name, V::Succeeded, false), stem + "_ok.log");
    for (const V verdict : {V::Failed, V::Succeeded}) {
        for (const bool compressed : {true, false}) {
            const QString finished = RunLog::finishedName(name, verdict, compressed);
            QVERIFY2(LogRotation::isRunLogName(finished), qPrintable(finished));
            QCOMPARE(LogRotation::isSucceededName(finished), verdict == V::Succeeded);
        }
    }
}

void TestRunLog::rotation_data() {
    // Run logs oldest first, by size and kind: 'u' still named as written (a run
    // that did not say how it ended), 'f' failed, 'o' successful.
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<int>("folderFiles");
    QTest::addColumn<int>("folderBytes");
    QTest::addColumn<int>("okFiles");
    QTest::addColumn<int>("okBytes");
    // Per log, oldest first: 'k' kept, '-' removed.
    QTest::addColumn<QString>("kept");

    const QList<int> hundreds{100, 100, 100, 100, 100};
    QTest::newRow("within both bounds")
        << QList<int>{10, 10, 10} << "uuu" << 200 << 1000 << 200 << 1000 << "kkk";
    QTest::newRow("count: a place stays free for the new run")
        << QList<int>{1, 1, 1, 1, 1} << "uuuuu" << 5 << 1000 << 200 << 1000 << "-kkkk";
    QTest::newRow("count: exactly room for the new run")
        << QList<int>{1, 1, 1, 1} << "uuuu" << 5 << 1000 << 200 << 1000 << "kkkk";
    QTest::newRow("size: the newest that fit")
        << QList<int>{300, 300, 300, 300, 300} << "uuuuu" << 200 << 1000 << 200 << 1000 << "--kkk";
    QTest::newRow("size: exactly at the bound")
        << QList<int>{500, 500} << "uu" << 200 << 1000 << 200 << 1000 << "kk";
    QTest::newRow("size: a small old log behind one that does not fit goes too")
        << QList<int>{100, 500, 600} << "fff" << 200 << 1000 << 200 << 1000 << "--k";
    QTest::newRow("size: the newest alone is over the bound")
        << QList<int>{10, 2000} << "ff" << 200 << 1000 << 200 << 1000 << "--";
    QTest::newRow("count binds before size")
        << QList<int>{1, 1, 1, 1} << "uuuu" << 3 << 1000 << 200 << 1000 << "--kk";
    QTest::newRow("size binds before count")
        << QList<int>{400, 400, 400, 400} << "uuuu" << 10 << 1000 << 200 << 1000 << "--kk";
    QTest::newRow("empty folder") << QList<int>{} << "" << 200 << 1000 << 200 << 1000 << "";

    QTest::newRow("successful logs go first, oldest first, newer failed or not")
        << hundreds << "fofoo" << 4 << 100000 << 200 << 100000 << "k-k-k";
    QTest::newRow("failed logs only once no successful one is left")
        << hundreds << "offff" << 3 << 100000 << 200 << 100000 << "---kk";
    QTest::newRow("a run that did not say is kept as a failed one")
        << QList<int>{100, 100, 100} << "uoo" << 2 << 100000 << 200 << 100000 << "k--";
    QTest::newRow("size: successful logs first")
        << QList<int>{600, 100, 100, 300} << "foof" << 200 << 1000 << 200 << 100000 << "k-kk";
    QTest::newRow("successful logs within their own count, whatever room the folder has")
        << QList<int>{100, 100, 100, 100, 100, 100} << "ooooof" << 200 << 100000 << 2 << 100000 << "---kkk";
    QTest::newRow("successful logs within their own size")
        << QList<int>{100, 100, 100, 50} << "ooof" << 200 << 100000 << 200 << 250 << "-kkk";
    QTest::newRow("both budgets at once")
        << QList<int>{100, 100, 100, 100, 100, 100} << "fofooo" << 4 << 100000 << 2 << 100000 << "k-k--k";
}

void TestRunLog::rotation() {
    QFETCH(QList<int>, sizes);
    QFETCH(QString, kinds);
    QFETCH(int, folderFiles);
    QFETCH(int, folderBytes);
    QFETCH(int, okFiles);
    QFETCH(int, okBytes);
    QFETCH(QString, kept);

    const QDateTime now = QDateTime::currentDateTime();
    QStringList logs;
    QStringList expected;
    for (int i = 0; i < sizes.size(); ++i) {
        const auto verdict = kinds.at(i) == 'o'   ? RunLog::Verdict::Succeeded
                             : kinds.at(i) == 'f' ? RunLog::Verdict::Failed
                                                  : RunLog::Verdict::Unstated;
        logs << RunLog::finishedName(
            logName(i * 60, i % 2 ? QStringLiteral("COM5") : QStringLiteral("ttyUSB0")), verdict);
        writeFile(dir() + "/" + logs.constLast(), QByteArray(sizes.at(i), 'x'));
        setModified(dir() + "/" + logs.constLast(), now.addSecs(-3600 + i * 60));
        if (kept.at(i) == 'k')
            expected << logs.constLast();
    }
    // What else a user keeps there stays, however old its name and large its size.
    const QStringList others{"notes.txt",
                             "2020-01-01_00-00-00.000_ttyUSB0.log.bak",
                             "2020-01-01_00-00-00.000_ttyUSB0.txt",
                             "2020-01-01_00-00-00_ttyUSB0.log",
                             "2020-01-01_00-00-00.000_ttyUSB0.log.gz",
                             "2020-01-01_00-00-00.000_ttyUSB0_ok.log.gz.bak",
                             "tarnwick.log"};
    for (const auto& other : others) {
        writeFile(dir() + "/" + other, QByteArray(5000, 'o'));
        setModified(dir() + "/" + other, now.addDays(-400));
    }
    QVERIFY(QDir(dir()).mkdir("2020-01-01_00-00-00.000_old.log"));

    const int removed = LogRotation({folderFiles, folderBytes}, {okFiles, okBytes}).makeRoomIn(dir());

    QCOMPARE(removed, sizes.size() - expected.size());
    expected << others << "2020-01-01_00-00-00.000_old.log";
    expected.sort();
    QCOMPARE(QDir(dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), expected);
}

void TestRunLog::rotationOrdersByAge_data() {
    // Per log: the start time its name gives (seconds after runStart) and when it
    // was last written (seconds before now), in the order the runs really came.
    QTest::addColumn<QList<int>>("nameTimes");
    QTest::addColumn<QList<int>>("writtenAgo");
    QTest::addColumn<int>("folderFiles");
    QTest::addColumn<QString>("kept");

    // 02:30 summer time, then the clocks go back and the next runs are named 02:10 and 02:20.
    QTest::newRow("autumn change: names go back an hour")
        << QList<int>{9000, 9600, 7800, 8400} << QList<int>{5400, 4200, 1800, 600} << 3 << "--kk";
    QTest::newRow("clock set back a day")
        << QList<int>{86400, 86460, 86520, 60, 120} << QList<int>{900, 840, 780, 120, 60} << 3 << "---kk";
    QTest::newRow("clock set forward: still the newest written")
        << QList<int>{0, 60, 86400 * 30, 86400 * 30 + 60} << QList<int>{400, 300, 200, 100} << 3 << "--kk";
    QTest::newRow("written in the same instant: the names decide")
        << QList<int>{0, 120, 60, 180} << QList<int>{100, 100, 100, 100} << 3 << "-k-k";
}

void TestRunLog::rotationOrdersByAge() {
    QFETCH(QList<int>, nameTimes);
    QFETCH(QList<int>, writtenAgo);
    QFETCH(int, folderFiles);
    QFETCH(QString, kept);

    const QDateTime now = QDateTime::currentDateTime();
    QStringList expected;
    for (int i = 0; i < nameTimes.size(); ++i) {
        const QString name = logName(nameTimes.at(i));
        writeFile(dir() + "/" + name, "x\n");
        setModified(dir() + "/" + name, now.addSecs(-writtenAgo.at(i)));
        if (kept.at(i) == 'k')
            expected << name;
    }
    LogRotation({folderFiles, 1000000}, ample()).makeRoomIn(dir());
    expected.sort();
    QCOMPARE(QDir(dir()).entryList(QDir::Files, QDir::Name), expected);
}

void TestRunLog::rotationSparesLogsBeingWritten_data() {
    QTest::addColumn<QString>("writer");
    QTest::newRow("a run log of this process") << "run log";
    QTest::newRow("another file open with the lock, as a second slot's log") << "open file";
    QTest::newRow("another process (flock)") << "process";
}

void TestRunLog::rotationSparesLogsBeingWritten() {
    QFETCH(QString, writer);

    // The log being written is the oldest of the folder and of the kind that goes first.
    const QDateTime now = QDateTime::currentDateTime();
    const QString written = dir() + "/" + logName(0);
    RunLog log;
    QFile open(written);
    QProcess flock;
    if (writer == "run log") {
        log.setRotation(LogRotation({1000, 1000000}, ample()));
        QVERIFY(log.begin(dir(), "/dev/ttyUSB0", runStart));
        QCOMPARE(log.path(), written);
        log.line("still going");
        QCoreApplication::processEvents();
    } else if (writer == "open file") {
        QVERIFY(open.open(QIODevice::WriteOnly | QIODevice::Append));
        QCOMPARE(WriteLock::take(open), WriteLock::Taken::Yes);
    } else {
#ifndef Q_OS_UNIX
        QSKIP("flock(1) is a Unix tool");
#endif
        writeFile(written, "x\n");
        // --no-fork: the process that holds the lock is the one the test ends.
        flock.start(QStringLiteral("flock"),
                    {QStringLiteral("--no-fork"), written, QStringLiteral("sleep"), QStringLiteral("600")});
        QVERIFY2(flock.waitForStarted(), "flock(1) from util-linux is needed");
        QTRY_VERIFY(WriteLock::isHeld(written));
    }
    setModified(written, now.addDays(-30));
    for (int i = 1; i <= 4; ++i) {
        writeFile(dir() + "/" + logName(i * 60), "x\n");
        setModified(dir() + "/" + logName(i * 60), now.addSecs(-3600 + i));
    }

    // Room for 2 besides the new run's: the log being written takes one, whatever its age.
    QCOMPARE(LogRotation({3, 1000000}, ample()).makeRoomIn(dir()), 3);
    QCOMPARE(QDir(dir()).entryList(QDir::Files, QDir::Name), (QStringList{logName(0), logName(4 * 60)}));
    // And even with no room at all, it stays.
    LogRotation({0, 0}, {0, 0}).makeRoomIn(dir());
    QCOMPARE(QDir(dir()).entryList(QDir::Files, QDir::Name), QStringList{logName(0)});

    if (writer == "run log") {
        log.finish("done", "unchanged", RunLog::Verdict::Failed);
        QVERIFY(bodyLines(log.path()).constFirst().endsWith(" still going"));
    } else if (writer == "process") {
        flock.kill();
        flock.waitForFinished();
    }
    // Once its writer is done with it, it is a log like any other.
    open.close();
    QTRY_VERIFY(!WriteLock::isHeld(written));
    LogRotation({0, 0}, {0, 0}).makeRoomIn(dir());
    QVERIFY(QDir(dir()).entryList(QDir::Files).isEmpty());
}

void TestRunLog::beginMakesRoomForTheNewRun() {
    QStringList old;
    for (int i = 0; i < 5; ++i) {
        old << logName(-3600 + i);
        writeFile(dir() + "/" + old.constLast(), "x\n");
        setModified(dir() + "/" + old.constLast(), QDateTime::currentDateTime().addSecs(-3600 + i));
    }
    writeFile(dir() + "/notes.txt", "mine");

    RunLog log;
    log.setRotation(LogRotation({5, 1000000}, ample()));
    QVERIFY(log.begin(dir(), "/dev/ttyUSB0", runStart));

    const auto logs = QDir(dir()).entryList({"*.log"}, QDir::Files, QDir::Name);
    QCOMPARE(logs, old.mid(1) << logName(0));
    QCOMPARE(log.path(), dir() + "/" + logName(0));
    QVERIFY(QFile::exists(dir() + "/notes.txt"));
}

void TestRunLog::finishNamesTheOutcome_data() {
    QTest::addColumn<RunLog::Verdict>("verdict");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("successful: compressed") << RunLog::Verdict::Succeeded << "_ttyUSB0_ok.log.gz";
    QTest::newRow("failed") << RunLog::Verdict::Failed << "_ttyUSB0_failed.log";
    QTest::newRow("not said: the name it was written under") << RunLog::Verdict::Unstated << "_ttyUSB0.log";
}

void TestRunLog::finishNamesTheOutcome() {
    QFETCH(RunLog::Verdict, verdict);
    QFETCH(QString, suffix);

    RunLog log;
    QVERIFY(log.begin(dir(), "/dev/ttyUSB0", runStart));
    const QString written = log.path();
    log.writeHeader(RunLogHeader::describing("1.2.0", "test"));
    for (int i = 0; i < 300; ++i)
        log.line(QStringLiteral("TX: \\x00\\x10 line %1 \\r\\n").arg(i));
    log.deviceText("FIRMWARE v1.2.4\r\n");
    QCoreApplication::processEvents();
    const QByteArray before = contentOf(written);
    log.finish("updated: the new firmware announced v1.2.4", "updated", verdict);

    QVERIFY2(log.path().endsWith(suffix), qPrintable(log.path()));
    QCOMPARE(QFileInfo(log.path()).absolutePath(), QFileInfo(written).absolutePath());
    // One file for the run, whatever its name now, with every line.
    QCOMPARE(QDir(dir()).entryList(QDir::Files), QStringList{QFileInfo(log.path()).fileName()});
#ifndef Q_OS_UNIX
    if (suffix.endsWith(QLatin1String(".gz")))
        QSKIP("gzip(1), which reads the compressed log back here, is a Unix tool");
#endif
    const QByteArray after = contentOf(log.path());
    QVERIFY(after.startsWith(before));
    // Lines end in CR LF on Windows.
    const auto tail =
        QString::fromUtf8(after.mid(before.size())).remove(QLatin1Char('\r')).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(tail.size(), 2);
    QVERIFY(tail.at(0).endsWith(" Result: updated: the new firmware announced v1.2.4"));
    QVERIFY(tail.at(1).endsWith(" Device state: updated"));
    QVERIFY(!log.isWriting());
    QVERIFY(!WriteLock::isHeld(log.path()));
}

void TestRunLog::sameMillisecondSamePort() {
    // Two runs started at once on one port (two processes, or a retry within the
    // millisecond): each its own file, and neither renames the other's.
    RunLog first;
    RunLog second;
    QVERIFY(first.begin(dir(), "/dev/ttyUSB0", runStart));
    QVERIFY(second.begin(dir(), "/dev/ttyUSB0", runStart));
    QCOMPARE(first.path(), dir() + "/" + logName(0));
    QCOMPARE(second.path(), dir() + "/" + logName(0).chopped(4) + "-2.log");
    first.line("first");
    second.line("second");
    first.finish("updated", "updated", RunLog::Verdict::Succeeded);
    second.finish("failed", "untouched", RunLog::Verdict::Failed);

    QCOMPARE(QDir(dir()).entryList(QDir::Files, QDir::Name),
             (QStringList{QFileInfo(second.path()).fileName(), QFileInfo(first.path()).fileName()}));
    QVERIFY(LogRotation::isRunLogName(QFileInfo(second.path()).fileName()));
    QVERIFY(contentOf(second.path()).contains(" second" LINE_END));
    QVERIFY(!contentOf(second.path()).contains(" first" LINE_END));
#ifndef Q_OS_UNIX
    QSKIP("gzip(1), which reads the compressed log back here, is a Unix tool");
#endif
    QVERIFY(contentOf(first.path()).contains(" first" LINE_END));
    QVERIFY(!contentOf(first.path()).contains(" second" LINE_END));
}

void TestRunLog::benchShiftInSmall() {
    // The bench in small: 16 slots start together, round after round, and about
    // one run in 40 fails. The folder's budget holds 40 logs, the successful
    // runs' 8: a shift of 480 runs is 60 times what successful logs may keep.
    const LogRotation scaled({40, 4 * 1024 * 1024}, {8, 1024 * 1024});
    const QDateTime now = QDateTime::currentDateTime();

    // Last week's failure, waiting for support.
    const QString weekOld = oneRun(dir(), "/dev/ttyUSB9", now.addDays(-7), RunLog::Verdict::Failed, scaled);
    QVERIFY(weekOld.endsWith("_failed.log"));
    setModified(weekOld, now.addDays(-7));
    writeFile(dir() + "/notes.txt", "mine");

    QStringList failed{weekOld};
    int run = 0;
    for (int round = 0; round < 30; ++round) {
        std::vector<std::unique_ptr<RunLog>> running;
        for (int slot = 0; slot < 16; ++slot) {
            auto log = std::make_unique<RunLog>();
            log->setRotation(scaled);
            QVERIFY(log->begin(dir(), QStringLiteral("/dev/ttyUSB%1").arg(slot),
                               now.addSecs(round * 30).addMSecs(slot)));
            log->writeHeader(RunLogHeader::describing("1.2.0", "test"));
            for (int i = 0; i < 40; ++i)
                log->line(QStringLiteral("TX: slot %1 line %2").arg(slot).arg(i));
            running.push_back(std::move(log));
        }
        for (auto& log : running) {
            const bool fails = ++run % 40 == 0;
            log->finish(fails ? "checksum error" : "updated", fails ? "left in its bootloader" : "updated",
                        fails ? RunLog::Verdict::Failed : RunLog::Verdict::Succeeded);
            if (fails)
                failed << log->path();
        }
        const auto files = QDir(dir()).entryList(QDir::Files);
        // Never above the folder's budget, with the 16 being written counted in it.
        QVERIFY2(files.size() <= 40 + 1, qPrintable(QString::number(files.size())));
    }

    QCOMPARE(failed.size(), 1 + 12);
    for (const auto& path : failed)
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    QVERIFY(QFileInfo::exists(dir() + "/notes.txt"));
    const auto succeeded = QDir(dir()).entryList({"*_ok.log.gz"}, QDir::Files);
    // The last round's 16 finished after the rotation that came before them.
    QVERIFY2(succeeded.size() <= 8 + 16, qPrintable(QString::number(succeeded.size())));
    QVERIFY(succeeded.size() >= 8);
    // The next run's rotation brings both back within their budgets.
    scaled.makeRoomIn(dir());
    QCOMPARE(QDir(dir()).entryList({"*_ok.log.gz"}, QDir::Files).size(), 8);
    QCOMPARE(QDir(dir()).entryList({"*_failed.log"}, QDir::Files).size(), 13);
}

void TestRunLog::gzipReadableByZcat_data() {
    QTest::addColumn<QByteArray>("data");
    QByteArray log;
    for (int i = 0; i < 4000; ++i)
        log += QByteArray("17:22:35.433 TX: \\x00\\xFD\\x80\\x02A line ") + QByteArray::number(i) + "\n";
    QByteArray noise(300000, Qt::Uninitialized);
    quint32 state = 12345;
    for (auto& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte") << QByteArray("x");
    QTest::newRow("a log's lines") << log;
    QTest::newRow("bytes that do not compress") << noise;
}

void TestRunLog::gzipReadableByZcat() {
    QFETCH(QByteArray, data);
    const QByteArray gz = Gzip::compress(data);
    QVERIFY(gz.startsWith("\x1f\x8b\x08"));
    // The check value every CRC-32 implementation is held to.
    QCOMPARE(Gzip::crc32("123456789"), 0xCBF43926u);
#ifndef Q_OS_UNIX
    QSKIP("gzip(1) is a Unix tool");
#endif
    writeFile(dir() + "/data.gz", gz);
    QCOMPARE(gunzipped(dir() + "/data.gz"), data);
}

void TestRunLog::header() {
    const QString firmware = dir() + "/firmware.hex";
    writeFile(firmware, "abc");

    auto header = RunLogHeader::describing("1.2.0", "release, commit 0d4c340");
    header.port = {"ttyUSB0", "ftdi_sio", "/dev/ttyUSB0"};
    header.setFirmwareFile(firmware);
    header.product = "Orvane Handheld";

    RunLog log;
    QVERIFY(log.begin(dir() + "/logs", "/dev/ttyUSB0", runStart));
    log.writeHeader(header);
    log.line("Looking for Devices on Port ttyUSB0...");
    log.finish("Update completed successfully.", "running its new firmware v1.2.4");

    const auto lines = fileLines(log.path());
    QVERIFY2(lines.size() == 10, qPrintable(lines.join('\n')));
    const QDateTime local = runStart.toLocalTime();
    QCOMPARE(lines.at(0), "Tarnwick run log, started " +
                              local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs));
    QVERIFY(lines.at(0).startsWith("Tarnwick run log, started 2024-03-09T07:05:03.042"));
    QCOMPARE(lines.at(1), QString("Tarnwick 1.2.0 (build release, commit 0d4c340), Qt ") + qVersion());
    QCOMPARE(lines.at(2), "System: " + QSysInfo::prettyProductName() + "; " + QSysInfo::kernelType() + " " +
                              QSysInfo::kernelVersion() + "; " + QSysInfo::currentCpuArchitecture());
    QCOMPARE(lines.at(3), "Port: ttyUSB0 (/dev/ttyUSB0); driver ftdi_sio");
    // A Windows path keeps its backslashes as the system writes them.
    const QString firmwareInLog = QDir::toNativeSeparators(firmware);
    QCOMPARE(lines.at(4),
             "Firmware file: " + firmwareInLog +
                 " (3 bytes, SHA-256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad)");
    QCOMPARE(lines.at(5), "Product: Orvane Handheld");
    QCOMPARE(lines.at(6), "");
    QVERIFY(lines.at(7).endsWith(" Looking for Devices on Port ttyUSB0..."));
    QVERIFY(lines.at(8).endsWith(" Result: Update completed successfully."));
    QVERIFY(lines.at(9).endsWith(" Device state: running its new firmware v1.2.4"));

    // A scan has neither a port of its own nor a firmware file or product.
    const auto scan = RunLogHeader::describing("1.2.0", "debug").lines();
    QCOMPARE(scan.mid(2), (QStringList{"Port: (none)", "Firmware file: (none)", "Product: (none)"}));
}

void TestRunLog::firmwareDigest_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("sha256");

    // Digests from FIPS 180-2's examples, the last one many read buffers long.
    QTest::newRow("empty") << QByteArray()
                           << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    QTest::newRow("abc") << QByteArray("abc")
                         << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    QTest::newRow("a million a") << QByteArray(1000000, 'a')
                                 << "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
}

void TestRunLog::firmwareDigest() {
    QFETCH(QByteArray, content);
    QFETCH(QString, sha256);

    const QString path = dir() + "/firmware.hex";
    writeFile(path, content);
    RunLogHeader header;
    header.setFirmwareFile(path);
    QCOMPARE(header.firmwarePath, path);
    QCOMPARE(header.firmwareSize, content.size());
    QCOMPARE(header.firmwareSha256, sha256);
    QVERIFY(header.firmwareProblem.isEmpty());

    // A file gone since it was chosen leaves no stale figures behind.
    QVERIFY(QFile::remove(path));
    header.setFirmwareFile(path);
    QCOMPARE(header.firmwareSize, -1);
    QVERIFY(header.firmwareSha256.isEmpty());
    QVERIFY(!header.firmwareProblem.isEmpty());
    QVERIFY(header.lines().contains("Firmware file: " + QDir::toNativeSeparators(path) +
                                    " (could not be read: " + header.firmwareProblem + ")"));
}

void TestRunLog::portLine_data() {
    QTest::addColumn<PortInfo>("port");
    QTest::addColumn<QString>("line");

    PortInfo ftdi{"ttyUSB0", "ftdi_sio", "/dev/ttyUSB0"};
    ftdi.description = "FT232R USB UART";
    ftdi.serialNumber = "A50285BI";
    ftdi.vendorId = 0x0403;
    ftdi.productId = 0x6001;
    ftdi.usbLocation = "1-1.2";
    QTest::newRow("USB adapter, everything given")
        << ftdi
        << "Port: ttyUSB0 (/dev/ttyUSB0); FT232R USB UART; driver ftdi_sio; serial number A50285BI; "
           "USB 0403:6001; at USB 1-1.2";

    PortInfo vendorOnly{"COM5", "", "COM5"};
    vendorOnly.vendorId = 0x10c4;
    QTest::newRow("vendor without product") << vendorOnly << "Port: COM5; USB 10c4:????";

    PortInfo zeroIds{"ttyACM0", "cdc_acm", "/dev/ttyACM0"};
    zeroIds.vendorId = 0;
    zeroIds.productId = 0;
    QTest::newRow("ids given as zero are still given")
        << zeroIds << "Port: ttyACM0 (/dev/ttyACM0); driver cdc_acm; USB 0000:0000";
    QTest::newRow("nothing but a name") << PortInfo{"/tmp/pty", "", ""} << "Port: /tmp/pty";
}

void TestRunLog::portLine() {
    QFETCH(PortInfo, port);
    QFETCH(QString, line);
    RunLogHeader header;
    header.port = port;
    QCOMPARE(header.lines().at(2), line);
}

void TestRunLog::linesInOrderWithTimes() {
    const qint64 start = runStart.toMSecsSinceEpoch();
    // Times whose milliseconds have leading and trailing zeros, both of which must stay.
    const QList<qint64> times{start, start + 7, start + 1958, start + 61058, start + 3600000 + 999};
    int next = 0;

    RunLog log;
    log.setClock([&] { return times.at(std::min<int>(next++, times.size() - 1)); });
    QVERIFY(log.begin(dir(), "COM5", runStart));
    log.writeHeader(RunLogHeader::describing("1.2.0", "test"));
    log.line("Looking for Devices on Port COM5...");
    log.deviceText("Orvane v1.2.3");
    log.line("Device Found.");
    QCoreApplication::processEvents();
    log.line("Finished searching for devices.");
    log.finish("No device answered.", "unchanged");
    log.line("after the result");
    log.deviceText("late");
    QCoreApplication::processEvents();

    QCOMPARE(bodyLines(log.path()), (QStringList{
                                        "07:05:03.042 Looking for Devices on Port COM5...",
                                        "07:05:03.049 device: Orvane v1.2.3",
                                        "07:05:05.000 Device Found.",
                                        "07:06:04.100 Finished searching for devices.",
                                        "08:05:04.041 Result: No device answered.",
                                        "08:05:04.041 Device state: unchanged",
                                    }));
    QVERIFY(!log.isWriting());
}

void TestRunLog::defaultClockIsLocalTime() {
    RunLog log;
    QVERIFY(log.begin(dir(), "COM5", QDateTime::currentDateTime()));
    const QTime before = QTime::currentTime();
    log.line("now");
    const QTime after = QTime::currentTime();
    log.finish("done", "unchanged");

    const auto lines = bodyLines(log.path());
    QVERIFY(!lines.isEmpty());
    const QTime written = QTime::fromString(lines.constFirst().section(' ', 0, 0), "HH:mm:ss.zzz");
    QVERIFY2(written.isValid() && written >= before && written <= after, qPrintable(lines.constFirst()));
}

void TestRunLog::escaping_data() {
    QTest::addColumn<bool>("fromDevice");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("written");

    QTest::newRow("start-up text with its line end")
        << true << QByteArray("Orvane v1.2.4\r\n") << "device: Orvane v1.2.4\\r\\n";
    QTest::newRow("several lines in one chunk")
        << true << QByteArray("boot\r\nok\n\tready") << "device: boot\\r\\nok\\n\\tready";
    QTest::newRow("control bytes") << true << QByteArray("\x00\x01\x1b\x7f", 4)
                                   << "device: \\x00\\x01\\x1B\\x7F";
    QTest::newRow("Latin-1 shown as the window does, its control range escaped")
        << true << QByteArray("\xe9\x85\xa0\xff") << QString::fromUtf8("device: é\\x85\u00a0ÿ");
    QTest::newRow("a backslash is doubled, so an escape is never ambiguous")
        << true << QByteArray("C:\\x0D") << "device: C:\\\\x0D";
    QTest::newRow("a TX line with the command's raw bytes")
        << false << QByteArray("TX: \x00\x10\x00\x01\x01\xee", 10)
        << QString::fromUtf8("TX: \\x00\\x10\\x00\\x01\\x01î");
    QTest::newRow("an empty chunk writes nothing") << true << QByteArray() << "";
}

void TestRunLog::escaping() {
    QFETCH(bool, fromDevice);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, written);

    RunLog log;
    QVERIFY(log.begin(dir(), "COM5", runStart));
    if (fromDevice)
        log.deviceText(bytes);
    else
        log.line(QString::fromLatin1(bytes));
    const QString path = log.path();
    log.finish("done", "unchanged");

    auto lines = bodyLines(path);
    QCOMPARE(lines.size(), written.isEmpty() ? 2 : 3);
    if (!written.isEmpty())
        QCOMPARE(lines.constFirst().section(' ', 1), written);
}

void TestRunLog::linesWaitForTheEventLoop() {
    RunLog log;
    QVERIFY(log.begin(dir(), "/dev/ttyUSB0", runStart));
    log.writeHeader(RunLogHeader::describing("1.2.0", "test"));
    // The header is on disk before the run talks to the device.
    const int headerLines = fileLines(log.path()).size();
    QVERIFY(headerLines > 0);

    // Given on the path from a reply to the next command: nothing is written there...
    log.line("[OK] Received");
    log.line("MakePkt Called [DATA]");
    QCOMPARE(fileLines(log.path()).size(), headerLines);
    // ...and all of it is on disk, flushed, once the event loop has turned,
    // while the log is still open: a crash from here on loses none of it.
    QTRY_COMPARE(fileLines(log.path()).size(), headerLines + 2);
    QVERIFY(log.isWriting());
}

void TestRunLog::destructionFlushes() {
    auto log = std::make_unique<RunLog>();
    QVERIFY(log->begin(dir(), "/dev/ttyUSB0", runStart));
    log->writeHeader(RunLogHeader::describing("1.2.0", "test"));
    for (int i = 0; i < 500; ++i)
        log->line(QStringLiteral("line %1").arg(i));
    log->deviceText("last words");
    const QString path = log->path();
    // The watchdog's quit, or a front end that returns from main(), destroys
    // the log without the event loop turning again.
    log.reset();

    const auto lines = bodyLines(path);
    QCOMPARE(lines.size(), 501);
    for (int i = 0; i < 500; ++i)
        QCOMPARE(lines.at(i).section(' ', 1), QStringLiteral("line %1").arg(i));
    QCOMPARE(lines.constLast().section(' ', 1), "device: last words");
}

void TestRunLog::unwritablePlace_data() {
    QTest::addColumn<QString>("place");
    QTest::addColumn<bool>("withHeader");

    QTest::newRow("a file where the folder should be") << "file" << true;
    QTest::newRow("a folder below a file") << "below a file" << true;
    QTest::newRow("no folder known") << "none" << true;
    QTest::newRow("read-only folder") << "read-only" << true;
    QTest::newRow("disk full at the header") << "full" << true;
    QTest::newRow("disk full at the first lines") << "full" << false;
}

void TestRunLog::unwritablePlace() {
    QFETCH(QString, place);
    QFETCH(bool, withHeader);

    QString folder = dir() + "/logs";
    if (place == "file") {
        writeFile(folder, "not a folder");
    } else if (place == "below a file") {
        writeFile(dir() + "/plain", "not a folder");
        folder = dir() + "/plain/logs";
    } else if (place == "none") {
        folder.clear();
    } else if (place == "read-only") {
#ifdef Q_OS_UNIX
        if (::geteuid() == 0)
            QSKIP("running as root, whom file permissions do not stop from writing; the other rows cover it");
#endif
#ifdef Q_OS_WIN
        QSKIP("Windows ignores the read-only attribute on a folder; the other rows cover it");
#endif
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    } else if (place == "full") {
        if (!QFileInfo(QStringLiteral("/dev/full")).exists())
            QSKIP("this system has no /dev/full");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link("/dev/full", folder + "/" + logName(0)));
        // Qt remarks that a device has no end to append at; the run log opens
        // for appending so that it never cuts a file short.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot call seek on a sequential device"));
    }

    RunLog log;
    QSignalSpy warnings(&log, &RunLog::warning);
    log.begin(folder, "/dev/ttyUSB0", runStart);
    if (withHeader)
        log.writeHeader(RunLogHeader::describing("1.2.0", "test"));
    for (int i = 0; i < 100; ++i) {
        log.line(QStringLiteral("line %1").arg(i));
        log.deviceText("bytes");
        QCoreApplication::processEvents();
    }
    log.finish("Update completed successfully.", "running its new firmware");
    log.line("after the result");
    QCoreApplication::processEvents();

    QCOMPARE(warnings.size(), 1);
    const QString text = warnings.at(0).at(0).toString();
    QVERIFY2(text.startsWith("The activity log could not be saved: "), qPrintable(text));
    QVERIFY2(!text.contains('\n'), qPrintable(text));
    if (!folder.isEmpty())
        QVERIFY2(text.contains(QDir::toNativeSeparators(folder)), qPrintable(text));
    QVERIFY(!log.isWriting());
    // A front end offers no file that was never made.
    QCOMPARE(log.path().isEmpty(), place != "full");

    if (place == "read-only")
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QTEST_GUILESS_MAIN(TestRunLog)
#include "tst_runlog.moc"
