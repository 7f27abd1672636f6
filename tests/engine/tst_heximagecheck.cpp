#include "engine/firmware/hexbytereader.h"
#include "engine/firmware/heximagecheck.h"
#include "engine/firmware/producttable.h"
#include "engine/session/updatestate.h"

#include "support/hexfixture.h"
#include "watchedsource.h"

#include <QRandomGenerator>
#include <QTest>

Q_DECLARE_METATYPE(HexProblem::Kind)

class TestHexImageCheck : public QObject {
    Q_OBJECT

private slots:
    void rejects_data();
    void rejects();
    void accepts_data();
    void accepts();
    void messages_data();
    void messages();
    void lineCount_data();
    void lineCount();
    void readerAgreesWithCheck();
};

namespace {

using Kind = HexProblem::Kind;

const QString Pellix = QStringLiteral("PIC18F4321");

QStringList replaced(QStringList rows, qsizetype index, const QString& row) {
    rows[index] = row;
    return rows;
}

QStringList inserted(QStringList rows, qsizetype index, const QString& row) {
    rows.insert(index, row);
    return rows;
}

QStringList removed(QStringList rows, qsizetype index) {
    rows.removeAt(index);
    return rows;
}

// A record whose checksum is off by one.
QString badChecksum(const QString& row) {
    const int checksum = row.right(2).toInt(nullptr, 16);
    return row.chopped(2) +
           QStringLiteral("%1").arg((checksum + 1) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

const Product& product(const QString& processor) {
    const Product* found = ProductTable::find(processor);
    Q_ASSERT(found);
    return *found;
}

QString stem(const Product& product) {
    return product.model.isEmpty() ? product.processor : product.model;
}

// Four 16-byte data records (lines 1-4), the end-of-file record (5), the processor line
// (6) and a version line (7).
QStringList baseFile() {
    return HexFixture::file(HexFixture::pattern(64), Pellix);
}

} // namespace

void TestHexImageCheck::rejects_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("processor");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<qint64>("line");

    const QStringList base = baseFile();
    const QByteArray sixteen = HexFixture::pattern(16, 7);

    QTest::newRow("no lines") << QStringList{} << Pellix << Kind::TooFewLines << qint64(0);
    QTest::newRow("one line") << QStringList{HexFixture::endOfFile()} << Pellix << Kind::TooFewLines
                              << qint64(0);
    QTest::newRow("only an end record and the processor line")
        << QStringList{HexFixture::endOfFile(), QStringLiteral(":PIC18F4321")} << Pellix << Kind::NoEndRecord
        << qint64(1);
    QTest::newRow("bad checksum") << replaced(base, 1, badChecksum(base[1])) << Pellix << Kind::BadChecksum
                                  << qint64(2);
    QTest::newRow("non-hex character")
        << replaced(base, 2, base[2].left(11) + 'G' + base[2].mid(12)) << Pellix << Kind::NotHex << qint64(3);
    QTest::newRow("trailing space") << replaced(base, 1, base[1] + ' ') << Pellix << Kind::NotHex
                                    << qint64(2);
    QTest::newRow("no colon") << replaced(base, 1, base[1].mid(1)) << Pellix << Kind::NoStartCode
                              << qint64(2);
    QTest::newRow("empty line inside the image")
        << inserted(base, 2, QString()) << Pellix << Kind::EmptyLine << qint64(3);
    QTest::newRow("too short for a record")
        << inserted(base, 1, QStringLiteral(":00000")) << Pellix << Kind::TooShort << qint64(2);
    QTest::newRow("byte count too high") << replaced(base, 1, HexFixture::rawRecord(17, 0x10, 0, sixteen))
                                         << Pellix << Kind::ByteCountMismatch << qint64(2);
    QTest::newRow("byte count too low") << replaced(base, 1, HexFixture::rawRecord(15, 0x10, 0, sixteen))
                                        << Pellix << Kind::ByteCountMismatch << qint64(2);
    QTest::newRow("a digit missing") << replaced(base, 1, base[1].left(20) + base[1].mid(21)) << Pellix
                                     << Kind::ByteCountMismatch << qint64(2);
    QTest::newRow("gap in the addresses")
        << replaced(base, 2, HexFixture::data(0x30, sixteen)) << Pellix << Kind::AddressGap << qint64(3);
    QTest::newRow("overlapping addresses")
        << replaced(base, 2, HexFixture::data(0x18, sixteen)) << Pellix << Kind::AddressGap << qint64(3);
    QTest::newRow("records out of order")
        << QStringList{base[1], base[0], base[2], base[3], base[4], base[5], base[6]} << Pellix
        << Kind::AddressGap << qint64(1);
    QTest::newRow("02 record as the first line")
        << inserted(base, 0, HexFixture::record(2, 0, QByteArray(2, '\0'))) << Pellix
        << Kind::ExtendedAddressFirst << qint64(1);
    QTest::newRow("04 record as the first line") << inserted(base, 0, QStringLiteral(":020000040000FA"))
                                                 << Pellix << Kind::ExtendedAddressFirst << qint64(1);
    QTest::newRow("end-of-file record as the first line")
        << inserted(base, 0, HexFixture::endOfFile()) << Pellix << Kind::NotDataRecord << qint64(1);
    QTest::newRow("02 record inside the image")
        << inserted(base, 2, HexFixture::record(2, 0, QByteArray("\x10\x00", 2))) << Pellix
        << Kind::NotDataRecord << qint64(3);
    QTest::newRow("05 record inside the image")
        << inserted(base, 3, HexFixture::record(5, 0, QByteArray(4, '\x01'))) << Pellix << Kind::NotDataRecord
        << qint64(4);
    QTest::newRow("data record without data bytes")
        << inserted(base, 2, HexFixture::data(0x20, {})) << Pellix << Kind::NoDataBytes << qint64(3);
    QTest::newRow("first record shorter than four bytes")
        << HexFixture::file(HexFixture::pattern(30), Pellix, 3) << Pellix << Kind::FirstRecordTooShort
        << qint64(1);
    QTest::newRow("no end record") << removed(base, 4) << Pellix << Kind::NoEndRecord << qint64(5);
    QTest::newRow("end record with a bad checksum")
        << replaced(base, 4, QStringLiteral(":00000001FE")) << Pellix << Kind::BadChecksum << qint64(5);
    // A lone "1" at the type position is an end for the reader, so it must be a sound record.
    QTest::newRow("end found from a broken line")
        << replaced(base, 4, QStringLiteral(":0000001")) << Pellix << Kind::TooShort << qint64(5);
    QTest::newRow("04 end record without two data bytes")
        << replaced(base, 4, HexFixture::record(4, 0, QByteArray(3, '\0'))) << Pellix
        << Kind::ByteCountMismatch << qint64(5);
    QTest::newRow("program data after an 04 end")
        << inserted(inserted(base, 4, QStringLiteral(":020000040000FA")), 5, HexFixture::data(0x40, sixteen))
        << Pellix << Kind::DataAfterEnd << qint64(6);
    QTest::newRow("program data after an 02 record past the end")
        << inserted(inserted(inserted(base, 4, QStringLiteral(":020000040030CA")), 5,
                             HexFixture::record(2, 0, QByteArray("\x01\x00", 2))),
                    6, HexFixture::data(0x0, sixteen))
        << Pellix << Kind::DataAfterEnd << qint64(7);

    for (const Product& p : ProductTable::rows()) {
        const std::int64_t max = p.maxImageBytes();
        QTest::addRow("one byte too many for %s", qPrintable(stem(p)))
            << HexFixture::file(HexFixture::pattern(max + 1), p.processor) << p.processor
            << Kind::ImageTooLarge << qint64(max / 16 + 1);
    }
    // The Pellix image limit is far below the Handheld's.
    QTest::newRow("Handheld-sized image for a Pellix")
        << HexFixture::file(HexFixture::pattern(0x2000), Pellix) << Pellix << Kind::ImageTooLarge
        << qint64(0x1E00 / 16 + 1);
}

void TestHexImageCheck::rejects() {
    QFETCH(QStringList, rows);
    QFETCH(QString, processor);
    QFETCH(Kind, kind);
    QFETCH(qint64, line);

    const WatchedSource source(rows);
    const std::optional<HexProblem> problem = HexImageCheck::check(source, product(processor));
    QVERIFY(problem);
    QCOMPARE(problem->kind, kind);
    QCOMPARE(problem->line, line);
    QVERIFY(!problem->text.isEmpty());
    QCOMPARE(source.outOfRangeReads(), 0);
}

void TestHexImageCheck::accepts_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("processor");

