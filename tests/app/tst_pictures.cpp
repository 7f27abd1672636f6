// Renders the windows to PNG files under the build folder, for the README and
// for a person to look at: every page at both widths, the agreement window and
// the About box, in each build variant.
#include "app/frmabout.h"
#include "app/frmagree.h"
#include "app/window1.h"
#include "platform/periodtimer.h"
#include "support/fakeplatform.h"

#include <QDir>
#include <QPixmap>
#include <QTest>

Q_DECLARE_METATYPE(BuildVariant)

class TestPictures : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void render_data();
    void render();
};

void TestPictures::render_data() {
    QTest::addColumn<BuildVariant>("variant");
    QTest::newRow("macx64") << BuildVariant::MacX64;
    QTest::newRow("maci386") << BuildVariant::MacI386;
    QTest::newRow("windows") << BuildVariant::Windows;
}

void TestPictures::render() {
    QFETCH(BuildVariant, variant);
    const QString folder =
        QDir::current().absoluteFilePath(QStringLiteral("pictures/") + QTest::currentDataTag());
    QVERIFY(QDir().mkpath(folder));

    FakePlatform platform;
    platform.portList.add(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("ftdi_sio"));
    Window1 w(platform, variant);
    w.show();
    const char* names[] = {"0-introduction", "1-discovery", "2-firmware", "3-program", "4-finish"};
    for (int page = 0; page < 5; ++page) {
        w.WIZARD_PAGE = page;
        w.UpdateScreen();
        w.tmrAuto->setEnabled(false);
        for (const int width : {Window1::NormalWidth, Window1::ExpandedWidth}) {
            w.setContentWidth(width);
            const auto image = w.grab();
            QCOMPARE(image.width(), width);
            const auto file =
                QStringLiteral("%1/window-%2-%3.png").arg(folder, QLatin1String(names[page])).arg(width);
            QVERIFY(image.save(file));
        }
    }
    auto* agree = w.agreementWindow();
    agree->show();
    QVERIFY(agree->grab().save(folder + QStringLiteral("/agreement.png")));
    agree->close();
    auto* about = w.aboutWindow();
    about->show();
    QVERIFY(about->grab().save(folder + QStringLiteral("/about.png")));
    about->close();
}

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
