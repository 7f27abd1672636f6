#include "engine/firmware/hexbytereader.h"
#include "engine/session/updatestate.h"

#include "support/hexfixture.h"
#include "watchedsource.h"

#include <QTest>

#include <limits>

class TestHexByteReader : public QObject {
    Q_OBJECT

private slots:
    void readsImage_data();
    void readsImage();
    void storeReplaced_data();
    void storeReplaced();
    void oddState_data();
    void oddState();
    void pairValue_data();
    void pairValue();
};

using Bytes = QList<int>;

namespace {

const QString FourRowA = QStringLiteral(":0400000001020304F2");
const QString FourRowB = QStringLiteral(":020004000506EF");
const QString FourRowC = QStringLiteral(":020000040030CA");
const QString Eof = QStringLiteral(":00000001FF");

// Calls the reader until it has returned `count` bytes.
Bytes readBytes(UpdateState& s, const LineSource& lines, int count) {
    Bytes bytes;
    for (int i = 0; i < count; ++i)
        bytes << static_cast<int>(HexByteReader::GetNextByte(s, lines));
    return bytes;
}

} // namespace

void TestHexByteReader::readsImage_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<Bytes>("image");
    QTest::addColumn<Bytes>("entry");
    QTest::addColumn<qint64>("lineAtEnd");

    QTest::newRow("four-row example") << QStringList{FourRowA, FourRowB, FourRowC, Eof}
                                      << Bytes{1, 2, 3, 4, 5, 6} << Bytes{1, 2, 3, 4} << qint64(2);
    QTest::newRow("data record then end-of-file record")
        << QStringList{FourRowA, Eof, QStringLiteral(":PIC18F4321"), QStringLiteral(":v1")}
        << Bytes{1, 2, 3, 4} << Bytes{1, 2, 3, 4} << qint64(1);
    // The length test comes after the read, so an empty record yields its checksum.
    QTest::newRow("record with no data bytes yields its checksum")
        << QStringList{FourRowA, QStringLiteral(":00001000F0"), Eof} << Bytes{1, 2, 3, 4, 0xF0}
        << Bytes{1, 2, 3, 4} << qint64(2);
    // Row 0 is data whatever its type; its fourth entry pair lies past the row's end.
    QTest::newRow("first row an 04 record")
        << QStringList{QStringLiteral(":020000040000FA"), FourRowA, Eof} << Bytes{0x00, 0x00, 1, 2, 3, 4}
        << Bytes{0x00, 0x00, 0xFA, 0} << qint64(2);
    QTest::newRow("type 02 row in between adds its payload")
        << QStringList{QStringLiteral(":040000001122334452"), QStringLiteral(":020000021000EC"),
                       QStringLiteral(":0200040055663F"), Eof}
        << Bytes{0x11, 0x22, 0x33, 0x44, 0x10, 0x00, 0x55, 0x66} << Bytes{0x11, 0x22, 0x33, 0x44}
        << qint64(3);
    QTest::newRow("wrong checksum changes nothing")
        << QStringList{QStringLiteral(":0400000001020304FF"), QStringLiteral(":02000400050600"), FourRowC,
                       Eof}
        << Bytes{1, 2, 3, 4, 5, 6} << Bytes{1, 2, 3, 4} << qint64(2);
    QTest::newRow("lower-case digits")
        << QStringList{QStringLiteral(":04000000abcdef0110"), Eof} << Bytes{0xAB, 0xCD, 0xEF, 0x01}
        << Bytes{0xAB, 0xCD, 0xEF, 0x01} << qint64(1);
    QTest::newRow("non-hex pairs give their leading digits")
        << QStringList{QStringLiteral(":04000000G12X0304F2"), Eof} << Bytes{0, 2, 3, 4} << Bytes{0, 2, 3, 4}
        << qint64(1);
    QTest::newRow("empty row inside is read as one byte 0")
        << QStringList{FourRowA, QString(), Eof} << Bytes{1, 2, 3, 4, 0} << Bytes{1, 2, 3, 4} << qint64(2);
    // ":0000001" has a lone "1" at the type position: the reader takes it as type 1.
    QTest::newRow("type pair cut short by the row's end")
        << QStringList{FourRowA, QStringLiteral(":0000001"), FourRowB} << Bytes{1, 2, 3, 4}
        << Bytes{1, 2, 3, 4} << qint64(1);
    QTest::newRow("rows run out before an end record")
        << QStringList{FourRowA, FourRowB} << Bytes{1, 2, 3, 4, 5, 6} << Bytes{1, 2, 3, 4} << qint64(2);
    QTest::newRow("single row") << QStringList{FourRowA} << Bytes{1, 2, 3, 4} << Bytes{1, 2, 3, 4}
                                << qint64(1);
    QTest::newRow("empty store") << QStringList{} << Bytes{} << Bytes{0, 0, 0, 0} << qint64(0);

    const QByteArray image = HexFixture::pattern(100);
    Bytes expected;
    for (const char byte : image)
        expected << static_cast<unsigned char>(byte);
    QTest::newRow("generated file of seven records") << HexFixture::file(image, QStringLiteral("PIC18F4321"))
                                                     << expected << expected.mid(0, 4) << qint64(7);
}

