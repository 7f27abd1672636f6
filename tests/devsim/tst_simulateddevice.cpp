#include "devicesession.h"
#include "devsim/simulateddevice.h"
#include "devsim/startuptext.h"
#include "engine/firmware/producttable.h"
#include "engine/protocol/wireformat.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct Region {
    std::int64_t address = 0;
    QByteArray bytes;
};

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

using Session = DeviceSession;

SimOptions optionsFor(SimProduct product) {
    return DeviceSession::optionsFor(product);
}

QByteArray patternedFlash(SimProduct product) {
    return DeviceSession::patternedFlash(product);
}

} // namespace

Q_DECLARE_METATYPE(SimProduct)
Q_DECLARE_METATYPE(QList<Region>)

class TestSimulatedDevice : public QObject {
    Q_OBJECT
private slots:
    void initialFlash_data();
    void initialFlash();
    void identify_data();
    void identify();
    void applicationIgnoresOtherBytes();
    void bytesDuringRestartAreLost();
    void versionReply_data();
    void versionReply();
    void commands_data();
    void commands();
    void commandsAreRecordedAsSent();
    void incompleteCommandIsDiscarded();
    void bootRuleBlankVectorRowStaysInBootloader();
    void updateResetsIntoNewFirmware();
    void bytesPassUnchangedBothWays();
    void hostClosesAndReopensPort();
    void disconnectTerminal();
    void flashFiles();
    void pacedExchangesTakeWireTime();
    void pacedMessagesArriveWhole();
    void adapterSendsFullPacketsAndTheRestOnItsTimer();
    void startupText_data();
    void startupText();
};

void TestSimulatedDevice::initialFlash_data() {
    QTest::addColumn<SimProduct>("product");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("bootStart");
    QTest::newRow("handheld") << SimProduct::Handheld << 65536 << 0xFE40;
    QTest::newRow("ruveviroder") << SimProduct::RuveViroder << 16384 << 0x3E40;
    QTest::newRow("pellix") << SimProduct::Pellix << 8192 << 0x1E40;
    QTest::newRow("motor") << SimProduct::Motor << 16384 << 0x3800;
}

void TestSimulatedDevice::initialFlash() {
    QFETCH(SimProduct, product);
    QFETCH(int, size);
    QFETCH(int, bootStart);
    QCOMPARE(SimulatedDevice::flashSize(product), size);
    QCOMPARE(SimulatedDevice::bootloaderStart(product), bootStart);

    const QByteArray shipped = SimulatedDevice::initialFlash(product);
    QCOMPARE(shipped.size(), size);
    // The reset vector: GOTO to the bootloader, word address in bytes 0, 2 and 3.
    const auto b = [&](int i) { return static_cast<unsigned char>(shipped.at(i)); };
    QCOMPARE(b(1), 0xEF);
    QCOMPARE(2 * (((b(3) & 0x0F) << 16) | (b(2) << 8) | b(0)), bootStart);
    QVERIFY(shipped.mid(bootStart) != QByteArray(size - bootStart, '\xFF'));

    const Product& row = *ProductTable::find(simproduct::hardware(product).processor);
    const QByteArray entry = shipped.mid(static_cast<qsizetype>(row.AppVectorAddr + row.RowSizeB - 4), 4);
    QVERIFY(entry != QByteArray(4, '\xFF'));

    const QByteArray interrupted = SimulatedDevice::bootloaderOnlyFlash(product);
    QCOMPARE(interrupted.mid(bootStart), shipped.mid(bootStart));
    QCOMPARE(interrupted.mid(4, bootStart - 4), QByteArray(bootStart - 4, '\xFF'));
}

