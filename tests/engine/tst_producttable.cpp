// The product table: the one list of products, and what the rest of the
// program derives from it.
#include "engine/firmware/producttable.h"

#include <QSet>
#include <QTest>

class TestProductTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void deviceCharactersAreNoReplyLetters();
    void rowsAreConsistent();
    void derivedLists();
};

// Reply recognition takes a lone "K", "N", "V", "P" or "U" for a status reply,
// five bytes with "!" for an identify reply and a leading 0x00 for noise: a
// device character among them would make a bootloader reply unreadable.
void TestProductTable::deviceCharactersAreNoReplyLetters() {
    for (const auto& product : ProductTable::rows()) {
        QVERIFY2(!QByteArray("KNVPU!").contains(product.deviceChar), qPrintable(product.processor));
        QVERIFY2(product.deviceChar != '\0', qPrintable(product.processor));
    }
}

void TestProductTable::rowsAreConsistent() {
    QSet<QString> processors;
    QSet<QString> keys;
    QSet<char> digits;
    for (const auto& product : ProductTable::rows()) {
        processors.insert(product.processor);
        keys.insert(product.key);
        digits.insert(product.identifyDigit);
        QVERIFY(!product.name.isEmpty());
        QVERIFY(!product.bootloaderName.isEmpty());
        // A checked model is the product's own name.
        QVERIFY(product.model.isEmpty() || product.model == product.name);
        QCOMPARE(product.AppVectorAddr % product.RowSizeB, std::int64_t(0));
        QVERIFY(product.maxImageBytes() > 0);
        QVERIFY(product.gotoTarget() < product.flashSize);
        QVERIFY(product.AppVectorAddr + product.RowSizeB <= product.gotoTarget());
        QCOMPARE(ProductTable::find(product.processor), &product);
        QCOMPARE(ProductTable::findByKey(product.key.toUpper()), &product);
    }
    QCOMPARE(processors.size(), int(ProductTable::rows().size()));
    QCOMPARE(keys.size(), int(ProductTable::rows().size()));
    QCOMPARE(digits.size(), int(ProductTable::rows().size()));
    // One place computes where an image must end.
    for (const auto& product : ProductTable::rows())
        QCOMPARE(product.maxImageBytes(),
                 vectorPageStart(product.AppVectorAddr, product.RowSizeB, product.PageSizeR));
    QCOMPARE(vectorPageStart(0xFD80, 64, 1), std::int64_t(0xFD80));
    QCOMPARE(vectorPageStart(0x37C0, 64, 16), std::int64_t(0x3400));
    QCOMPARE(vectorPageStart(0x1E38, 8, 8), std::int64_t(0x1E00));
}

void TestProductTable::derivedLists() {
    QCOMPARE(ProductTable::manualPanelNames(),
             QStringList({"Orvane Handheld", "Orvane Motor Controller", "Pellix"}));
    QCOMPARE(ProductTable::modelForDigit('1'), QStringLiteral("Orvane Handheld"));
    QCOMPARE(ProductTable::modelForDigit('2'), QStringLiteral("Orvane RuveViroder"));
    QCOMPARE(ProductTable::modelForDigit('3'), QStringLiteral("Pellix"));
    QCOMPARE(ProductTable::modelForDigit('4'), QString());
    QCOMPARE(ProductTable::modelForDigit('9'), QString());
    QCOMPARE(ProductTable::bootloaderName(0x3E, false), QStringLiteral("Orvane"));
    QCOMPARE(ProductTable::bootloaderName(0x1D, false), QStringLiteral("Zarazaravod"));
    QCOMPARE(ProductTable::bootloaderName(0x1D, true), QStringLiteral("Dunmere"));
    QCOMPARE(ProductTable::bootloaderName(0x10, true), QStringLiteral("Pellix"));
    QCOMPARE(ProductTable::bootloaderName(0x20, false), QString());
    QCOMPARE(ProductTable::keyList(QStringLiteral(" or ")),
             QStringLiteral("handheld, ruveviroder, pellix or motor"));
}

QTEST_APPLESS_MAIN(TestProductTable)
#include "tst_producttable.moc"
