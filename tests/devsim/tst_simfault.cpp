#include "devicesession.h"
#include "devsim/simfault.h"
#include "engine/protocol/wireformat.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

const QByteArray Poll(1, wire::BootloaderPoll);

} // namespace

Q_DECLARE_METATYPE(SimFault::Kind)

class TestSimFault : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void parseRejects_data();
    void parseRejects();
    void replies_data();
    void replies();
    void dropLeavesCommandIncomplete();
    void delayHoldsTheReply();
    void slowFlashHoldsTheReply();
    void garbageComesBeforeTheReply();
    void splitVersionReply();
    void doubleVersionReply();
    void silentBootloader();
    void disconnectAtCommand();
    void newFirmwareThatNeverAnnounces();
};

void TestSimFault::parse_data() {
    QTest::addColumn<QString>("faultText");
    QTest::addColumn<SimFault::Kind>("kind");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("delayMs");
    using K = SimFault::Kind;
    QTest::newRow("reply@3=N") << "reply@3=N" << K::Reply << 3 << QByteArray("N") << 0;
    QTest::newRow("reply to every command") << "reply=v" << K::Reply << 0 << QByteArray("V") << 0;
    QTest::newRow("corrupt@2") << "corrupt@2" << K::Corrupt << 2 << QByteArray() << 0;
    QTest::newRow("drop") << "drop" << K::Drop << 0 << QByteArray() << 0;
    QTest::newRow("delay@2=2100") << "delay@2=2100" << K::Delay << 2 << QByteArray() << 2100;
    QTest::newRow("split") << "split" << K::Split << 0 << QByteArray() << 10;
    QTest::newRow("split with a gap") << "split=25" << K::Split << 0 << QByteArray() << 25;
    QTest::newRow("garbage@5") << "garbage@5" << K::Garbage << 5 << defaultGarbage() << 0;
    QTest::newRow("garbage with bytes") << "garbage@5=00a5" << K::Garbage << 5 << hex("00A5") << 0;
    QTest::newRow("double-version") << "double-version" << K::DoubleVersion << 0 << QByteArray() << 10;
    QTest::newRow("silent") << " silent " << K::Silent << 0 << QByteArray() << 0;
    QTest::newRow("disconnect@5") << "disconnect@5" << K::Disconnect << 5 << QByteArray() << 0;
    QTest::newRow("no-announce") << "no-announce" << K::NoAnnounce << 0 << QByteArray() << 0;
}

void TestSimFault::parse() {
    QFETCH(QString, faultText);
    QFETCH(SimFault::Kind, kind);
    QFETCH(int, command);
    QFETCH(QByteArray, reply);
    QFETCH(int, delayMs);
    QString error;
    const auto fault = parseFault(faultText, &error);
    QVERIFY2(fault.has_value(), qPrintable(error));
    QCOMPARE(fault->kind, kind);
    QCOMPARE(fault->command, command);
    QCOMPARE(fault->reply, reply);
    QCOMPARE(fault->delayMs, delayMs);

    const auto again = parseFault(fault->toString());
    QVERIFY2(again.has_value(), qPrintable(fault->toString()));
    QCOMPARE(again->kind, kind);
    QCOMPARE(again->command, command);
    QCOMPARE(again->reply, reply);
    QCOMPARE(again->delayMs, delayMs);
}

void TestSimFault::parseRejects_data() {
    QTest::addColumn<QString>("faultText");
    for (const char* faultText : {"",
                                  "bogus",
                                  "reply@3",
                                  "reply@3=K",
                                  "reply@3=NN",
                                  "reply@0=N",
                                  "delay@2",
                                  "delay@2=-5",
                                  "delay@x=5",
                                  "split@2",
                                  "split=soon",
                                  "silent=1",
                                  "double-version@1",
                                  "disconnect",
                                  "disconnect@0",
                                  "garbage=0",
                                  "garbage=zz",
                                  "corrupt@2=3",
                                  "Reply@1=N",
                                  "no-announce=1",
                                  "no-announce@2"})
        QTest::newRow(faultText) << QString::fromLatin1(faultText);
}

void TestSimFault::parseRejects() {
    QFETCH(QString, faultText);
    QString error;
    QVERIFY(!parseFault(faultText, &error).has_value());
    QVERIFY(!error.isEmpty());
}

void TestSimFault::replies_data() {
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<QList<bool>>("erased");
    // Three erases of the pages at 0x1000, 0x1040 and 0x1080 of a Pellix.
    QTest::newRow("reply@2=V") << QStringList{"reply@2=V"} << QByteArray("KVK")
                               << QList<bool>{true, false, true};
    QTest::newRow("reply to every command")
        << QStringList{"reply=P"} << QByteArray("PPP") << QList<bool>{false, false, false};
    QTest::newRow("corrupt@3") << QStringList{"corrupt@3"} << QByteArray("KKN")
                               << QList<bool>{true, true, false};
    QTest::newRow("two faults") << QStringList{"reply@1=U", "corrupt@2"} << QByteArray("UNK")
                                << QList<bool>{false, false, true};
}