void TestSimulatedDevice::identify_data() {
    QTest::addColumn<SimProduct>("product");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("handheld") << SimProduct::Handheld << QByteArray("104") << QByteArray("!1104");
    QTest::newRow("ruveviroder") << SimProduct::RuveViroder << QByteArray("210") << QByteArray("!2210");
    QTest::newRow("pellix") << SimProduct::Pellix << QByteArray("104") << QByteArray("!3104");
    QTest::newRow("motor names no product") << SimProduct::Motor << QByteArray("9A7") << QByteArray("!49A7");
}

void TestSimulatedDevice::identify() {
    QFETCH(SimProduct, product);
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, reply);
    SimOptions options = optionsFor(product);
    options.appVersion = version;
    Session s;
    QVERIFY(s.start(options));
    QCOMPARE(s.device->mode(), SimulatedDevice::Mode::Application);

    QSignalSpy writes(s.device.get(), &SimulatedDevice::wroteToHost);
    s.host->send("H");
    QVERIFY(s.host->waitForBytes(5));
    QCOMPARE(s.host->data(), reply);
    // A device without an adapter between sends the reply in one piece.
    QCOMPARE(writes.size(), 1);
}

void TestSimulatedDevice::applicationIgnoresOtherBytes() {
    Session s;
    QVERIFY(s.start(optionsFor(SimProduct::Pellix)));
    s.host->send(QByteArray("h!K\x00\xC1\x0D\x01\x02", 8));
    s.host->send("H");
    QVERIFY(s.host->waitForBytes(5));
    QTRY_COMPARE(s.device->bytesReceived(), 9);
    QCOMPARE(s.host->take(), QByteArray("!3104"));
    QCOMPARE(s.device->mode(), SimulatedDevice::Mode::Application);
    QVERIFY(s.device->commands().isEmpty());
}

void TestSimulatedDevice::bytesDuringRestartAreLost() {
    SimOptions options = optionsFor(SimProduct::Handheld);
    options.restartDelayMs = 200;
    Session s;
    QVERIFY(s.start(options));
    QSignalSpy modes(s.device.get(), &SimulatedDevice::modeChanged);
    QElapsedTimer clock;
    clock.start();
    // Everything after the "R", in the same write and in the next one, falls into the restart.
    s.host->send(QByteArray("RH\xC1", 3));
    s.host->send(QByteArray("\x00\x10\x00", 3));
    QVERIFY(modes.wait(2000));
    QVERIFY(clock.elapsed() >= 190);
    QCOMPARE(modes.first().first().value<SimulatedDevice::Mode>(), SimulatedDevice::Mode::Bootloader);
    QVERIFY(s.host->data().isEmpty());

    // A poll now meets an idle bootloader: the lost bytes did not start a command.
    QCOMPARE(s.exchange(QByteArray(1, wire::BootloaderPoll)), hex("3E 82 05 4B"));
}

void TestSimulatedDevice::versionReply_data() {
    QTest::addColumn<SimProduct>("product");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("handheld 2.5") << SimProduct::Handheld << 2 << 5 << hex("3E 82 05 4B");
    QTest::newRow("ruveviroder 2.5") << SimProduct::RuveViroder << 2 << 5 << hex("1D 82 05 4B");
    QTest::newRow("pellix 1.0") << SimProduct::Pellix << 1 << 0 << hex("10 81 00 4B");
    QTest::newRow("motor 127.255") << SimProduct::Motor << 127 << 255 << hex("10 FF FF 4B");
}

void TestSimulatedDevice::versionReply() {
    QFETCH(SimProduct, product);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QByteArray, reply);
    SimOptions options = optionsFor(product);
    options.bootMajor = major;
    options.bootMinor = minor;
    Session s;
    QVERIFY(s.start(options));
    QVERIFY(s.enterBootloader());
    QSignalSpy writes(s.device.get(), &SimulatedDevice::wroteToHost);
    s.host->send(QByteArray(1, wire::BootloaderPoll));
    QVERIFY(s.host->waitForBytes(4));
    QCOMPARE(s.host->data(), reply);
    QCOMPARE(writes.size(), 1);
    QCOMPARE(s.device->pollsAnswered(), 1);
    // Polls are not commands.
    QVERIFY(s.device->commands().isEmpty());
}