void TestHexByteReader::readsImage() {
    QFETCH(QStringList, rows);
    QFETCH(Bytes, image);
    QFETCH(Bytes, entry);
    QFETCH(qint64, lineAtEnd);

    UpdateState s;
    const WatchedSource lines(rows);
    for (int i = 0; i < image.size(); ++i) {
        QCOMPARE(HexByteReader::GetNextByte(s, lines), image.at(i));
        // The end is known in the same call that returns the last byte.
        QCOMPARE(s.EndOfHexFile, i == image.size() - 1);
    }
    if (image.isEmpty()) {
        QCOMPARE(HexByteReader::GetNextByte(s, lines), HexByteReader::EndByte);
        QVERIFY(s.EndOfHexFile);
    }
    QCOMPARE(s.LinePTR, lineAtEnd);

    QCOMPARE(readBytes(s, lines, 50), Bytes(50, 255));
    QCOMPARE(s.LinePTR, lineAtEnd);
    QVERIFY(s.EndOfHexFile);
    QCOMPARE((Bytes{int(s.PacketSuffix1), int(s.PacketSuffix2), int(s.PacketSuffix3), int(s.PacketSuffix4)}),
             entry);
    QCOMPARE(lines.outOfRangeReads(), 0);
}

void TestHexByteReader::storeReplaced_data() {
    QTest::addColumn<int>("readFirst");
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<Bytes>("then");

    const QStringList fourRows{FourRowA, FourRowB, FourRowC, Eof};
    // Loading before any read leaves the reader fresh: it starts on the new rows.
    QTest::newRow("before any read") << 0 << QStringList{FourRowB, Eof} << Bytes{5, 6, 255};
    // One pass per process: a file loaded after the image ended is never read.
    QTest::newRow("after the end") << 6 << fourRows << Bytes{255, 255};
    // A shorter store under a reader that has moved past its rows ends the image.
    QTest::newRow("shorter store while reading") << 5 << QStringList{FourRowA} << Bytes{255, 255};
    QTest::newRow("emptied while reading") << 2 << QStringList{} << Bytes{255, 255};
}

void TestHexByteReader::storeReplaced() {
    QFETCH(int, readFirst);
    QFETCH(QStringList, second);
    QFETCH(Bytes, then);

    UpdateState s;
    WatchedSource lines({FourRowA, FourRowB, FourRowC, Eof});
    readBytes(s, lines, readFirst);
    lines.setRows(second);
    QCOMPARE(readBytes(s, lines, static_cast<int>(then.size())), then);
    QVERIFY(s.EndOfHexFile);
    QCOMPARE(lines.outOfRangeReads(), 0);
}

void TestHexByteReader::oddState_data() {
    QTest::addColumn<qint64>("linePtr");
    QTest::addColumn<qint64>("addressPtr");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<bool>("ended");

    QTest::newRow("negative row") << qint64(-1) << qint64(10) << qint64(255) << true;
    QTest::newRow("row far past the store")
        << std::numeric_limits<qint64>::max() << qint64(10) << qint64(255) << true;
    // Position past the row: nothing there, so the row is finished and row 1 (an 01 record) ends the image.
    QTest::newRow("position far past the row")
        << qint64(0) << std::numeric_limits<qint64>::max() << qint64(0) << true;
    QTest::newRow("negative position on a later row") << qint64(1) << qint64(-7) << qint64(0) << false;
}

void TestHexByteReader::oddState() {
    QFETCH(qint64, linePtr);
    QFETCH(qint64, addressPtr);
    QFETCH(qint64, expected);
    QFETCH(bool, ended);

    UpdateState s;
    s.LinePTR = linePtr;
    s.AddressPTR = addressPtr;
    const WatchedSource lines({FourRowA, Eof, FourRowB});
    QCOMPARE(HexByteReader::GetNextByte(s, lines), expected);
    QCOMPARE(s.EndOfHexFile, ended);
    QCOMPARE(lines.outOfRangeReads(), 0);
}

void TestHexByteReader::pairValue_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("value");

    QTest::newRow("two digits") << QStringLiteral(":3F") << qint64(2) << qint64(0x3F);
    QTest::newRow("lower case") << QStringLiteral(":ff") << qint64(2) << qint64(0xFF);
    QTest::newRow("digit then letter") << QStringLiteral(":7x") << qint64(2) << qint64(7);
    QTest::newRow("letter then digit") << QStringLiteral(":x7") << qint64(2) << qint64(0);
    QTest::newRow("cut short by the end") << QStringLiteral(":7") << qint64(2) << qint64(7);
    QTest::newRow("past the end") << QStringLiteral(":7") << qint64(3) << qint64(0);
    QTest::newRow("empty row") << QString() << qint64(1) << qint64(0);
    QTest::newRow("position 0 starts before the row") << QStringLiteral("A0") << qint64(0) << qint64(0);
    QTest::newRow("negative position") << QStringLiteral("12") << qint64(-5) << qint64(0);
    QTest::newRow("space") << QStringLiteral(": 1") << qint64(2) << qint64(0);
    QTest::newRow("Latin-1 letter") << QString(QChar(0xC4)) + QStringLiteral("1") << qint64(1) << qint64(0);
}

void TestHexByteReader::pairValue() {
    QFETCH(QString, row);
    QFETCH(qint64, position);
    QFETCH(qint64, value);
    QCOMPARE(HexByteReader::pairValue(row, position), value);
}

QTEST_GUILESS_MAIN(TestHexByteReader)
#include "tst_hexbytereader.moc"