    for (const Product& p : ProductTable::rows()) {
        QTest::addRow("largest image for %s", qPrintable(stem(p)))
            << HexFixture::file(HexFixture::pattern(p.maxImageBytes()), p.processor) << p.processor;
    }
    QTest::newRow("largest image in 32-byte records")
        << HexFixture::file(HexFixture::pattern(0x1E00), Pellix, 32) << Pellix;
    QTest::newRow("smallest usable file") << HexFixture::file(HexFixture::pattern(4), Pellix) << Pellix;
    QTest::newRow("last record shorter") << HexFixture::file(HexFixture::pattern(37), Pellix) << Pellix;
    QTest::newRow("records of mixed sizes") << QStringList{HexFixture::data(0, QByteArray(5, 'a')),
                                                           HexFixture::data(5, QByteArray(1, 'b')),
                                                           HexFixture::data(6, QByteArray(255, 'c')),
                                                           HexFixture::endOfFile(),
                                                           ":" + Pellix,
                                                           ":v"}
                                            << Pellix;
    QStringList lower = baseFile();
    for (qsizetype i = 0; i < 5; ++i)
        lower[i] = lower[i].toLower();
    QTest::newRow("lower-case digits") << lower << Pellix;
    // Configuration bits lie far above the program, after the 04 record that ends the image.
    QTest::newRow("04 end, then configuration bits")
        << inserted(inserted(baseFile(), 4, QStringLiteral(":020000040030CA")), 5,
                    HexFixture::data(0, QByteArray(14, '\x0F')))
        << Pellix;
    // The 24J11 keeps its configuration words at the top of its flash, past the image.
    QTest::newRow("04 end, then data past the image's limit")
        << inserted(inserted(HexFixture::file(HexFixture::pattern(64), "PIC18F24J11"), 4,
                             QStringLiteral(":020000040000FA")),
                    5, HexFixture::data(0x3FF8, QByteArray(8, '\xF7')))
        << "PIC18F24J11";
    QTest::newRow("program data after the 01 record counts for nothing")
        << inserted(baseFile(), 5, HexFixture::data(0x40, QByteArray(16, 'x'))) << Pellix;
    QTest::newRow("anything between the end and the processor line")
        << inserted(inserted(baseFile(), 5, QString()), 5, QStringLiteral("; built 2014-03-02")) << Pellix;
    QTest::newRow("empty line at the end") << baseFile() + QStringList{QString()} << Pellix;
}