void TestSimulatedDevice::commands_data() {
    QTest::addColumn<SimProduct>("product");
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<QList<Region>>("changed");

    const QByteArray ff64(64, '\xFF');
    QTest::newRow("erase example") << SimProduct::Handheld << QList<QByteArray>{hex("00 10 00 01 01 EE")}
                                   << QByteArray("K") << QList<Region>{{0x1000, ff64}};
    QTest::newRow("erase with checksum byte 00")
        << SimProduct::Handheld << QList<QByteArray>{hex("00 00 FE 01 01 00")} << QByteArray("K")
        << QList<Region>{{0xC0, ff64}};
    QTest::newRow("write example") << SimProduct::RuveViroder
                                   << QList<QByteArray>{hex("00 00 40 01 01 BE"),
                                                        hex("00 00 40 02 09 01 02 03 04 05 06 07 08 91")}
                                   << QByteArray("KK")
                                   << QList<Region>{{0x40, hex("0102030405060708") + QByteArray(56, '\xFF')}};
    QTest::newRow("row at address 0 with its GOTO")
        << SimProduct::RuveViroder
        << QList<QByteArray>{hex("00 00 00 01 01 FE"), hex("00 00 00 02 09 20 EF 1F F0 9A BC DE F0 B3")}
        << QByteArray("KK") << QList<Region>{{0, hex("20EF1FF09ABCDEF0") + QByteArray(56, '\xFF')}};
    QTest::newRow("vector page erase and blank vector row")
        << SimProduct::RuveViroder
        << QList<QByteArray>{hex("00 3E 38 01 01 88"), hex("00 3E 38 02 09 FF FF FF FF FF FF FF FF 87")}
        << QByteArray("KK") << QList<Region>{{0x3E00, ff64}};
    QTest::newRow("motor vector page: 1024 bytes below the bootloader")
        << SimProduct::Motor << QList<QByteArray>{wire::eraseCommand(0x37C0)} << QByteArray("K")
        << QList<Region>{{0x3400, QByteArray(1024, '\xFF')}};
    QTest::newRow("handheld last row below the bootloader")
        << SimProduct::Handheld
        << QList<QByteArray>{wire::eraseCommand(0xFE00), wire::writeCommand(0xFE00, QByteArray(64, '\x11'))}
        << QByteArray("KK") << QList<Region>{{0xFE00, QByteArray(64, '\x11')}};
    QTest::newRow("wrong checksum") << SimProduct::Handheld << QList<QByteArray>{hex("00 10 00 01 01 EF")}
                                    << QByteArray("N") << QList<Region>{};
    QTest::newRow("no checksum byte") << SimProduct::Handheld << QList<QByteArray>{hex("00 10 00 01 00")}
                                      << QByteArray("N") << QList<Region>{};
    QTest::newRow("unknown code") << SimProduct::Handheld << QList<QByteArray>{hex("00 10 00 03 01 EC")}
                                  << QByteArray("U") << QList<Region>{};
    QTest::newRow("row longer than the buffer")
        << SimProduct::Handheld << QList<QByteArray>{wire::writeCommand(0x1000, QByteArray(191, '\x00'))}
        << QByteArray("U") << QList<Region>{};
    QTest::newRow("write into the bootloader")
        << SimProduct::Handheld << QList<QByteArray>{wire::writeCommand(0xFE40, QByteArray(64, '\x00'))}
        << QByteArray("P") << QList<Region>{};
    QTest::newRow("write reaching into the bootloader")
        << SimProduct::RuveViroder << QList<QByteArray>{wire::writeCommand(0x3E3C, QByteArray(8, '\x00'))}
        << QByteArray("P") << QList<Region>{};
    QTest::newRow("erase of a bootloader page")
        << SimProduct::RuveViroder
        << QList<QByteArray>{wire::eraseCommand(0x3E40), wire::eraseCommand(0x3FFF)} << QByteArray("PP")
        << QList<Region>{};
    QTest::newRow("motor bootloader page")
        << SimProduct::Motor << QList<QByteArray>{wire::eraseCommand(0x3800)} << QByteArray("P")
        << QList<Region>{};
    QTest::newRow("past the end of flash")
        << SimProduct::Pellix
        << QList<QByteArray>{wire::writeCommand(0x2000, QByteArray(8, '\x00')), wire::eraseCommand(0x20000)}
        << QByteArray("PP") << QList<Region>{};
    QTest::newRow("write without erase")
        << SimProduct::Handheld << QList<QByteArray>{wire::writeCommand(0x1000, QByteArray(64, '\xA5'))}
        << QByteArray("V") << QList<Region>{{0x1000, QByteArray(64, '\x00')}};
    QTest::newRow("write that only clears bits")
        << SimProduct::Handheld << QList<QByteArray>{wire::writeCommand(0x1000, QByteArray(64, '\x42'))}
        << QByteArray("K") << QList<Region>{{0x1000, QByteArray(64, '\x42')}};
    QTest::newRow("commands go on after an error")
        << SimProduct::Pellix
        << QList<QByteArray>{hex("00 10 00 01 01 EF"), wire::eraseCommand(0x1000),
                             wire::writeCommand(0x1000, hex("0011223344556677"))}
        << QByteArray("NKK") << QList<Region>{{0x1000, hex("0011223344556677") + QByteArray(56, '\xFF')}};
}

