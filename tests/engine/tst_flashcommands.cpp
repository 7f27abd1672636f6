#include "fakebytesource.h"
#include "engine/firmware/producttable.h"
#include "engine/programming/flashcommands.h"

#include <QtTest>

namespace {

const QByteArray SampleImage = QByteArray::fromHex("123456789ABCDEF0");

UpdateState rowState(std::int64_t rowBytes) {
    UpdateState s;
    s.RowSizeB = rowBytes;
    s.Goto0 = 0x20;
    s.Goto2 = 0x1F;
    s.Goto3 = 0xF0;
    return s;
}

QByteArray patternImage(qsizetype size) {
    QByteArray image(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        image[i] = static_cast<char>(i * 29 + 7);
    return image;
}

int byteSum(const QByteArray& bytes) {
    int sum = 0;
    for (const char byte : bytes)
        sum += static_cast<quint8>(byte);
    return sum;
}

} // namespace

class TestFlashCommands : public QObject {
    Q_OBJECT

private slots:
    void erasePage_data();
    void erasePage();
    void writeRow_data();
    void writeRow();
    void writeRowFrame_data();
    void writeRowFrame();
    void rowAtZeroJumpsToBootloader_data();
    void rowAtZeroJumpsToBootloader();
    void rowSizeOutsideBuffer_data();
    void rowSizeOutsideBuffer();
    void rowFromImageNeedsByteSource();
};

void TestFlashCommands::erasePage_data() {
    QTest::addColumn<qint64>("address");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("page at 0x001000") << qint64(0x001000) << QByteArray::fromHex("0010000101EE");
    QTest::newRow("header summing to 256 gives checksum 0")
        << qint64(0x0000FE) << QByteArray::fromHex("0000FE010100");
    QTest::newRow("vector page") << qint64(0x3E38) << QByteArray::fromHex("003E38010188");
    QTest::newRow("address 0") << qint64(0) << QByteArray::fromHex("0000000101FE");
    QTest::newRow("all 24 address bits") << qint64(0xABCDEF) << QByteArray::fromHex("ABCDEF010197");
    QTest::newRow("bits above 23 are not sent") << qint64(0x7F001000) << QByteArray::fromHex("0010000101EE");
}

void TestFlashCommands::erasePage() {
    QFETCH(qint64, address);
    QFETCH(QByteArray, expected);

    QCOMPARE(FlashCommands::ErasePage(address).toHex(' '), expected.toHex(' '));
}

void TestFlashCommands::writeRow_data() {
    QTest::addColumn<qint64>("rowBytes");
    QTest::addColumn<qint64>("address");
    QTest::addColumn<bool>("addSuffix");
    QTest::addColumn<bool>("blankRow");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("readBefore");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("row from the image")
        << qint64(8) << qint64(0x40) << false << false << QByteArray::fromHex("0102030405060708") << 0
        << QByteArray::fromHex("0000400209010203040506070891");
    QTest::newRow("row at 0 starts with the GOTO")
        << qint64(8) << qint64(0) << false << false << SampleImage << 0
        << QByteArray::fromHex("000000020920EF1FF09ABCDEF0B3");
    QTest::newRow("blank row at 0 still starts with the GOTO")
        << qint64(8) << qint64(0) << false << true << SampleImage << 0
        << QByteArray::fromHex("000000020920EF1FF0FFFFFFFFDB");
    QTest::newRow("blank vector row") << qint64(8) << qint64(0x3E38) << false << true << SampleImage << 0
                                      << QByteArray::fromHex("003E380209FFFFFFFFFFFFFFFF87");
    QTest::newRow("final vector row after the image ended")
        << qint64(8) << qint64(0x3E38) << true << false << QByteArray::fromHex("12345678") << 4
        << QByteArray::fromHex("003E380209FFFFFFFF123456786F");
    QTest::newRow("entry bytes captured by this row's own reads")
        << qint64(8) << qint64(0x3E38) << true << false << SampleImage << 0
        << QByteArray::fromHex("003E380209123456781234567857");
    QTest::newRow("entry bytes overwrite the GOTO in a four-byte row")
        << qint64(4) << qint64(0) << true << false << SampleImage << 0
        << QByteArray::fromHex("000000020512345678E5");
    QTest::newRow("bits above 23 are not sent")
        << qint64(8) << qint64(0x1000040) << false << false << QByteArray::fromHex("0102030405060708") << 0
        << QByteArray::fromHex("0000400209010203040506070891");
}

void TestFlashCommands::writeRow() {
    QFETCH(qint64, rowBytes);
    QFETCH(qint64, address);
    QFETCH(bool, addSuffix);
    QFETCH(bool, blankRow);
    QFETCH(QByteArray, image);
    QFETCH(int, readBefore);
    QFETCH(QByteArray, expected);

    auto s = rowState(rowBytes);
    FakeByteSource reader(s, image);
    for (int i = 0; i < readBefore; ++i)
        reader();

    const auto command =
        FlashCommands::WriteRow(s, address, addSuffix, blankRow, [&reader] { return reader(); });

    QCOMPARE(command.toHex(' '), expected.toHex(' '));
    QCOMPARE(reader.calls() - readBefore, blankRow ? 0 : int(rowBytes));
}

void TestFlashCommands::writeRowFrame_data() {
    QTest::addColumn<qint64>("rowBytes");

    QTest::newRow("shortest row") << qint64(FlashCommands::MinRowBytes);
    QTest::newRow("8-byte rows") << qint64(8);
    QTest::newRow("64-byte rows") << qint64(64);
    QTest::newRow("full bootloader buffer") << qint64(190);
}

void TestFlashCommands::writeRowFrame() {
    QFETCH(qint64, rowBytes);

    auto s = rowState(rowBytes);
    const auto image = patternImage(rowBytes);
    FakeByteSource reader(s, image);
    const auto command = FlashCommands::WriteRow(s, 0x000140, false, false, [&reader] { return reader(); });

    QCOMPARE(command.size(), rowBytes + 6);
    auto header = QByteArray::fromHex("0001400200");
    header[4] = static_cast<char>(rowBytes + 1);
    QCOMPARE(command.left(5).toHex(' '), header.toHex(' '));
    QCOMPARE(command.mid(5, rowBytes).toHex(' '), image.toHex(' '));
    QCOMPARE(byteSum(command) % 256, 0);
    QCOMPARE(reader.calls(), int(rowBytes));
}

void TestFlashCommands::rowAtZeroJumpsToBootloader_data() {
    QTest::addColumn<QString>("processor");

    for (const auto& product : ProductTable::rows())
        QTest::newRow(qPrintable(product.processor)) << product.processor;
}

void TestFlashCommands::rowAtZeroJumpsToBootloader() {
    QFETCH(QString, processor);

    const auto& product = *ProductTable::find(processor);
    UpdateState s;
    s.RowSizeB = product.RowSizeB;
    s.Goto0 = product.Goto0;
    s.Goto2 = product.Goto2;
    s.Goto3 = product.Goto3;
    const auto image = patternImage(product.RowSizeB);
    FakeByteSource reader(s, image);
    const auto command = FlashCommands::WriteRow(s, 0, false, false, [&reader] { return reader(); });

    const auto data = command.mid(5, product.RowSizeB);
    const auto jump = data.left(4);
    QCOMPARE(static_cast<quint8>(jump.at(1)), quint8(0xEF));
    const auto wordTarget = (static_cast<quint8>(jump.at(3)) & 0x0F) << 16 |
                            static_cast<quint8>(jump.at(2)) << 8 | static_cast<quint8>(jump.at(0));
    QCOMPARE(2 * qint64(wordTarget), product.gotoTarget());
    QCOMPARE(static_cast<quint8>(jump.at(3)) & 0xF0, 0xF0);
    QCOMPARE(data.mid(4).toHex(' '), image.mid(4).toHex(' '));
    QCOMPARE(byteSum(command) % 256, 0);
}

void TestFlashCommands::rowSizeOutsideBuffer_data() {
    QTest::addColumn<qint64>("rowBytes");

    QTest::newRow("no product selected") << qint64(0);
    QTest::newRow("too short for the GOTO") << qint64(FlashCommands::MinRowBytes - 1);
    QTest::newRow("one byte beyond the buffer") << qint64(191);
    QTest::newRow("far beyond the buffer") << qint64(100000);
    QTest::newRow("negative") << qint64(-8);
}

void TestFlashCommands::rowSizeOutsideBuffer() {
    QFETCH(qint64, rowBytes);

    for (const bool blankRow : {false, true}) {
        auto s = rowState(rowBytes);
        FakeByteSource reader(s, patternImage(256));
        const auto command = FlashCommands::WriteRow(s, 0, true, blankRow, [&reader] { return reader(); });
        QVERIFY(command.isEmpty());
        QCOMPARE(reader.calls(), 0);
    }
}

void TestFlashCommands::rowFromImageNeedsByteSource() {
    const auto s = rowState(8);
    QVERIFY(FlashCommands::WriteRow(s, 0x40, false, false, {}).isEmpty());
    QCOMPARE(FlashCommands::WriteRow(s, 0x40, false, true, {}).size(), 14);
}

QTEST_APPLESS_MAIN(TestFlashCommands)
#include "tst_flashcommands.moc"