void TestSimFault::replies() {
    QFETCH(QStringList, faults);
    QFETCH(QByteArray, replies);
    QFETCH(QList<bool>, erased);
    SimOptions options = DeviceSession::optionsFor(SimProduct::Pellix);
    for (const auto& faultText : faults)
        options.faults.append(*parseFault(faultText));
    DeviceSession s;
    QVERIFY(s.start(options, DeviceSession::patternedFlash(SimProduct::Pellix)));
    QVERIFY(s.enterBootloader());
    // Faults concern commands; the poll is answered as usual.
    QCOMPARE(s.exchange(Poll), hex("10 82 05 4B"));

    QList<QByteArray> sent;
    QByteArray got;
    for (int i = 0; i < 3; ++i) {
        sent.append(wire::eraseCommand(0x1000 + 64 * i));
        got += s.exchange(sent.last());
    }
    QCOMPARE(got, replies);
    for (int i = 0; i < 3; ++i) {
        const QByteArray page = s.device->flash().mid(0x1000 + 64 * i, 64);
        QCOMPARE(page, QByteArray(64, erased.at(i) ? '\xFF' : '\x5A'));
    }
    // The record keeps what the host sent, not what the line made of it.
    QCOMPARE(s.device->commands(), sent);
}

void TestSimFault::dropLeavesCommandIncomplete() {
    SimOptions options = DeviceSession::optionsFor(SimProduct::Handheld);
    options.faults.append(*parseFault(QStringLiteral("drop@1")));
    DeviceSession s;
    QVERIFY(s.start(options));
    QVERIFY(s.enterBootloader());
    QSignalSpy discarded(s.device.get(), &SimulatedDevice::commandDiscarded);
    QSignalSpy handled(s.device.get(), &SimulatedDevice::commandHandled);
    const QByteArray erase = wire::eraseCommand(0x1000);
    s.host->send(erase);
    QVERIFY(discarded.wait(2000));
    // The checksum byte never reached the bootloader.
    QCOMPARE(discarded.first().first().toByteArray(), erase.left(5));
    QVERIFY(handled.isEmpty());
    QVERIFY(s.host->data().isEmpty());

    QCOMPARE(s.exchange(wire::eraseCommand(0x1040)), QByteArray("K"));
    QCOMPARE(s.device->commands(), (QList<QByteArray>{erase, wire::eraseCommand(0x1040)}));
    QCOMPARE(handled.size(), 1);
    QCOMPARE(handled.first().at(0).toInt(), 2);
}

void TestSimFault::delayHoldsTheReply() {
    SimOptions options = DeviceSession::optionsFor(SimProduct::Handheld);
    options.faults.append(*parseFault(QStringLiteral("delay@2=300")));
    DeviceSession s;
    QVERIFY(s.start(options));
    QVERIFY(s.enterBootloader());
    QCOMPARE(s.exchange(wire::eraseCommand(0x1000)), QByteArray("K"));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(s.exchange(wire::eraseCommand(0x1040)), QByteArray("K"));
    QVERIFY(clock.elapsed() >= 295);
}

void TestSimFault::slowFlashHoldsTheReply() {
    SimOptions options = DeviceSession::optionsFor(SimProduct::Pellix);
    options.eraseMs = 120;
    options.writeMs = 60;
    DeviceSession s;
    QVERIFY(s.start(options));
    QVERIFY(s.enterBootloader());
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(s.exchange(wire::eraseCommand(0x1000)), QByteArray("K"));
    QVERIFY(clock.elapsed() >= 115);
    clock.restart();
    QCOMPARE(s.exchange(wire::writeCommand(0x1000, QByteArray(8, '\x01'))), QByteArray("K"));
    QVERIFY(clock.elapsed() >= 55);
    // A refused erase does no flash work.
    QCOMPARE(s.exchange(wire::eraseCommand(0x1E40)), QByteArray("P"));
}

void TestSimFault::garbageComesBeforeTheReply() {
    SimOptions options = DeviceSession::optionsFor(SimProduct::Handheld);
    options.faults.append(*parseFault(QStringLiteral("garbage@1")));
    DeviceSession s;
    QVERIFY(s.start(options));
    QVERIFY(s.enterBootloader());
    QSignalSpy writes(s.device.get(), &SimulatedDevice::wroteToHost);
    s.host->send(wire::eraseCommand(0x1000));
    QVERIFY(s.host->waitForByte('K'));
    QCOMPARE(s.host->data(), defaultGarbage() + "K");
    QCOMPARE(writes.size(), 2);
    QCOMPARE(writes.at(0).at(0).toByteArray(), defaultGarbage());
    s.host->take();
    QCOMPARE(s.exchange(wire::eraseCommand(0x1040)), QByteArray("K"));
}