void TestSimulatedDevice::commands() {
    QFETCH(SimProduct, product);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QByteArray, replies);
    QFETCH(QList<Region>, changed);

    const QByteArray before = patternedFlash(product);
    Session s;
    QVERIFY(s.start(optionsFor(product), before));
    QVERIFY(s.enterBootloader());
    QSignalSpy handled(s.device.get(), &SimulatedDevice::commandHandled);
    QByteArray got;
    for (const auto& command : sent)
        got += s.exchange(command);
    QCOMPARE(got, replies);
    QCOMPARE(handled.size(), sent.size());
    QCOMPARE(s.device->mode(), SimulatedDevice::Mode::Bootloader);

    QByteArray expected = before;
    for (const auto& region : changed)
        expected.replace(static_cast<qsizetype>(region.address), region.bytes.size(), region.bytes);
    const QByteArray flash = s.device->flash();
    QCOMPARE(flash.size(), expected.size());
    for (qsizetype i = 0; i < flash.size(); ++i) {
        if (flash.at(i) != expected.at(i))
            QFAIL(qPrintable(QStringLiteral("flash differs at 0x%1").arg(i, 4, 16, QLatin1Char('0'))));
    }
}

void TestSimulatedDevice::commandsAreRecordedAsSent() {
    Session s;
    QVERIFY(s.start(optionsFor(SimProduct::Pellix)));
    QVERIFY(s.enterBootloader());
    const QList<QByteArray> sent{wire::eraseCommand(0x40), hex("00 10 00 01 01 EF"),
                                 wire::writeCommand(0x40, hex("0102030405060708"))};
    for (const auto& command : sent)
        QVERIFY(!s.exchange(command).isEmpty());
    QCOMPARE(s.device->commands(), sent);
    QCOMPARE(s.device->received(), QByteArray("R") + sent.at(0) + sent.at(1) + sent.at(2));
    QCOMPARE(s.device->bytesSent(), 3);
}

