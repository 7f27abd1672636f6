// The link's faults, end to end against the simulator: what the user sees,
// what the log says, and what the device's flash holds afterwards. The flash
// is never left with a half-written vector row: it holds the old entry, a
// blank vector row (the device then waits in its bootloader, ready for
// recovery), or the complete new image.
#include "e2erig.h"
#include "updatecheck.h"

#include <QLabel>
#include <QPushButton>

namespace {
enum class Flash { Untouched, BlankVectorRow, Complete };
enum class Ends { Finished, Watchdog };
const QString NoResponse =
    QStringLiteral("No response from device. Please verify the unit is powered up and "
                   "plugged into the computer and try again. The program will now exit.");
QString pellixFile() {
    return QStringLiteral(TARNWICK_SOURCE_DIR "/examples/pellix-1.2.4.hex");
}
// Commands of the Pellix example's run: rows + pages + 4.
int commandCount() {
    const Product& p = simproduct::tableRow(SimProduct::Pellix);
    const auto image = imageOf(hexRows(pellixFile()), p);
    const auto rows = (image.size() + p.RowSizeB - 1) / p.RowSizeB;
    return static_cast<int>(rows + (rows + p.PageSizeR - 1) / p.PageSizeR + 4);
}
} // namespace

Q_DECLARE_METATYPE(Flash)
Q_DECLARE_METATYPE(Ends)
Q_DECLARE_METATYPE(SimFault)

class TestFaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fault_data();
    void fault();
};

void TestFaults::fault_data() {
    QTest::addColumn<SimFault>("simFault");
    QTest::addColumn<double>("timeScale");
    QTest::addColumn<int>("eraseMs");
    QTest::addColumn<Ends>("ends");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<Flash>("flash");

    const int last = commandCount();
    const int middle = last / 2;
    using K = SimFault::Kind;
    const std::pair<const char*, const char*> letters[] = {{"N", "[Checksum Error] Received"},
                                                           {"V", "[Verification Fail] Received"},
                                                           {"P", "[Bootloader Protection Tripped] Received"},
                                                           {"U", "[Unkown Command] Received"}};
    for (const auto& [letter, line] : letters) {
        QTest::addRow("%s on the first command", letter)
            << SimFault(K::Reply, 1, letter) << 0.25 << 0 << Ends::Watchdog << line << Flash::Untouched;
        QTest::addRow("%s on a middle command", letter) << SimFault(K::Reply, middle, letter) << 0.25 << 0
                                                        << Ends::Watchdog << line << Flash::BlankVectorRow;
        QTest::addRow("%s on the last command", letter) << SimFault(K::Reply, last, letter) << 0.25 << 0
                                                        << Ends::Watchdog << line << Flash::BlankVectorRow;
    }
    // The watchdog's 2000 ms at its real period.
    QTest::newRow("acknowledgement after 1.9 s")
        << SimFault(K::Delay, middle, {}, 1900) << 1.0 << 0 << Ends::Finished << "" << Flash::Complete;
    QTest::newRow("acknowledgement after 2.1 s")
        << SimFault(K::Delay, middle, {}, 2100) << 1.0 << 0 << Ends::Watchdog << "" << Flash::BlankVectorRow;
    QTest::newRow("version reply in single bytes")
        << SimFault(K::Split, 0, {}, 20) << 0.25 << 0 << Ends::Finished << "[Still Collecting Chars]"
        << Flash::Complete;
    QTest::newRow("noise before a reply") << SimFault(K::Garbage, middle, defaultGarbage(), 150) << 0.25 << 0
                                          << Ends::Finished << "" << Flash::Complete;
    // The copy arrives while the first erase is still busy, alone.
    QTest::newRow("a poll answered twice")
        << SimFault(K::DoubleVersion, 0, {}, 10) << 0.25 << 60 << Ends::Finished
        << "Bootloader reply ignored: the update is already running." << Flash::Complete;
    QTest::newRow("device goes silent")
        << SimFault(K::Silent) << 0.25 << 0 << Ends::Watchdog << "" << Flash::Untouched;
    QTest::newRow("command damaged on the line")
        << SimFault(K::Corrupt, middle) << 0.25 << 0 << Ends::Watchdog << "[Checksum Error] Received"
        << Flash::BlankVectorRow;
    QTest::newRow("byte lost on the line")
        << SimFault(K::Drop, middle) << 0.25 << 0 << Ends::Watchdog << "" << Flash::BlankVectorRow;
    QTest::newRow("terminal closed mid-run") << SimFault(K::Disconnect, middle) << 0.25 << 0 << Ends::Watchdog
                                             << "ERROR: " << Flash::BlankVectorRow;
}

void TestFaults::fault() {
    QFETCH(SimFault, simFault);
    QFETCH(double, timeScale);
    QFETCH(int, eraseMs);
    QFETCH(Ends, ends);
    QFETCH(QString, logged);
    QFETCH(Flash, flash);

    E2eRig rig(timeScale);
    SimOptions options;
    options.product = SimProduct::Pellix;
    options.eraseMs = eraseMs;
    options.faults.append(simFault);
    auto& device = rig.addDevice(options);
    const auto initial = device.flash();
    auto& w = rig.open();
    QVERIFY(rig.reachProgramPage(pellixFile()));
    w.cmdProgram->click();

    if (ends == Ends::Finished) {
        QTRY_COMPARE_WITH_TIMEOUT(w.WIZARD_PAGE, std::int64_t(4), 60000);
        QVERIFY(rig.platform.messages.isEmpty());
        QCOMPARE(rig.platform.quitCount, 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(rig.platform.quitCount, 1, 60000);
        QCOMPARE(rig.platform.messages, QStringList{NoResponse});
        QCOMPARE(w.WIZARD_PAGE, std::int64_t(3));
    }
    if (!logged.isEmpty()) {
        const auto lines = rig.logLines();
        QVERIFY2(
            std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(logged); }),
            qPrintable(lines.join(QLatin1Char('|'))));
    }

    const Product& row = simproduct::tableRow(SimProduct::Pellix);
    const auto now = device.flash();
    const auto vector = now.mid(static_cast<int>(row.AppVectorAddr), static_cast<int>(row.RowSizeB));
    switch (flash) {
    case Flash::Untouched:
        QCOMPARE(now, initial);
        break;
    case Flash::BlankVectorRow:
        QCOMPARE(vector, QByteArray(static_cast<int>(row.RowSizeB), '\xFF'));
        QCOMPARE(now.mid(static_cast<int>(device.bootloaderStart())),
                 initial.mid(static_cast<int>(device.bootloaderStart())));
        break;
    case Flash::Complete:
        QCOMPARE(now, flashAfterUpdate(initial, pellixFile(), row));
        break;
    }
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
