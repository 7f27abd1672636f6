#include "fakebytesource.h"
#include "engine/firmware/producttable.h"
#include "flashmodel.h"
#include "engine/programming/writesequencer.h"
#include "recordingport.h"
#include "support/expectedflash.h"

#include <QtTest>

#include <limits>

namespace {

UpdateState geometry(std::int64_t rowBytes, std::int64_t pageRows, std::int64_t vectorAddress) {
    UpdateState s;
    s.RowSizeB = rowBytes;
    s.PageSizeR = pageRows;
    s.AppVectorAddr = vectorAddress;
    s.Goto0 = 0x20;
    s.Goto2 = 0x1F;
    s.Goto3 = 0xF0;
    return s;
}

UpdateState geometry(const Product& product) {
    auto s = geometry(product.RowSizeB, product.PageSizeR, product.AppVectorAddr);
    s.Goto0 = product.Goto0;
    s.Goto2 = product.Goto2;
    s.Goto3 = product.Goto3;
    return s;
}

QByteArray image(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 37 + 11);
    return bytes;
}

std::int64_t addressOf(const QByteArray& command) {
    return static_cast<quint8>(command.at(0)) << 16 | static_cast<quint8>(command.at(1)) << 8 |
           static_cast<quint8>(command.at(2));
}

QString describe(const QByteArray& command) {
    return QStringLiteral("%1 %2")
        .arg(command.at(3) == 1 ? QStringLiteral("erase") : QStringLiteral("write"))
        .arg(addressOf(command), 6, 16, QLatin1Char('0'));
}

QStringList describe(const QList<QByteArray>& commands) {
    QStringList lines;
    for (const auto& command : commands)
        lines << describe(command);
    return lines;
}

QByteArray rowData(const QByteArray& command) {
    return command.mid(5, command.size() - 6);
}

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) {
    return (a + b - 1) / b;
}

// The sequencer's state and a fake reader and port wired to it, as Window1 wires them.
struct Run {
    Run(const UpdateState& start, const QByteArray& bytes)
        : s(start)
        , reader(s, bytes)
        , port(s, reader) {}

    void step() { WriteSequencer::MakePkt(s, port); }

    // One command per call until Finished; false when a call sent none or the run
    // needs more calls than the limit.
    bool toEnd(qsizetype limit) {
        while (!s.Finished && port.sent.size() < limit) {
            const auto before = port.sent.size();
            step();
            if (port.sent.size() != before + 1)
                return false;
        }
        return s.Finished;
    }

    QString bookkeeping() const {
        return QStringLiteral("state %1 row %2 address 0x%3 finished %4 end %5 reads %6")
            .arg(s.state)
            .arg(s.row)
            .arg(s.address, 0, 16)
            .arg(s.Finished)
            .arg(s.EndOfHexFile)
            .arg(reader.calls());
    }

    UpdateState s;
    FakeByteSource reader;
    RecordingPort port;
};

QString firstDifference(const QByteArray& actual, const QByteArray& expected) {
    if (actual.size() != expected.size())
        return QStringLiteral("size %1, expected %2").arg(actual.size()).arg(expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        if (actual.at(i) != expected.at(i))
            return QStringLiteral("at 0x%1: %2, expected %3")
                .arg(i, 0, 16)
                .arg(static_cast<quint8>(actual.at(i)), 2, 16, QLatin1Char('0'))
                .arg(static_cast<quint8>(expected.at(i)), 2, 16, QLatin1Char('0'));
    }
    return {};
}

} // namespace

class TestWriteSequencer : public QObject {
    Q_OBJECT

private slots:
    void eightCommandExample();
    void commandOrder_data();
    void commandOrder();
    void commandCount_data();
    void commandCount();
    void deviceFlashAfterRun_data();
    void deviceFlashAfterRun();
    void firstCallStartsAtAddressZero();
    void stateOutsideSteps_data();
    void stateOutsideSteps();
    void refusedCommandIsRetried_data();
    void refusedCommandIsRetried();
    void finalStepIsTerminal();
    void unusableGeometrySendsNothing_data();
    void unusableGeometrySendsNothing();
    void imageReachingVectorPageStops_data();
    void imageReachingVectorPageStops();
};