void TestSimulatedDevice::incompleteCommandIsDiscarded() {
    SimOptions options = optionsFor(SimProduct::Handheld);
    options.idleGapMs = 150;
    Session s;
    QVERIFY(s.start(options));
    QVERIFY(s.enterBootloader());
    QSignalSpy discarded(s.device.get(), &SimulatedDevice::commandDiscarded);
    QElapsedTimer clock;
    clock.start();
    s.host->send(hex("00 10 00"));
    QVERIFY(discarded.wait(2000));
    QVERIFY(clock.elapsed() >= 140);
    QCOMPARE(discarded.first().first().toByteArray(), hex("00 10 00"));
    // Had the fragment survived, this erase would be read out of step and fail.
    QCOMPARE(s.exchange(wire::eraseCommand(0x1000)), QByteArray("K"));
    QCOMPARE(s.device->commands().size(), 1);
}

void TestSimulatedDevice::bootRuleBlankVectorRowStaysInBootloader() {
    Session s;
    QVERIFY(s.start(optionsFor(SimProduct::RuveViroder),
                    SimulatedDevice::bootloaderOnlyFlash(SimProduct::RuveViroder)));
    QCOMPARE(s.device->mode(), SimulatedDevice::Mode::Bootloader);

    // The identify query means nothing to the bootloader: it starts a command that
    // never completes and is thrown away.
    QSignalSpy discarded(s.device.get(), &SimulatedDevice::commandDiscarded);
    s.host->send("H");
    QVERIFY(discarded.wait(2000));
    QVERIFY(s.host->data().isEmpty());
    QCOMPARE(s.exchange(QByteArray(1, wire::BootloaderPoll)), hex("1D 82 05 4B"));

    // A reset keeps it there, and the entry of a single write brings the application.
    s.device->reset();
    QCOMPARE(s.device->mode(), SimulatedDevice::Mode::Bootloader);
    QByteArray shipped = SimulatedDevice::initialFlash(SimProduct::RuveViroder);
    QVERIFY(s.device->setFlash(shipped));
    QSignalSpy started(s.device.get(), &SimulatedDevice::started);
    s.device->reset();
    QCOMPARE(s.device->mode(), SimulatedDevice::Mode::Application);
    QCOMPARE(started.size(), 1);
}

void TestSimulatedDevice::updateResetsIntoNewFirmware() {
    SimOptions options = optionsFor(SimProduct::RuveViroder);
    options.newVersion = QStringLiteral("1.2.4");
    Session s;
    QVERIFY(s.start(options, patternedFlash(SimProduct::RuveViroder)));
    s.host->send("H");
    QVERIFY(s.host->waitForBytes(5));
    QCOMPARE(s.host->take(), QByteArray("!2104"));
    QVERIFY(s.enterBootloader());
    QCOMPARE(s.exchange(QByteArray(1, wire::BootloaderPoll)), hex("1D 82 05 4B"));

    QSignalSpy started(s.device.get(), &SimulatedDevice::started);
    QSignalSpy modes(s.device.get(), &SimulatedDevice::modeChanged);
    // The run of the worked examples: vector page erased and its row written blank
    // (no entry, so no reset), row 0 with the GOTO, then the vector row's entry.
    const QList<QByteArray> run{hex("00 3E 38 01 01 88"), hex("00 3E 38 02 09 FF FF FF FF FF FF FF FF 87"),
                                hex("00 00 00 01 01 FE"), hex("00 00 00 02 09 20 EF 1F F0 9A BC DE F0 B3"),
                                hex("00 3E 38 01 01 88")};
    for (const auto& command : run)
        QCOMPARE(s.exchange(command), QByteArray("K"));
    QCOMPARE(s.device->mode(), SimulatedDevice::Mode::Bootloader);
    QVERIFY(modes.isEmpty());

    QSignalSpy writes(s.device.get(), &SimulatedDevice::wroteToHost);
    s.host->send(hex("00 3E 38 02 09 FF FF FF FF 12 34 56 78 6F"));
    QVERIFY(s.host->waitForBytes(1));
    // The acknowledgement comes alone; the start-up text follows after the restart,
    // in one write of its own.
    QCOMPARE(s.host->chunks().first(), QByteArray("K"));
    QVERIFY(started.wait(2000));
    QTRY_VERIFY(s.host->data().endsWith("v1.2.4"));
    QCOMPARE(writes.size(), 2);
    const QByteArray text = writes.at(1).at(0).toByteArray();
    QCOMPARE(s.host->data(), "K" + text);
    QCOMPARE(text.count('v'), 1);
    QVERIFY(text.contains("\r\n"));
    QVERIFY(!text.contains('K'));
    QCOMPARE(s.device->mode(), SimulatedDevice::Mode::Application);
    s.host->take();

    s.host->send("H");
    QVERIFY(s.host->waitForBytes(5));
    QCOMPARE(s.host->take(), QByteArray("!2124"));

    const QByteArray flash = s.device->flash();
    QCOMPARE(flash.mid(0, 8), hex("20EF1FF09ABCDEF0"));
    QCOMPARE(flash.mid(0x3E38, 8), hex("FFFFFFFF12345678"));
    QCOMPARE(flash.mid(0x3E40), SimulatedDevice::initialFlash(SimProduct::RuveViroder).mid(0x3E40));
}

