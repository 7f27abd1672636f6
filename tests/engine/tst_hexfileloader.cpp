#include "engine/firmware/hexfileloader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestHexFileLoader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void splitsLines_data();
    void splitsLines();
    void lineEndsGiveSameRows_data();
    void lineEndsGiveSameRows();
    void refusesUnreadable_data();
    void refusesUnreadable();
    void sizeLimit_data();
    void sizeLimit();
    void refusesEndlessDevice();
    void byteOrderMarkBeforeTheFirstRecord_data();
    void byteOrderMarkBeforeTheFirstRecord();

private:
    QString write(const QString& name, const QByteArray& bytes);
    QTemporaryDir m_dir;
};

void TestHexFileLoader::initTestCase() {
    QVERIFY(m_dir.isValid());
}

QString TestHexFileLoader::write(const QString& name, const QByteArray& bytes) {
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

void TestHexFileLoader::splitsLines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("empty file") << QByteArray() << QStringList{};
    QTest::newRow("no final break") << QByteArray("a\nb") << QStringList{"a", "b"};
    QTest::newRow("final break adds no row") << QByteArray("a\nb\n") << QStringList{"a", "b"};
    QTest::newRow("empty line inside") << QByteArray("a\n\nb\n") << QStringList{"a", "", "b"};
    QTest::newRow("empty line at the end") << QByteArray("a\nb\n\n") << QStringList{"a", "b", ""};
    QTest::newRow("empty line at the end, CR LF")
        << QByteArray("a\r\nb\r\n\r\n") << QStringList{"a", "b", ""};
    QTest::newRow("empty line at the end, CR") << QByteArray("a\rb\r\r") << QStringList{"a", "b", ""};
    QTest::newRow("only a break") << QByteArray("\n") << QStringList{""};
    QTest::newRow("LF then CR is two breaks") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    QTest::newRow("CR then CR LF is two breaks") << QByteArray("a\r\r\nb") << QStringList{"a", "", "b"};
    QTest::newRow("mixed line ends") << QByteArray("a\r\nb\nc\rd") << QStringList{"a", "b", "c", "d"};
    QTest::newRow("spaces and tabs kept")
        << QByteArray(" a \t\n:PIC18F4321 \n") << QStringList{" a \t", ":PIC18F4321 "};
    QTest::newRow("bytes kept one character each")
        << QByteArray("\xB5\xFF\x00z\n", 5) << QStringList{QString::fromLatin1("\xB5\xFF\x00z", 4)};
}

void TestHexFileLoader::splitsLines() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, rows);

    QCOMPARE(HexFileLoader::splitLines(bytes), rows);

    const QString path = write(QStringLiteral("split.hex"), bytes);
    QVERIFY(!path.isEmpty());
    const HexFileLoader::Result result = HexFileLoader::load(path);
    QVERIFY(result.ok);
    QVERIFY(result.error.isEmpty());
    QCOMPARE(result.lines, rows);
}

void TestHexFileLoader::byteOrderMarkBeforeTheFirstRecord_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("dropped before the first record")
        << QByteArray("\xEF\xBB\xBF:00\r\nb\r\n") << QStringList{":00", "b"};
    QTest::newRow("only the mark") << QByteArray("\xEF\xBB\xBF") << QStringList{};
    QTest::newRow("kept anywhere else")
        << QByteArray("a\n\xEF\xBB\xBF:00\n") << QStringList{"a", QString::fromLatin1("\xEF\xBB\xBF:00")};
    QTest::newRow("half a mark is kept")
        << QByteArray("\xEF\xBB:00\n") << QStringList{QString::fromLatin1("\xEF\xBB:00")};
}

// Editors that save UTF-8 may put a byte-order mark before the first record.
void TestHexFileLoader::byteOrderMarkBeforeTheFirstRecord() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, rows);
    const QString path = write(QStringLiteral("bom.hex"), bytes);
    QVERIFY(!path.isEmpty());
    const auto result = HexFileLoader::load(path);
    QVERIFY(result.ok);
    QCOMPARE(result.lines, rows);
}

void TestHexFileLoader::lineEndsGiveSameRows_data() {
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("LF") << QByteArray("\n");
    QTest::newRow("CR") << QByteArray("\r");
}

void TestHexFileLoader::lineEndsGiveSameRows() {
    QFETCH(QByteArray, lineEnd);
    const QStringList rows{":0400000001020304F2", "", ":00000001FF", ":PIC18F4321", ":v1.2.4"};
    const QString path =
        write(QStringLiteral("ends.hex"), rows.join(QString::fromLatin1(lineEnd)).toLatin1() + lineEnd);
    QVERIFY(!path.isEmpty());
    QCOMPARE(HexFileLoader::load(path).lines, rows);
}

void TestHexFileLoader::refusesUnreadable_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("missing file") << m_dir.filePath(QStringLiteral("missing.hex"));
    QTest::newRow("folder") << m_dir.path();
    QTest::newRow("empty path") << QString();
}

void TestHexFileLoader::refusesUnreadable() {
    QFETCH(QString, path);
    const HexFileLoader::Result result = HexFileLoader::load(path);
    QVERIFY(!result.ok);
    QVERIFY(result.lines.isEmpty());
    QCOMPARE(result.error, QStringLiteral("the file could not be opened"));
}

void TestHexFileLoader::sizeLimit_data() {
    QTest::addColumn<qint64>("fileBytes");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");

    const QString fourMiB =
        QStringLiteral("the file is larger than 4 MiB, far too large for a firmware file");
    QTest::newRow("exactly the limit")
        << HexFileLoader::MaxFileBytes << HexFileLoader::MaxFileBytes << true << QString();
    QTest::newRow("one byte over") << HexFileLoader::MaxFileBytes + 1 << HexFileLoader::MaxFileBytes << false
                                   << fourMiB;
    QTest::newRow("50 MB") << qint64(50'000'000) << HexFileLoader::MaxFileBytes << false << fourMiB;
    QTest::newRow("small limit")
        << qint64(11) << qint64(10) << false
        << QStringLiteral("the file is larger than 10 bytes, far too large for a firmware file");
}

void TestHexFileLoader::sizeLimit() {
    QFETCH(qint64, fileBytes);
    QFETCH(qint64, limit);
    QFETCH(bool, ok);
    QFETCH(QString, error);

    // A sparse file: the size is there at once, and a loader that read it whole would
    // spend the time and memory the limit is meant to save.
    const QString path = m_dir.filePath(QStringLiteral("big.hex"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.resize(fileBytes));
    }
    const HexFileLoader::Result result = HexFileLoader::load(path, limit);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.error, error);
    QCOMPARE(result.lines.size(), ok ? 1 : 0);
    if (ok)
        QCOMPARE(result.lines.first().size(), fileBytes);
}

void TestHexFileLoader::refusesEndlessDevice() {
    // A device node has no size and never ends; the loader must stop at the limit.
#ifdef Q_OS_WIN
    QSKIP("Windows has no endless device file to open");
#endif
    const QString zero = QStringLiteral("/dev/zero");
    QVERIFY(QFile::exists(zero));
    const HexFileLoader::Result result = HexFileLoader::load(zero);
    QVERIFY(!result.ok);
    QVERIFY(result.lines.isEmpty());
    QCOMPARE(result.error,
             QStringLiteral("the file is larger than 4 MiB, far too large for a firmware file"));
}

QTEST_GUILESS_MAIN(TestHexFileLoader)
#include "tst_hexfileloader.moc"