void TestWriteSequencer::eightCommandExample() {
    const auto bytes = image(20);
    Run run(geometry(8, 8, 0x3E38), bytes);

    for (int i = 0; i < 8; ++i) {
        QVERIFY2(!run.s.Finished, qPrintable(run.bookkeeping()));
        run.step();
        QCOMPARE(run.port.sent.size(), i + 1);
    }

    QCOMPARE(describe(run.port.sent),
             QStringList({"erase 003e38", "write 003e38", "erase 000000", "write 000000", "write 000008",
                          "write 000010", "erase 003e38", "write 003e38"}));
    const auto& sent = run.port.sent;
    QCOMPARE(rowData(sent[1]).toHex(' '), QByteArray(8, '\xFF').toHex(' '));
    QCOMPARE(rowData(sent[3]).toHex(' '), (QByteArray::fromHex("20EF1FF0") + bytes.mid(4, 4)).toHex(' '));
    QCOMPARE(rowData(sent[4]).toHex(' '), bytes.mid(8, 8).toHex(' '));
    QCOMPARE(rowData(sent[5]).toHex(' '), (bytes.mid(16, 4) + QByteArray(4, '\xFF')).toHex(' '));
    QCOMPARE(rowData(sent[7]).toHex(' '), (QByteArray(4, '\xFF') + bytes.left(4)).toHex(' '));
    QCOMPARE(run.s.row, 3);
    QCOMPARE(run.s.address, 0x18);
    QCOMPARE(run.s.state, WriteVectorRow);
    QVERIFY(run.s.Finished);
}

void TestWriteSequencer::commandOrder_data() {
    QTest::addColumn<qint64>("rowBytes");
    QTest::addColumn<qint64>("pageRows");
    QTest::addColumn<int>("imageBytes");
    QTest::addColumn<QStringList>("expected");

    // Vector row 0x38 is the last row of the page at 0x30.
    QTest::newRow("image ends on a page's last row")
        << qint64(8) << qint64(2) << 16
        << QStringList{"erase 000038", "write 000038", "erase 000000", "write 000000",
                       "write 000008", "erase 000038", "write 000038"};
    QTest::newRow("image ends on a row's end mid-page")
        << qint64(8) << qint64(2) << 24
        << QStringList{"erase 000038", "write 000038", "erase 000000", "write 000000", "write 000008",
                       "erase 000010", "write 000010", "erase 000038", "write 000038"};
    QTest::newRow("image ends mid-row")
        << qint64(8) << qint64(2) << 21
        << QStringList{"erase 000038", "write 000038", "erase 000000", "write 000000", "write 000008",
                       "erase 000010", "write 000010", "erase 000038", "write 000038"};
    QTest::newRow("one row per page: an erase before every row")
        << qint64(8) << qint64(1) << 20
        << QStringList{"erase 000038", "write 000038", "erase 000000", "write 000000", "erase 000008",
                       "write 000008", "erase 000010", "write 000010", "erase 000038", "write 000038"};
    QTest::newRow("one-byte image") << qint64(8) << qint64(2) << 1
                                    << QStringList{"erase 000038", "write 000038", "erase 000000",
                                                   "write 000000", "erase 000038", "write 000038"};
    QTest::newRow("image fills the application area")
        << qint64(8) << qint64(2) << 48
        << QStringList{"erase 000038", "write 000038", "erase 000000", "write 000000", "write 000008",
                       "erase 000010", "write 000010", "write 000018", "erase 000020", "write 000020",
                       "write 000028", "erase 000038", "write 000038"};
}

