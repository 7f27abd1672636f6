// The port watcher's promise to a station: a link to a port made or removed in a
// watched folder is heard at once, a burst of them comes out as few notices, and
// with notifications taken away nothing is heard (the full read alone finds ports).
#include "platform/portwatcher.h"
#include "platform/systemportlist.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestPortWatcher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void linkMadeAndRemovedIsHeard();
    void burstComesOutAsFewNotices();
    void missingFolderIsNotComplete();
    void rescanPeriod_data();
    void rescanPeriod();
    void notificationsTakenAway();
};

void TestPortWatcher::cleanup() {
    qunsetenv("TARNWICK_NO_PORT_WATCH");
    qunsetenv("TARNWICK_PORT_RESCAN_MS");
}

void TestPortWatcher::linkMadeAndRemovedIsHeard() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    SystemPortList list;
    list.addExtraFolder(folder.path());
    PortWatcher watcher(list.extraFolders());
    QVERIFY(watcher.complete());
    QVERIFY(watcher.sources().contains(folder.path()));
    QSignalSpy changed(&watcher, &PortWatcher::portsChanged);
    const QString link = QDir(folder.path()).filePath(QStringLiteral("slot1"));

    // The watcher reads no list of its own: a notice is what the system said.
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), link));
    QVERIFY(changed.wait(2000));
    bool listed = false;
    for (const auto& port : list.all())
        listed = listed || port.systemLocation == link;
    QVERIFY(listed);

    changed.clear();
    QVERIFY(QFile::remove(link));
    QVERIFY(changed.wait(2000));
    for (const auto& port : list.all())
        QVERIFY(port.systemLocation != link);
}

void TestPortWatcher::burstComesOutAsFewNotices() {
    QTemporaryDir folder;
    PortWatcher watcher({folder.path()});
    QSignalSpy changed(&watcher, &PortWatcher::portsChanged);
    // Sixteen adapters through one hub, made in one go without the event loop turning.
    for (int i = 1; i <= 16; ++i)
        QVERIFY(QFile::link(QStringLiteral("/dev/null"),
                            QDir(folder.path()).filePath(QStringLiteral("slot%1").arg(i))));
    QVERIFY(changed.wait(2000));
    QTest::qWait(100);
    QCOMPARE(changed.size(), 1);
}

void TestPortWatcher::missingFolderIsNotComplete() {
    QTemporaryDir folder;
    PortWatcher watcher({folder.filePath(QStringLiteral("not-there"))});
    // A source that cannot be heard: the list must be read as often as ever.
    QVERIFY(!watcher.complete());
}

void TestPortWatcher::rescanPeriod_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("period");
    QTest::newRow("unset") << QByteArray() << PortWatcher::DefaultRescanMs;
    QTest::newRow("set") << QByteArray("60000") << 60000;
    QTest::newRow("zero") << QByteArray("0") << PortWatcher::DefaultRescanMs;
    QTest::newRow("negative") << QByteArray("-5") << PortWatcher::DefaultRescanMs;
    QTest::newRow("not a number") << QByteArray("soon") << PortWatcher::DefaultRescanMs;
}

void TestPortWatcher::rescanPeriod() {
    QFETCH(QByteArray, value);
    QFETCH(int, period);
    if (!value.isNull())
        qputenv("TARNWICK_PORT_RESCAN_MS", value);
    const PortWatcher watcher({});
    QCOMPARE(watcher.rescanMs(), period);
}

void TestPortWatcher::notificationsTakenAway() {
    qputenv("TARNWICK_NO_PORT_WATCH", "1");
    QTemporaryDir folder;
    PortWatcher watcher({folder.path()});
    QSignalSpy changed(&watcher, &PortWatcher::portsChanged);
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), QDir(folder.path()).filePath(QStringLiteral("slot1"))));
    QVERIFY(!changed.wait(500));
}

QTEST_GUILESS_MAIN(TestPortWatcher)
#include "tst_portwatcher.moc"