void TestSimulatedDevice::bytesPassUnchangedBothWays() {
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    // Bytes a cooked terminal would eat or translate, first and on their own.
    const QByteArray touchy = hex("0D 0A 11 13 7F 03 04 1A 1C 00 FF 0D");

    // A bootloader that ignores everything, so that only the bytes under test travel.
    SimOptions options = optionsFor(SimProduct::Handheld);
    options.faults.append(*parseFault(QStringLiteral("silent")));
    Session s;
    QVERIFY(s.start(options, SimulatedDevice::bootloaderOnlyFlash(SimProduct::Handheld)));
    s.device->sendBytes(touchy);
    s.device->sendBytes(all);
    QVERIFY(s.host->waitForBytes(touchy.size() + all.size()));
    QCOMPARE(s.host->data(), touchy + all);
    QCOMPARE(s.device->bytesSent(), touchy.size() + all.size());

    s.host->send(touchy);
    s.host->send(all);
    QTRY_COMPARE(s.device->bytesReceived(), touchy.size() + all.size());
    QCOMPARE(s.device->received(), touchy + all);
    s.host->close();

    // A host that sets nothing up relies on the terminal's own settings being raw.
    const int fd = ::open(s.device->portName().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    QCOMPARE(::write(fd, all.constData(), static_cast<size_t>(all.size())), all.size());
    QTRY_COMPARE(s.device->received(), touchy + all + all);
    s.device->sendBytes(touchy + all);
    QByteArray back;
    QTRY_VERIFY([&] {
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            back.append(buffer, static_cast<qsizetype>(n));
        return back.size() >= touchy.size() + all.size();
    }());
    QCOMPARE(back, touchy + all);
}

void TestSimulatedDevice::hostClosesAndReopensPort() {
    Session s;
    QVERIFY(s.start(optionsFor(SimProduct::Pellix)));
    s.host->send("H");
    QVERIFY(s.host->waitForBytes(5));
    s.host->close();
    // Discovery closes the port and a programming run opens it again.
    QVERIFY(s.host->open(s.device->portName()));
    s.host->take();
    s.host->send("H");
    QVERIFY(s.host->waitForBytes(5));
    QCOMPARE(s.host->take(), QByteArray("!3104"));
    QVERIFY(s.device->isOpen());
}

void TestSimulatedDevice::disconnectTerminal() {
    SimOptions options = optionsFor(SimProduct::Handheld);
    options.pace = true;
    Session s;
    QVERIFY(s.start(options));
    const QString path = s.device->portName();
    QSignalSpy disconnected(s.device.get(), &SimulatedDevice::disconnected);
    QSignalSpy portErrors(&s.host->port(), &QSerialPort::errorOccurred);
    s.device->disconnectTerminal();
    QCOMPARE(disconnected.size(), 1);
    QVERIFY(!s.device->isOpen());
    QVERIFY(s.device->portName().isEmpty());
    QTRY_VERIFY(!QFileInfo::exists(path) || !portErrors.isEmpty());
    // Nothing may be sent into a closed terminal, paced or not.
    s.device->sendBytes("x");
    QCOMPARE(s.device->bytesSent(), 0);

    // Plugging in again: a new terminal and a device that has powered up afresh.
    QVERIFY(s.device->open());
    HostPort again;
    QVERIFY(again.open(s.device->portName()));
    again.send("H");
    QVERIFY(again.waitForBytes(5));
    QCOMPARE(again.data(), QByteArray("!1104"));
}

void TestSimulatedDevice::flashFiles() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimulatedDevice device(optionsFor(SimProduct::Pellix));
    QByteArray image = patternedFlash(SimProduct::Pellix);
    image[100] = '\x01';
    QVERIFY(device.setFlash(image));
    const QString path = dir.filePath(QStringLiteral("flash.bin"));
    QVERIFY(device.dumpFlash(path));

    SimulatedDevice other(optionsFor(SimProduct::Pellix));
    QVERIFY(other.loadFlash(path));
    QCOMPARE(other.flash(), image);

    // A short image leaves the rest erased; one larger than the flash is refused.
    QVERIFY(other.setFlash(QByteArray(16, '\x00')));
    QCOMPARE(other.flash(), QByteArray(16, '\x00') + QByteArray(8192 - 16, '\xFF'));
    QFile big(dir.filePath(QStringLiteral("big.bin")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(8193, '\x00'));
    big.close();
    QString error;
    QVERIFY(!other.loadFlash(big.fileName(), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!other.loadFlash(dir.filePath(QStringLiteral("missing.bin")), &error));
    QVERIFY(!device.dumpFlash(dir.filePath(QStringLiteral("no/such/dir/flash.bin")), &error));
}

void TestSimulatedDevice::pacedExchangesTakeWireTime() {
    SimOptions options = optionsFor(SimProduct::Handheld);
    options.pace = true;
    Session s;
    QVERIFY(s.start(options, patternedFlash(SimProduct::Handheld)));
    QVERIFY(s.enterBootloader());

    // 70 bytes out and "K" back: 71 bytes of 10 bits at 38400 bit/s, 18.5 ms.
    constexpr int Rows = 12;
    const double exchangeMs = 71 * 10 * 1000.0 / 38400;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < Rows; ++i) {
        const std::int64_t address = 0x2000 + i * 64;
        QCOMPARE(s.exchange(wire::eraseCommand(address)), QByteArray("K"));
        QElapsedTimer clock;
        clock.start();
        s.host->send(wire::writeCommand(address, QByteArray(64, static_cast<char>(i))));
        QVERIFY(s.host->waitForBytes(1));
        QVERIFY2(clock.nsecsElapsed() >= exchangeMs * 1e6,
                 qPrintable(
                     QStringLiteral("write %1 answered after %2 ms").arg(i).arg(clock.nsecsElapsed() / 1e6)));
        QCOMPARE(s.host->take(), QByteArray("K"));
    }
    // Erases add 7 bytes each way; allow a lot for a loaded machine above that.
    const double expectedMs = Rows * (exchangeMs + 7 * 10 * 1000.0 / 38400);
    QVERIFY(total.elapsed() >= expectedMs);
    QVERIFY2(total.elapsed() < expectedMs * 4 + 2000, qPrintable(QString::number(total.elapsed())));
    QCOMPARE(s.device->flash().mid(0x2000 + 64, 64), QByteArray(64, '\x01'));
}

void TestSimulatedDevice::pacedMessagesArriveWhole() {
    SimOptions options = optionsFor(SimProduct::Handheld);
    options.pace = true;
    Session s;
    QVERIFY(s.start(options));
    QSignalSpy writes(s.device.get(), &SimulatedDevice::wroteToHost);
    QElapsedTimer clock;
    clock.start();
    const QByteArray text(80, 'x');
    s.device->sendBytes(text);
    QVERIFY(s.host->waitForBytes(text.size()));
    QVERIFY(clock.nsecsElapsed() >= 80 * 10 * 1e9 / 38400);
    QCOMPARE(s.host->take(), text);
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes.takeFirst().at(0).toByteArray(), text);

    s.host->send("H");
    QVERIFY(s.host->waitForBytes(5));
    QCOMPARE(s.host->data(), QByteArray("!1104"));
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes.takeFirst().at(0).toByteArray(), QByteArray("!1104"));
}