void TestWriteSequencer::commandOrder() {
    QFETCH(qint64, rowBytes);
    QFETCH(qint64, pageRows);
    QFETCH(int, imageBytes);
    QFETCH(QStringList, expected);

    const auto bytes = image(imageBytes);
    Run run(geometry(rowBytes, pageRows, 0x38), bytes);
    QVERIFY2(run.toEnd(expected.size()), qPrintable(describe(run.port.sent).join(", ")));

    QCOMPARE(describe(run.port.sent), expected);
    // The last application row carries the image's tail, padded with 0xFF.
    const auto lastRow = ceilDiv(imageBytes, rowBytes) - 1;
    const auto tail = bytes.mid(lastRow * rowBytes);
    const auto lastWrite = run.port.sent.at(expected.size() - 3);
    QCOMPARE(addressOf(lastWrite), lastRow * rowBytes);
    if (lastRow > 0)
        QCOMPARE(rowData(lastWrite).toHex(' '),
                 (tail + QByteArray(rowBytes - tail.size(), '\xFF')).toHex(' '));
}

void TestWriteSequencer::commandCount_data() {
    QTest::addColumn<QString>("processor");
    QTest::addColumn<qint64>("rowBytes");
    QTest::addColumn<qint64>("pageRows");
    QTest::addColumn<qint64>("vectorAddress");
    QTest::addColumn<qint64>("imageBytes");

    for (const auto& p : ProductTable::rows()) {
        const auto name = p.processor.toLatin1();
        const auto page = p.pageBytes();
        const std::pair<const char*, std::int64_t> sizes[] = {
            {"one byte", 1},
            {"one row", p.RowSizeB},
            {"one row and a byte", p.RowSizeB + 1},
            {"one page", page},
            {"one page and a byte", page + 1},
            {"three pages less half a row", 3 * page - p.RowSizeB / 2},
            {"whole application area", p.maxImageBytes()},
        };
        for (const auto& [label, bytes] : sizes)
            QTest::addRow("%s, %s", name.constData(), label)
                << p.processor << qint64(p.RowSizeB) << qint64(p.PageSizeR) << qint64(p.AppVectorAddr)
                << qint64(bytes);
    }
    QTest::newRow("largest row the buffer admits")
        << QString() << qint64(190) << qint64(3) << qint64(0x2000) << qint64(4000);
    QTest::newRow("shortest row") << QString() << qint64(4) << qint64(5) << qint64(0x400) << qint64(203);
}

void TestWriteSequencer::commandCount() {
    QFETCH(QString, processor);
    QFETCH(qint64, rowBytes);
    QFETCH(qint64, pageRows);
    QFETCH(qint64, vectorAddress);
    QFETCH(qint64, imageBytes);

    const auto rows = ceilDiv(imageBytes, rowBytes);
    const auto pages = ceilDiv(rows, pageRows);
    const auto* product = ProductTable::find(processor);
    Run run(product ? geometry(*product) : geometry(rowBytes, pageRows, vectorAddress), image(imageBytes));

    QVERIFY2(run.toEnd(rows + pages + 4), qPrintable(run.bookkeeping()));
    QCOMPARE(run.port.sent.size(), rows + pages + 4);
    // Every row but the blank one takes a whole row from the image, read or not.
    QCOMPARE(run.reader.calls(), (rows + 1) * rowBytes);
    QCOMPARE(run.s.address, rows * rowBytes);
}

void TestWriteSequencer::deviceFlashAfterRun_data() {
    QTest::addColumn<QString>("processor");
    QTest::addColumn<qint64>("imageBytes");

    for (const auto& p : ProductTable::rows()) {
        const auto name = p.processor.toLatin1();
        QTest::addRow("%s, image ending mid-row", name.constData())
            << p.processor << qint64(2 * p.pageBytes() + 13);
        QTest::addRow("%s, whole application area", name.constData())
            << p.processor << qint64(p.maxImageBytes());
    }
}