void TestHexImageCheck::accepts() {
    QFETCH(QStringList, rows);
    QFETCH(QString, processor);

    const WatchedSource source(rows);
    const std::optional<HexProblem> problem = HexImageCheck::check(source, product(processor));
    QVERIFY2(!problem, problem ? qPrintable(HexImageCheck::message(*problem)) : "");
    QCOMPARE(source.outOfRangeReads(), 0);
}

void TestHexImageCheck::messages_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("processor");
    QTest::addColumn<QString>("message");

    const QStringList base = baseFile();
    QStringList twelve = HexFixture::file(HexFixture::pattern(256), Pellix);
    twelve[11] = badChecksum(twelve[11]);
    QTest::newRow("checksum")
        << twelve << Pellix << "This firmware file cannot be used: line 12: the record's checksum is wrong.";
    QTest::newRow("fewer than two lines")
        << QStringList{":PIC18F4321"} << Pellix
        << "This firmware file cannot be used: the file has fewer than two lines.";
    QTest::newRow("non-hex")
        << replaced(base, 2, base[2].left(11) + 'G' + base[2].mid(12)) << Pellix
        << "This firmware file cannot be used: line 3: character 12 is not a hexadecimal digit.";
    QTest::newRow("gap")
        << replaced(base, 2, HexFixture::data(0x30, QByteArray(16, 'x'))) << Pellix
        << "This firmware file cannot be used: line 3: the record starts at address 0x0030, not at "
           "0x0020 where the record before it ended.";
    QTest::newRow("first at an address")
        << HexFixture::dataRecords(QByteArray(48, 'x')).mid(1) + base.mid(4) << Pellix
        << "This firmware file cannot be used: line 1: the first record starts at "
           "address 0x0010, not at 0x0000.";
    QTest::newRow("first line an 04 record")
        << inserted(base, 0, QStringLiteral(":020000040000FA")) << Pellix
        << "This firmware file cannot be used: line 1: the file starts with an extended address record (type "
           "04) instead of the program's data at address 0x0000. Export the firmware as an Intel HEX file "
           "whose first line is the data record for address 0x0000, for example in the INHX8M format or "
           "without the leading extended address record.";
    QTest::newRow("too large")
        << HexFixture::file(HexFixture::pattern(0x1E01), Pellix) << Pellix
        << "This firmware file cannot be used: line 481: the image is larger than the 7680 "
           "bytes that fit in a PIC18F4321.";
    QTest::newRow("no end")
        << removed(base, 4) << Pellix
        << "This firmware file cannot be used: line 5: the image has no end record (type 01 or 04) "
           "before the processor line.";
}

void TestHexImageCheck::messages() {
    QFETCH(QStringList, rows);
    QFETCH(QString, processor);
    QFETCH(QString, message);

    const std::optional<HexProblem> problem = HexImageCheck::check(WatchedSource(rows), product(processor));
    QVERIFY(problem);
    QCOMPARE(HexImageCheck::message(*problem), message);
}

