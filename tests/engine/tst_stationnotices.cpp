// How a station reads the port list when the system tells of a change: the list
// as kept and amended when every notice of a burst told what came or went, in
// full when one did not.
#include "engine/station/station.h"
#include "platform/portlist.h"
#include "platform/portwatcher.h"
#include "platform/serialcontrol.h"
#include "platform/serialplatform.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// A list whose full read and kept list give different ports, so that what the
// station took shows which one it read.
class TwoReadPortList final : public PortList {
public:
    int count() override { return static_cast<int>(all().size()); }
    PortInfo at(int index) override {
        const auto ports = all();
        return index >= 0 && index < ports.size() ? ports.at(index) : PortInfo{};
    }
    QList<PortInfo> all() override {
        ++fullReads;
        return {full};
    }
    QList<PortInfo> known() override {
        ++knownReads;
        return {kept};
    }

    PortInfo full{QStringLiteral("full"), QStringLiteral("extra"), QStringLiteral("/ports/full")};
    PortInfo kept{QStringLiteral("kept"), QStringLiteral("extra"), QStringLiteral("/ports/kept")};
    int fullReads = 0;
    int knownReads = 0;
};

class WatchedPlatform final : public SerialPlatform {
public:
    PortList& ports() override { return list; }
    // No slot gets as far as a probe: the settling outlasts the test.
    std::unique_ptr<SerialControl> createSerialControl() override { return nullptr; }
    std::unique_ptr<PortWatcher> createPortWatcher() override {
        auto made = std::make_unique<PortWatcher>(QStringList{});
        watcher = made.get();
        return made;
    }
    // The list's timer, read in full, stays out of the way.
    double timeScale() const override { return 1000.0; }
    QString logFolder() const override { return {}; }

    TwoReadPortList list;
    PortWatcher* watcher = nullptr;
};

QStringList slotNames(const Station& station) {
    QStringList names;
    for (const auto* slot : station.slotList())
        names << slot->port().name;
    return names;
}

} // namespace

class TestStationNotices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readOnNotice_data();
    void readOnNotice();
};

void TestStationNotices::readOnNotice_data() {
    // One character a notice of the burst: d told what changed, n did not.
    QTest::addColumn<QString>("notices");
    QTest::addColumn<bool>("full");
    QTest::newRow("a port told with its details") << "d" << false;
    QTest::newRow("a burst of detailed notices") << "ddd" << false;
    QTest::newRow("a notice without details") << "n" << true;
    QTest::newRow("one notice without details in a burst") << "dnd" << true;
}

void TestStationNotices::readOnNotice() {
    QFETCH(QString, notices);
    QFETCH(bool, full);
    WatchedPlatform platform;
    StationPlan plan;
    plan.settleMs = 600000;
    Station station(platform, plan, PortPatterns());
    station.start();
    QVERIFY(platform.watcher);
    QCOMPARE(platform.list.fullReads, 1);
    QCOMPARE(slotNames(station), QStringList{"full"});

    for (const auto notice : notices)
        platform.watcher->heard(notice == QLatin1Char('d'));
    // The station was connected first, so it has read the list when the spy hears.
    QSignalSpy changed(platform.watcher, &PortWatcher::portsChanged);
    QVERIFY(changed.wait());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().first().toBool(), !full);

    QCOMPARE(platform.list.fullReads, full ? 2 : 1);
    QCOMPARE(platform.list.knownReads, full ? 0 : 1);
    // The station follows the list it read.
    QCOMPARE(slotNames(station).contains(QStringLiteral("kept")), !full);
}

QTEST_GUILESS_MAIN(TestStationNotices)
#include "tst_stationnotices.moc"