void TestSimFault::splitVersionReply() {
    SimOptions options = DeviceSession::optionsFor(SimProduct::RuveViroder);
    options.faults.append(*parseFault(QStringLiteral("split=20")));
    DeviceSession s;
    QVERIFY(s.start(options));
    QVERIFY(s.enterBootloader());
    QSignalSpy writes(s.device.get(), &SimulatedDevice::wroteToHost);
    QElapsedTimer clock;
    clock.start();
    s.host->send(Poll);
    QVERIFY(s.host->waitForBytes(4));
    QVERIFY(clock.elapsed() >= 55);
    QCOMPARE(s.host->data(), hex("1D 82 05 4B"));
    QCOMPARE(writes.size(), 4);
}

void TestSimFault::doubleVersionReply() {
    SimOptions options = DeviceSession::optionsFor(SimProduct::Handheld);
    options.faults.append(*parseFault(QStringLiteral("double-version")));
    DeviceSession s;
    QVERIFY(s.start(options));
    QVERIFY(s.enterBootloader());
    QSignalSpy polls(s.device.get(), &SimulatedDevice::pollAnswered);
    QSignalSpy writes(s.device.get(), &SimulatedDevice::wroteToHost);
    s.host->send(Poll);
    QVERIFY(s.host->waitForBytes(8));
    QCOMPARE(s.host->data(), hex("3E 82 05 4B 3E 82 05 4B"));
    QCOMPARE(writes.size(), 2);
    QCOMPARE(polls.size(), 1);
    s.host->take();
    // Only one poll is answered twice.
    QCOMPARE(s.exchange(Poll), hex("3E 82 05 4B"));
    QCOMPARE(polls.size(), 2);
    QCOMPARE(s.exchange(wire::eraseCommand(0x1000)), QByteArray("K"));
    QCOMPARE(s.device->bytesSent(), 13);
}

void TestSimFault::silentBootloader() {
    SimOptions options = DeviceSession::optionsFor(SimProduct::Pellix);
    options.faults.append(*parseFault(QStringLiteral("silent")));
    DeviceSession s;
    QVERIFY(s.start(options));
    QCOMPARE(s.exchange("H"), QByteArray("!3104"));
    QVERIFY(s.enterBootloader());
    QSignalSpy polls(s.device.get(), &SimulatedDevice::pollAnswered);
    QSignalSpy handled(s.device.get(), &SimulatedDevice::commandHandled);
    s.host->send(Poll);
    s.host->send(wire::eraseCommand(0x1000));
    s.host->send(Poll);
    QVERIFY(!polls.wait(300));
    QVERIFY(handled.isEmpty());
    QVERIFY(s.host->data().isEmpty());
    QTRY_COMPARE(s.device->received(), QByteArray("HR") + Poll + wire::eraseCommand(0x1000) + Poll);
    QVERIFY(s.device->commands().isEmpty());
}

void TestSimFault::disconnectAtCommand() {
    SimOptions options = DeviceSession::optionsFor(SimProduct::Handheld);
    options.faults.append(*parseFault(QStringLiteral("disconnect@2")));
    DeviceSession s;
    QVERIFY(s.start(options, DeviceSession::patternedFlash(SimProduct::Handheld)));
    QVERIFY(s.enterBootloader());
    QCOMPARE(s.exchange(wire::eraseCommand(0x1000)), QByteArray("K"));
    QSignalSpy disconnected(s.device.get(), &SimulatedDevice::disconnected);
    QSignalSpy portErrors(&s.host->port(), &QSerialPort::errorOccurred);
    s.host->send(wire::eraseCommand(0x1040));
    QVERIFY(disconnected.wait(2000));
    QVERIFY(!s.device->isOpen());
    QVERIFY(s.host->data().isEmpty());
    // The command that met the pulled cable was not carried out.
    QCOMPARE(s.device->flash().mid(0x1040, 64), QByteArray(64, '\x5A'));
    QCOMPARE(s.device->commands().size(), 2);
    QTRY_VERIFY(!portErrors.isEmpty());
}

// The firmware starts after the reset that ends an update, and says nothing: it
// still answers the identify query with its new version.
void TestSimFault::newFirmwareThatNeverAnnounces() {
    SimOptions options = DeviceSession::optionsFor(SimProduct::Pellix);
    options.faults.append(*parseFault(QStringLiteral("no-announce")));
    DeviceSession s;
    QVERIFY(s.start(options));
    QSignalSpy started(s.device.get(), &SimulatedDevice::started);
    s.device->reset();
    QTRY_COMPARE(started.size(), 1);
    QCOMPARE(s.device->mode(), SimulatedDevice::Mode::Application);
    QTest::qWait(300);
    QVERIFY2(s.host->data().isEmpty(), s.host->data().toHex().constData());
    QCOMPARE(s.exchange("H"), QByteArray("!3104"));
}

QTEST_GUILESS_MAIN(TestSimFault)
#include "tst_simfault.moc"