void TestWriteSequencer::deviceFlashAfterRun() {
    QFETCH(QString, processor);
    QFETCH(qint64, imageBytes);

    const auto& product = *ProductTable::find(processor);
    QByteArray initial(0x10000, '\0');
    for (qsizetype i = 0; i < initial.size(); ++i)
        initial[i] = static_cast<char>(i * 13 + 5);
    const auto bytes = image(imageBytes);
    const auto expected = expectedFlash(initial, bytes, product);
    QVERIFY(!expected.isEmpty());

    Run run(geometry(product), bytes);
    QVERIFY2(run.toEnd(imageBytes + 8), qPrintable(run.bookkeeping()));

    FlashModel device(initial, product.pageBytes());
    const auto& sent = run.port.sent;
    for (qsizetype i = 0; i < sent.size(); ++i) {
        QVERIFY2(device.apply(sent[i]), qPrintable(describe(sent[i])));
        // Until the last command the vector row holds no entry, so a run cut short
        // leaves a device that stays in its bootloader.
        if (i + 1 < sent.size())
            QVERIFY2(device.flash.mid(product.AppVectorAddr, product.RowSizeB).count('\xFF') ==
                         product.RowSizeB,
                     qPrintable(QStringLiteral("vector row not blank after ") + describe(sent[i])));
    }
    QCOMPARE(firstDifference(device.flash, expected), QString());
}

void TestWriteSequencer::firstCallStartsAtAddressZero() {
    auto start = geometry(8, 8, 0x3E38);
    start.address = 0x500;
    start.row = 9;
    Run run(start, image(20));

    run.step();
    QCOMPARE(run.s.address, 0);
    QCOMPARE(run.s.row, -1);
    QVERIFY(run.s.makePktStarted);
    QCOMPARE(describe(run.port.sent), QStringList{"erase 003e38"});
}

void TestWriteSequencer::stateOutsideSteps_data() {
    QTest::addColumn<qint64>("state");

    QTest::newRow("-1") << qint64(-1);
    QTest::newRow("6") << qint64(6);
    QTest::newRow("1000") << qint64(1000);
    QTest::newRow("lowest") << std::numeric_limits<qint64>::min();
}

void TestWriteSequencer::stateOutsideSteps() {
    QFETCH(qint64, state);

    Run run(geometry(8, 8, 0x3E38), image(20));
    run.s.state = state;
    run.step();

    QVERIFY(run.port.sent.isEmpty());
    QCOMPARE(run.bookkeeping(),
             QStringLiteral("state %1 row -1 address 0x0 finished 0 end 0 reads 0").arg(state));
}

void TestWriteSequencer::refusedCommandIsRetried_data() {
    QTest::addColumn<int>("refused");

    const char* const steps[] = {
        "vector page erase", "blank vector row", "application page erase", "first row",
        "middle row",        "last row",         "vector page re-erase",   "final vector row"};
    for (int i = 0; i < 8; ++i)
        QTest::newRow(steps[i]) << i;
}

void TestWriteSequencer::refusedCommandIsRetried() {
    QFETCH(int, refused);

    const auto bytes = image(20);
    Run reference(geometry(8, 8, 0x3E38), bytes);
    QVERIFY(reference.toEnd(8));

    // Row as the first call sets it up, so that only the steps' own bookkeeping is compared.
    auto start = geometry(8, 8, 0x3E38);
    start.row = -1;
    Run run(start, bytes);
    for (int i = 0; i < 8; ++i) {
        if (i == refused) {
            const auto before = run.bookkeeping();
            run.port.refusing = true;
            run.step();
            run.port.refusing = false;
            QCOMPARE(run.port.sent.size(), i);
            QCOMPARE(run.bookkeeping(), before);
        }
        run.step();
        QCOMPARE(run.port.sent.size(), i + 1);
    }
    QVERIFY(run.s.Finished);
    QCOMPARE(run.port.sent, reference.port.sent);
}

