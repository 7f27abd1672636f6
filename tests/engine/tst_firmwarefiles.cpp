#include "engine/firmware/hexbytereader.h"
#include "engine/firmware/hexfileloader.h"
#include "engine/firmware/heximagecheck.h"
#include "engine/firmware/producttable.h"
#include "engine/firmware/stringlistsource.h"
#include "engine/session/updatestate.h"

#include "support/hexfixture.h"

#include <QTest>

// The fixture files and the shipped examples, from disk to the bytes the reader delivers.
class TestFirmwareFiles : public QObject {
    Q_OBJECT

private slots:
    void readsFile_data();
    void readsFile();
    void rejectsFile_data();
    void rejectsFile();
};

void TestFirmwareFiles::readsFile_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("processor");
    QTest::addColumn<qint64>("imageBytes");

    QTest::newRow("Handheld example") << QFINDTESTDATA("../../examples/handheld-1.2.4.hex")
                                      << QStringLiteral("PIC18F46K20") << qint64(6 * 1024 + 40);
    QTest::newRow("RuveViroder example") << QFINDTESTDATA("../../examples/ruveviroder-1.2.4.hex")
                                         << QStringLiteral("PIC18F4431") << qint64(5 * 1024);
    QTest::newRow("Pellix example") << QFINDTESTDATA("../../examples/pellix-1.2.4.hex")
                                    << QStringLiteral("PIC18F4321") << qint64(3000);
    QTest::newRow("Motor Controller example") << QFINDTESTDATA("../../examples/motor-1.2.4.hex")
                                              << QStringLiteral("PIC18F24J11") << qint64(4 * 1024 + 8);
    QTest::newRow("largest Handheld image") << QFINDTESTDATA("../data/firmware/handheld-max.hex")
                                            << QStringLiteral("PIC18F46K20") << qint64(0xFD80);
    QTest::newRow("largest RuveViroder image") << QFINDTESTDATA("../data/firmware/ruveviroder-max.hex")
                                               << QStringLiteral("PIC18F4431") << qint64(0x3E00);
    QTest::newRow("largest Pellix image")
        << QFINDTESTDATA("../data/firmware/pellix-max.hex") << QStringLiteral("PIC18F4321") << qint64(0x1E00);
    QTest::newRow("largest Motor Controller image")
        << QFINDTESTDATA("../data/firmware/motor-max.hex") << QStringLiteral("PIC18F24J11") << qint64(0x3400);
    QTest::newRow("small Pellix file, LF, lower case")
        << QFINDTESTDATA("../data/firmware/pellix-small.hex") << QStringLiteral("PIC18F4321") << qint64(26);
    QTest::newRow("small Handheld file, CR LF, 04 end")
        << QFINDTESTDATA("../data/firmware/handheld-small.hex") << QStringLiteral("PIC18F46K20")
        << qint64(16);
}

void TestFirmwareFiles::readsFile() {
    QFETCH(QString, path);
    QFETCH(QString, processor);
    QFETCH(qint64, imageBytes);

    const HexFileLoader::Result loaded = HexFileLoader::load(path);
    QVERIFY2(loaded.ok, qPrintable(path + QStringLiteral(": ") + loaded.error));
    const StringListSource lines(loaded.lines);
    QVERIFY(!HexImageCheck::checkLineCount(lines));
    QCOMPARE(loaded.lines.at(loaded.lines.size() - 2).mid(1), processor);
    const Product* product = ProductTable::find(processor);
    QVERIFY(product);
    const std::optional<HexProblem> problem = HexImageCheck::check(lines, *product);
    QVERIFY2(!problem, problem ? qPrintable(HexImageCheck::message(*problem)) : "");

    QByteArray expected;
    QList<bool> filled;
    HexFixture::decode(loaded.lines, imageBytes + 1, expected, filled);
    QVERIFY(!filled.mid(0, imageBytes).contains(false));
    QVERIFY(!filled.at(imageBytes));

    UpdateState s;
    QByteArray image;
    while (!s.EndOfHexFile && image.size() <= imageBytes)
        image.append(char(HexByteReader::GetNextByte(s, lines)));
    QCOMPARE(image.size(), imageBytes);
    QVERIFY(image == expected.left(imageBytes));
    QCOMPARE(s.PacketSuffix2, 0xEF); // every sample starts with a GOTO
}

void TestFirmwareFiles::rejectsFile_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");

    QTest::newRow("bad checksum")
        << QFINDTESTDATA("../data/firmware/pellix-bad-checksum.hex")
        << "This firmware file cannot be used: line 2: the record's checksum is wrong.";
    QTest::newRow("Handheld file for a Pellix") << QFINDTESTDATA("../data/firmware/handheld-max.hex")
                                                << "This firmware file cannot be used: line 481: the image "
                                                   "is larger than the 7680 bytes that fit in a "
                                                   "PIC18F4321.";
}

void TestFirmwareFiles::rejectsFile() {
    QFETCH(QString, path);
    QFETCH(QString, message);

    const HexFileLoader::Result loaded = HexFileLoader::load(path);
    QVERIFY(loaded.ok);
    const std::optional<HexProblem> problem = HexImageCheck::check(
        StringListSource(loaded.lines), *ProductTable::find(QStringLiteral("PIC18F4321")));
    QVERIFY(problem);
    QCOMPARE(HexImageCheck::message(*problem), message);
}

QTEST_GUILESS_MAIN(TestFirmwareFiles)
#include "tst_firmwarefiles.moc"
