#include "support/expectedflash.h"

#include <QtTest>

namespace {

// Four-byte rows, two rows a page, the vector row at 0x24 in the page at 0x20.
const Product Small{QStringLiteral("TEST"),
                    QString(),
                    0x10,
                    4,
                    2,
                    0x10,
                    0x00,
                    0xF0,
                    0x24,
                    QStringLiteral("Test"),
                    '9',
                    QStringLiteral("Test"),
                    QString(),
                    256,
                    0,
                    QStringLiteral("test")};

QByteArray bytes(int from, int count) {
    QByteArray result;
    for (int i = 0; i < count; ++i)
        result.append(static_cast<char>(from + i));
    return result;
}

} // namespace

class TestExpectedFlash : public QObject {
    Q_OBJECT

private slots:
    void smallDevice();
    void imageFillingApplicationArea();
    void noCompleteUpdate_data();
    void noCompleteUpdate();
};

void TestExpectedFlash::smallDevice() {
    const QByteArray initial(0x30, '\xAA');
    const auto expected = QByteArray::fromHex("10EF00F005060708"
                                              "090AFFFFFFFFFFFF"
                                              "AAAAAAAAAAAAAAAA"
                                              "AAAAAAAAAAAAAAAA"
                                              "FFFFFFFF01020304"
                                              "AAAAAAAAAAAAAAAA");

    QCOMPARE(expectedFlash(initial, bytes(1, 10), Small).toHex(' '), expected.toHex(' '));
}

void TestExpectedFlash::imageFillingApplicationArea() {
    const QByteArray initial(0x30, '\xAA');
    const auto image = bytes(0x40, 0x20);
    const auto expected = QByteArray::fromHex("10EF00F0") + image.mid(4) +
                          QByteArray::fromHex("FFFFFFFF40414243") + QByteArray(8, '\xAA');

    QCOMPARE(expectedFlash(initial, image, Small).toHex(' '), expected.toHex(' '));
}

void TestExpectedFlash::noCompleteUpdate_data() {
    QTest::addColumn<int>("flashBytes");
    QTest::addColumn<int>("imageBytes");

    QTest::newRow("image shorter than the entry instruction") << 0x30 << 3;
    QTest::newRow("image reaching the vector row's page") << 0x30 << 0x21;
    QTest::newRow("flash ending inside the vector page") << 0x26 << 10;
}

void TestExpectedFlash::noCompleteUpdate() {
    QFETCH(int, flashBytes);
    QFETCH(int, imageBytes);

    QVERIFY(expectedFlash(QByteArray(flashBytes, '\xAA'), bytes(1, imageBytes), Small).isEmpty());
}

QTEST_APPLESS_MAIN(TestExpectedFlash)
#include "tst_expectedflash.moc"