void TestWriteSequencer::finalStepIsTerminal() {
    Run run(geometry(8, 8, 0x3E38), image(20));
    QVERIFY(run.toEnd(8));

    run.step();
    QCOMPARE(run.s.state, WriteVectorRow);
    QVERIFY(run.s.Finished);
}

void TestWriteSequencer::unusableGeometrySendsNothing_data() {
    QTest::addColumn<qint64>("rowBytes");
    QTest::addColumn<qint64>("pageRows");
    QTest::addColumn<qint64>("vectorAddress");

    QTest::newRow("no product selected") << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("row too short for the GOTO") << qint64(3) << qint64(8) << qint64(0x3E38);
    QTest::newRow("row beyond the bootloader's buffer") << qint64(191) << qint64(1) << qint64(0x3E38);
    QTest::newRow("no rows per page") << qint64(8) << qint64(0) << qint64(0x3E38);
    QTest::newRow("negative rows per page") << qint64(8) << qint64(-1) << qint64(0x3E38);
    QTest::newRow("page larger than the address space") << qint64(64) << qint64(1 << 19) << qint64(0x3E38);
    QTest::newRow("negative vector address") << qint64(8) << qint64(8) << qint64(-8);
}

void TestWriteSequencer::unusableGeometrySendsNothing() {
    QFETCH(qint64, rowBytes);
    QFETCH(qint64, pageRows);
    QFETCH(qint64, vectorAddress);

    for (const auto state :
         {EraseVectorPage, BlankVectorRow, EraseAppPage, WriteAppRow, ReEraseVectorPage, WriteVectorRow}) {
        Run run(geometry(rowBytes, pageRows, vectorAddress), image(20));
        run.s.state = state;
        run.step();
        QVERIFY2(run.port.sent.isEmpty(), qPrintable(describe(run.port.sent).join(", ")));
        QCOMPARE(run.s.state, state);
        QVERIFY(!run.s.Finished);
        QCOMPARE(run.reader.calls(), 0);
    }
}

void TestWriteSequencer::imageReachingVectorPageStops_data() {
    QTest::addColumn<QString>("processor");
    QTest::addColumn<qint64>("imageBytes");
    QTest::addColumn<qint64>("limit");

    for (const auto& p : ProductTable::rows()) {
        QTest::addRow("%s, one byte too many", p.processor.toLatin1().constData())
            << p.processor << qint64(p.maxImageBytes() + 1) << qint64(p.maxImageBytes());
        QTest::addRow("%s, a page too many", p.processor.toLatin1().constData())
            << p.processor << qint64(p.maxImageBytes() + p.pageBytes()) << qint64(p.maxImageBytes());
    }
}

void TestWriteSequencer::imageReachingVectorPageStops() {
    QFETCH(QString, processor);
    QFETCH(qint64, imageBytes);
    QFETCH(qint64, limit);

    const auto& product = *ProductTable::find(processor);
    Run run(geometry(product), image(imageBytes));
    QVERIFY(!run.toEnd(imageBytes + 8));

    // The page holding the vector row is never erased for application bytes: the run
    // stops before it, with the vector row still blank.
    const auto rows = limit / product.RowSizeB;
    const auto pages = limit / product.pageBytes();
    QCOMPARE(run.port.sent.size(), 2 + rows + pages);
    QCOMPARE(describe(run.port.sent.last()),
             QStringLiteral("write %1").arg(limit - product.RowSizeB, 6, 16, QLatin1Char('0')));
    QCOMPARE(run.s.state, EraseAppPage);
    QCOMPARE(run.s.address, limit);
    QVERIFY(!run.s.Finished);

    run.step();
    QCOMPARE(run.port.sent.size(), 2 + rows + pages);
}

QTEST_APPLESS_MAIN(TestWriteSequencer)
#include "tst_writesequencer.moc"
