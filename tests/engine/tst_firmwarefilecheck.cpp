// The checks every front end runs on a firmware file: their verdicts in the order the
// user meets them, and the product rules that decide which device a file may go to.
#include "engine/firmware/firmwarefilecheck.h"
#include "engine/firmware/producttable.h"
#include "support/hexfixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestFirmwareFileCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void verdict_data();
    void verdict();
    void sameProduct_data();
    void sameProduct();
    void shownModel_data();
    void shownModel();
};

namespace {

const QString NotForThe = QStringLiteral("This file is not a valid firmware image for the ");

QByteArray text(const QStringList& lines) {
    return lines.join(QLatin1String("\r\n")).toLatin1() + "\r\n";
}

} // namespace

void TestFirmwareFileCheck::verdict_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("shownModel");
    QTest::addColumn<bool>("accepted");
    // The start of the refusal: which check spoke first.
    QTest::addColumn<QString>("refusal");

    for (const auto& product : ProductTable::rows()) {
        QTest::addRow("%s, valid", qPrintable(product.key))
            << text(HexFixture::file(HexFixture::pattern(100), product.processor)) << product.model << true
            << QString();
        QTest::addRow("%s, one byte too large", qPrintable(product.key))
            << text(HexFixture::file(HexFixture::pattern(product.maxImageBytes() + 1), product.processor))
            << product.model << false << QString();
    }
    const QString pellix = QStringLiteral("PIC18F4321");
    auto badChecksum = HexFixture::file(HexFixture::pattern(40), pellix);
    badChecksum[1].chop(2);
    badChecksum[1] += QStringLiteral("00");
    QTest::newRow("bad checksum") << text(badChecksum) << QStringLiteral("Pellix") << false << QString();
    QTest::newRow("unknown processor")
        << text(HexFixture::file(HexFixture::pattern(40), QStringLiteral("PIC18F452")))
        << QStringLiteral("Pellix") << false << QString();
    QTest::newRow("one line") << QByteArray(":00000001FF\r\n") << QStringLiteral("Pellix") << false
                              << QString();
    QTest::newRow("empty file") << QByteArray() << QStringLiteral("Pellix") << false << QString();
    // The model is compared before the image is read: a file for another model is
    // refused for that, whatever else is wrong with it.
    QTest::newRow("pellix file, handheld shown")
        << text(HexFixture::file(HexFixture::pattern(100), pellix)) << QStringLiteral("Orvane Handheld")
        << false << NotForThe + QStringLiteral("Orvane Handheld");
    QTest::newRow("too large pellix file, handheld shown")
        << text(HexFixture::file(HexFixture::pattern(9000), pellix)) << QStringLiteral("Orvane Handheld")
        << false << NotForThe + QStringLiteral("Orvane Handheld");
}

void TestFirmwareFileCheck::verdict() {
    QFETCH(QByteArray, contents);
    QFETCH(QString, shownModel);
    QFETCH(bool, accepted);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const auto path = dir.filePath(QStringLiteral("firmware.hex"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();

    const auto result = FirmwareFileCheck::check(path, ProductRule::shownModel(shownModel));
    QCOMPARE(result.accepted, accepted);
    QCOMPARE(result.refusal.isEmpty(), accepted);
    if (!refusal.isEmpty())
        QCOMPARE(result.refusal, refusal);
    if (accepted) {
        QCOMPARE(result.lines.join(QLatin1String("\r\n")).toLatin1() + "\r\n", contents);
        QCOMPARE(result.product, ProductTable::find(result.processor));
    }
    // Loading alone refuses only what cannot name a processor.
    const auto loaded = FirmwareFileCheck::load(path);
    QCOMPARE(loaded.ok, !result.lines.isEmpty());
    if (loaded.ok) {
        const auto verdict = FirmwareFileCheck::checkProcessor(loaded.lines, loaded.processor,
                                                               ProductRule::shownModel(shownModel));
        QCOMPARE(verdict.accepted(), accepted);
        QCOMPARE(verdict.refusal, result.refusal);
    } else {
        QCOMPARE(loaded.refusal, result.refusal);
    }
}

void TestFirmwareFileCheck::sameProduct_data() {
    QTest::addColumn<QString>("fileProduct");
    QTest::addColumn<char>("digit");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("handheld file, handheld") << "handheld" << '1' << QString();
    QTest::newRow("ruveviroder file, ruveviroder") << "ruveviroder" << '2' << QString();
    QTest::newRow("pellix file, pellix") << "pellix" << '3' << QString();
    QTest::newRow("motor file, motor controller") << "motor" << '4' << QString();
    QTest::newRow("handheld file, pellix") << "handheld" << '3' << NotForThe + QStringLiteral("Pellix");
    QTest::newRow("pellix file, handheld")
        << "pellix" << '1' << NotForThe + QStringLiteral("Orvane Handheld");
    // The window takes a Motor Controller file for any model; several devices written
    // unattended must not get a file of another product.
    QTest::newRow("motor file, handheld") << "motor" << '1' << NotForThe + QStringLiteral("Orvane Handheld");
    QTest::newRow("handheld file, motor controller")
        << "handheld" << '4' << NotForThe + QStringLiteral("Orvane Motor Controller");
    QTest::newRow("digit of no product")
        << "pellix" << '9'
        << NotForThe + QStringLiteral("device whose identify reply names no product (digit \"9\")");
}

void TestFirmwareFileCheck::sameProduct() {
    QFETCH(QString, fileProduct);
    QFETCH(char, digit);
    QFETCH(QString, refusal);
    QCOMPARE(ProductRule::sameProduct(digit).refusal(*ProductTable::findByKey(fileProduct)), refusal);
}

void TestFirmwareFileCheck::shownModel_data() {
    QTest::addColumn<QString>("fileProduct");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("handheld file, handheld shown") << "handheld"
                                                   << "Orvane Handheld" << QString();
    QTest::newRow("handheld file, pellix shown") << "handheld"
                                                 << "Pellix" << NotForThe + QStringLiteral("Pellix");
    // The label as the window shows it before any device was found.
    QTest::newRow("pellix file, nothing found yet")
        << "pellix"
        << "Orvane Product" << NotForThe + QStringLiteral("Orvane Product");
    // A product whose row names no model goes wherever the window sends it.
    QTest::newRow("motor file, handheld shown") << "motor"
                                                << "Orvane Handheld" << QString();
    QTest::newRow("motor file, nothing found yet") << "motor"
                                                   << "Orvane Product" << QString();
}

void TestFirmwareFileCheck::shownModel() {
    QFETCH(QString, fileProduct);
    QFETCH(QString, model);
    QFETCH(QString, refusal);
    const Product& file = *ProductTable::findByKey(fileProduct);
    QCOMPARE(ProductRule::shownModel(model).refusal(file), refusal);
    // Recovery mode compares nothing.
    QCOMPARE(ProductRule::anyDevice().refusal(file), QString());
}

QTEST_MAIN(TestFirmwareFileCheck)
#include "tst_firmwarefilecheck.moc"
