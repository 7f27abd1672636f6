// Renders the windows to PNG files under the build folder, for the README and
// for a person to look at: every page at both widths, the agreement window and
// the About box, in each build variant. Each picture is checked against the
// page it claims to show: the title it must read, and the controls that page
// shows drawn at their places, uncovered, as they draw themselves, while the
// controls it hides or covers are not.
#include "gui/frmabout.h"
#include "gui/frmagree.h"
#include "gui/window1.h"
#include "platform/periodtimer.h"
#include "support/fakeplatform.h"

#include "gui/textarea.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

Q_DECLARE_METATYPE(BuildVariant)

namespace {

// Whether the picture shows the control as the control draws itself, at its
// place: it is on the page and nothing lies over it.
bool drawnAt(const QImage& picture, Window1& w, QWidget* control) {
    const QRect place(control->mapTo(&w, QPoint(0, 0)), control->size());
    if (!picture.rect().contains(place))
        return false;
    const QImage own = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return picture.copy(place).convertToFormat(QImage::Format_RGB32) == own;
}

} // namespace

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
    const char* titles[] = {"Introduction", "Device Discovery", "Select Firmware File", "Program Device",
                            "Finish Up"};
    for (int page = 0; page < 5; ++page) {
        w.WIZARD_PAGE = page;
        w.UpdateScreen();
        w.tmrAuto->setEnabled(false);
        for (const int width : {Window1::NormalWidth, Window1::ExpandedWidth}) {
            w.setContentWidth(width);
            const auto image = w.grab();
            QCOMPARE(image.width(), width);
            const QImage picture = image.toImage().convertToFormat(QImage::Format_RGB32);
            QCOMPARE(w.lblTitle->text(), QLatin1String(titles[page]));
            QVERIFY(drawnAt(picture, w, w.lblTitle));
            QVERIFY(drawnAt(picture, w, w.cmdClose));
            QVERIFY(drawnAt(picture, w, w.cmdContinue));
            // The welcome text on Introduction, the log on Device Discovery, over the file controls.
            QCOMPARE(drawnAt(picture, w, w.TextArea2), page == 0);
            QCOMPARE(drawnAt(picture, w, w.txtLog), page == 1);
            QCOMPARE(drawnAt(picture, w, w.cmdBrowse), page == 2);
            QCOMPARE(drawnAt(picture, w, w.cmdProgram), page == 3);
            QCOMPARE(drawnAt(picture, w, w.lblFileDesc), page >= 2);
            QCOMPARE(drawnAt(picture, w, w.cmdBack), page >= 1 && page <= 4);
            // The developer panel only in the expanded view.
            QCOMPARE(drawnAt(picture, w, w.PB1), width == Window1::ExpandedWidth);
            QCOMPARE(drawnAt(picture, w, w.Listbox1), width == Window1::ExpandedWidth);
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
