// The file checks of a front end without a window: the same verdicts and the same
// refusal texts as the window's Browse gives in its message boxes, and the rule that
// a file goes only to a device of its own product.
#include "gui/window1.h"
#include "engine/firmware/firmwarefilecheck.h"
#include "engine/firmware/producttable.h"
#include "hexfixture.h"
#include "support/fakeplatform.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

class TestFirmwareFileCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sameVerdictAsTheWindow_data();
    void sameVerdictAsTheWindow();
    void deviceRefusal_data();
    void deviceRefusal();
};

void TestFirmwareFileCheck::sameVerdictAsTheWindow_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("processor");
    QTest::addColumn<bool>("accepted");

    const auto text = [](const QStringList& lines) {
        return lines.join(QLatin1String("\r\n")).toLatin1() + "\r\n";
    };
    for (const auto& product : ProductTable::rows()) {
        QTest::addRow("%s, valid", qPrintable(product.key))
            << text(HexFixture::file(HexFixture::pattern(100), product.processor)) << product.processor
            << true;
        QTest::addRow("%s, one byte too large", qPrintable(product.key))
            << text(HexFixture::file(HexFixture::pattern(product.maxImageBytes() + 1), product.processor))
            << product.processor << false;
    }
    const QString pellix = QStringLiteral("PIC18F4321");
    auto badChecksum = HexFixture::file(HexFixture::pattern(40), pellix);
    badChecksum[1].chop(2);
    badChecksum[1] += QStringLiteral("00");
    QTest::newRow("bad checksum") << text(badChecksum) << pellix << false;
    QTest::newRow("unknown processor")
        << text(HexFixture::file(HexFixture::pattern(40), QStringLiteral("PIC18F452"))) << pellix << false;
    QTest::newRow("processor with a trailing space")
        << text(HexFixture::file(HexFixture::pattern(40), pellix + QLatin1Char(' '))) << pellix << false;
    QTest::newRow("one line") << QByteArray(":00000001FF\r\n") << pellix << false;
    QTest::newRow("empty file") << QByteArray() << pellix << false;
}

void TestFirmwareFileCheck::sameVerdictAsTheWindow() {
    QFETCH(QByteArray, contents);
    QFETCH(QString, processor);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const auto path = dir.filePath(QStringLiteral("firmware.hex"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();

    FakePlatform platform{1.0, false};
    Window1 window(platform);
    window.WIZARD_PAGE = 2;
    window.UpdateScreen();
    // The model the file's processor asks for, so that only the file's own checks decide.
    const Product* product = ProductTable::find(processor);
    window.lblModel->setText(product->model);
    platform.fileChoices << path;
    window.cmdBrowse_Action();

    const auto result = FirmwareFileCheck::check(path);
    QCOMPARE(result.accepted, accepted);
    QCOMPARE(window.WIZARD_PAGE == 3, accepted);
    if (accepted) {
        QVERIFY(platform.messages.isEmpty());
        QCOMPARE(result.product, product);
        QCOMPARE(result.lines, window.session().imageLines());
    } else {
        QCOMPARE(platform.messages, QStringList{result.refusal});
    }
}

void TestFirmwareFileCheck::deviceRefusal_data() {
    QTest::addColumn<QString>("fileProduct");
    QTest::addColumn<char>("digit");
    QTest::addColumn<QString>("refusal");
    const QString prefix = QStringLiteral("This file is not a valid firmware image for the ");
    QTest::newRow("handheld file, handheld") << "handheld" << '1' << QString();
    QTest::newRow("ruveviroder file, ruveviroder") << "ruveviroder" << '2' << QString();
    QTest::newRow("pellix file, pellix") << "pellix" << '3' << QString();
    QTest::newRow("motor file, motor controller") << "motor" << '4' << QString();
    QTest::newRow("handheld file, pellix") << "handheld" << '3' << prefix + QStringLiteral("Pellix");
    QTest::newRow("pellix file, handheld") << "pellix" << '1' << prefix + QStringLiteral("Orvane Handheld");
    // The window takes a Motor Controller file for any model; several devices written
    // unattended must not get a file of another product.
    QTest::newRow("motor file, handheld") << "motor" << '1' << prefix + QStringLiteral("Orvane Handheld");
    QTest::newRow("handheld file, motor controller")
        << "handheld" << '4' << prefix + QStringLiteral("Orvane Motor Controller");
    QTest::newRow("digit of no product")
        << "pellix" << '9'
        << prefix + QStringLiteral("device whose identify reply names no product (digit \"9\")");
}

void TestFirmwareFileCheck::deviceRefusal() {
    QFETCH(QString, fileProduct);
    QFETCH(char, digit);
    QFETCH(QString, refusal);
    QCOMPARE(FirmwareFileCheck::deviceRefusal(*ProductTable::findByKey(fileProduct), digit), refusal);
}

QTEST_MAIN(TestFirmwareFileCheck)
#include "tst_firmwarefilecheck.moc"