void TestHexImageCheck::lineCount_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("enough");
    QTest::newRow("none") << QStringList{} << false;
    QTest::newRow("one") << QStringList{":PIC18F4321"} << false;
    QTest::newRow("two, even if empty") << QStringList{QString(), QString()} << true;
}

void TestHexImageCheck::lineCount() {
    QFETCH(QStringList, rows);
    QFETCH(bool, enough);
    const std::optional<HexProblem> problem = HexImageCheck::checkLineCount(WatchedSource(rows));
    QCOMPARE(!problem, enough);
    if (problem) {
        QCOMPARE(problem->kind, Kind::TooFewLines);
        QCOMPARE(problem->line, 0);
    }
}

// Damages valid files at random and holds the check to its promise: whatever it accepts,
// the byte reader reads as the program a standard HEX reading of the file describes,
// never touching the processor line; whatever it rejects, it names a line of the file.
void TestHexImageCheck::readerAgreesWithCheck() {
    const Product& pellix = product(Pellix);
    const std::int64_t limit = pellix.maxImageBytes();
    QRandomGenerator random(20240611);
    const QString alphabet = QStringLiteral(":0123456789ABCDEFabcdefG \t");
    int accepted = 0;

    for (int round = 0; round < 4000; ++round) {
        const int perRecord = 4 + static_cast<int>(random.bounded(13));
        QStringList rows =
            HexFixture::file(HexFixture::pattern(4 + random.bounded(120), round + 1), Pellix, perRecord);
        if (random.bounded(3) == 0)
            rows.insert(rows.size() - 3, QStringLiteral(":020000040030CA"));
        const int damage = static_cast<int>(random.bounded(3));
        for (int d = 0; d < damage && !rows.isEmpty(); ++d) {
            const qsizetype at = random.bounded(rows.size());
            QString& row = rows[at];
            switch (random.bounded(8)) {
            case 0:
                if (!row.isEmpty())
                    row[random.bounded(row.size())] = alphabet.at(random.bounded(alphabet.size()));
                break;
            case 1:
                if (!row.isEmpty())
                    row.remove(random.bounded(row.size()), 1);
                break;
            case 2:
                rows.insert(at, QString(row));
                break;
            case 3:
                rows.removeAt(at);
                break;
            case 4:
                if (at + 1 < rows.size())
                    rows.swapItemsAt(at, at + 1);
                break;
            case 5:
                rows.insert(at, QString());
                break;
            case 6: {
                static const int types[] = {0, 0, 0, 1, 2, 4, 5};
                const int type = types[random.bounded(7)];
                const int address = static_cast<int>(random.bounded(0x60));
                rows.insert(at,
                            HexFixture::record(type, address, HexFixture::pattern(random.bounded(6), round)));
                break;
            }
            default:
                rows.insert(at, HexFixture::record(4, 0, QByteArray(2, char(random.bounded(2) * 0x30))));
                break;
            }
        }

        const WatchedSource checked(rows);
        const std::optional<HexProblem> problem = HexImageCheck::check(checked, pellix);
        QCOMPARE(checked.outOfRangeReads(), 0);
        if (problem) {
            QVERIFY(problem->line >= 0 && problem->line <= rows.size());
            continue;
        }
        ++accepted;

        QByteArray expected;
        QList<bool> filled;
        HexFixture::decode(rows, limit, expected, filled);

        UpdateState s;
        const WatchedSource lines(rows);
        QByteArray image;
        while (!s.EndOfHexFile && image.size() <= limit)
            image.append(char(HexByteReader::GetNextByte(s, lines)));

        const auto n = image.size();
        QVERIFY2(n >= 4 && n <= limit, qPrintable(rows.join('\n')));
        QVERIFY2(lines.highestRowRead() < rows.size() - 2, qPrintable(rows.join('\n')));
        QCOMPARE(lines.outOfRangeReads(), 0);
        QVERIFY2(image == expected.left(n), qPrintable(rows.join('\n')));
        QVERIFY2(!filled.mid(0, n).contains(false), qPrintable(rows.join('\n')));
        QVERIFY2(!filled.mid(n).contains(true), qPrintable(rows.join('\n')));
        QCOMPARE(s.PacketSuffix1, static_cast<unsigned char>(image.at(0)));
        QCOMPARE(s.PacketSuffix4, static_cast<unsigned char>(image.at(3)));
    }
    // Damage leaves many files intact; without them the promise above would go untested.
    QVERIFY(accepted > 500);
}

QTEST_GUILESS_MAIN(TestHexImageCheck)
#include "tst_heximagecheck.moc"