// With a long latency timer only a full buffer cuts the bytes: 62 at a time, and
// the rest once the timer, restarted by the last full packet, expires.
void TestSimulatedDevice::adapterSendsFullPacketsAndTheRestOnItsTimer() {
    SimOptions options = optionsFor(SimProduct::Handheld);
    options.adapterLatencyMs = 255;
    Session s;
    QVERIFY(s.start(options));
    // The timer runs freely, so an expiry may fall anywhere; a packet that has just
    // reached the host restarted it, which leaves a whole period for the bytes below.
    s.device->sendBytes("x");
    QVERIFY(s.host->waitForBytes(1));
    QCOMPARE(s.host->take(), QByteArray("x"));
    QByteArray text;
    for (int i = 0; i < 130; ++i)
        text += static_cast<char>('a' + i % 26);
    QSignalSpy packets(s.device.get(), &SimulatedDevice::wroteToHost);
    QElapsedTimer clock;
    clock.start();
    s.device->sendBytes(text);
    QVERIFY(s.host->waitForBytes(text.size(), 10000));
    QCOMPARE(s.host->data(), text);
    // The host's reads may join packets or, as the terminal passes them on, part
    // them; the adapter itself sends two full packets and then the rest.
    QList<qsizetype> sizes;
    for (const auto& packet : packets)
        sizes.append(packet.at(0).toByteArray().size());
    QCOMPARE(sizes, (QList<qsizetype>{62, 62, 6}));
    // 124 bytes on the wire, then one whole period of the timer.
    QVERIFY2(clock.elapsed() >= 124 * 10 * 1000 / 38400 + 255, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(s.device->bytesSent(), 1 + text.size());
}

void TestSimulatedDevice::startupText_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("escapes") << QStringLiteral("\\r\\nOrvane \\x7e\\\\ v1.2.4")
                             << QByteArray("\r\nOrvane ~\\ v1.2.4");
    QTest::newRow("label alone") << QStringLiteral("v1.2.4") << QByteArray("v1.2.4");
    QTest::newRow("another label at the end") << QStringLiteral("v1.2.5") << QByteArray();
    QTest::newRow("label not at the end") << QStringLiteral("v1.2.4\\r\\n") << QByteArray();
    QTest::newRow("short hex escape") << QStringLiteral("\\x4 v1.2.4") << QByteArray();
    QTest::newRow("unknown escape") << QStringLiteral("\\t v1.2.4") << QByteArray();
}

void TestSimulatedDevice::startupText() {
    QFETCH(QString, given);
    QFETCH(QByteArray, bytes);
    QString error;
    const auto parsed = startuptext::parse(given, QStringLiteral("1.2.4"), &error);
    QCOMPARE(parsed.value_or(QByteArray()), bytes);
    QCOMPARE(error.isEmpty(), !bytes.isEmpty());

    // The device prints it after an update, as given.
    if (bytes.isEmpty())
        return;
    SimOptions options = optionsFor(SimProduct::Pellix);
    options.startupText = bytes;
    Session s;
    QVERIFY(s.start(options));
    s.device->reset();
    QVERIFY(s.host->waitForBytes(bytes.size()));
    QCOMPARE(s.host->data(), bytes);
}

QTEST_GUILESS_MAIN(TestSimulatedDevice)
#include "tst_simulateddevice.moc"
