// The wizard's pages and navigation as a user meets them, and the build
// variants' differences.
#include "engine/session/sessionseam.h"
#include "gui/frmabout.h"
#include "gui/frmagree.h"
#include "gui/frmprogress.h"
#include "gui/menubar1.h"
#include "gui/progresswheel.h"
#include "gui/tarnwick.h"
#include "gui/textarea.h"
#include "gui/window1.h"
#include "platform/periodtimer.h"
#include "support/fakeplatform.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

Q_DECLARE_METATYPE(BuildVariant)

namespace {
struct Rig {
    FakePlatform platform{1.0, false};
    std::unique_ptr<Window1> window;
    explicit Rig(BuildVariant variant = BuildVariant::MacX64) {
        platform.portList.add(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("ftdi_sio"));
        platform.portList.add(QStringLiteral("/dev/ttyACM0"), QStringLiteral("cdc_acm"));
        window = std::make_unique<Window1>(platform, variant);
    }
    Window1& w() { return *window; }
    // Moves to a page the way the agreement window does, without a scan.
    void goTo(std::int64_t page) {
        for (std::int64_t p = 1; p <= page; ++p) {
            window->WIZARD_PAGE = p;
            window->UpdateScreen();
            window->tmrAuto->setEnabled(false);
        }
    }
};

QRadioButton* selectedStep(Window1& w) {
    for (auto* r : {w.rdoIntro, w.rdoDiscovery, w.rdoFirmware, w.rdoProgram, w.rdoFinish}) {
        if (r->isChecked())
            return r;
    }
    return nullptr;
}

// Within the window's visible content, as opposed to placed beyond its edge.
bool onScreen(Window1& w, QWidget* control) {
    const QRect content(0, 0, w.contentWidth(), Window1::ContentHeight);
    QRect place = control->geometry();
    if (control->parentWidget() != w.centralWidget())
        place.translate(control->parentWidget()->pos());
    return control->isVisibleTo(&w) && content.intersects(place);
}
} // namespace

class TestWizard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void windowOpens();
    void pages_data();
    void pages();
    void pageOutsideRangeChangesNothing();
    void continueOpensAgreement();
    void agreementCancelAndAgree();
    void goBackAndClose();
    void finishedQuits();
    void discoveryPageStartsScanOnlyWithoutPickedPort();
    void titleClickTogglesWidth();
    void escapePressesRecovery();
    void progressWindowIsCreatedAfresh();
    void scanEndMovesOnlyFromDeviceDiscovery_data();
    void scanEndMovesOnlyFromDeviceDiscovery();
    void secondaryWindowTitlesStandAlone();
    void aboutBox();
    void editActionsActOnFocusedText();
    void variants_data();
    void variants();
};

void TestWizard::windowOpens() {
    Rig rig;
    auto& w = rig.w();
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarnwick!"));
    QCOMPARE(w.contentWidth(), 571);
    QCOMPARE(w.centralWidget()->height(), 357);
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QCOMPARE(w.lblTitle->text(), QStringLiteral("Introduction"));
    QVERIFY(!w.cmdBack->isVisibleTo(&w));
    QVERIFY(w.cmdContinue->isEnabled());
    QCOMPARE(w.rectIntro->y(), 146);
    QVERIFY(w.TextArea2->text().startsWith(QStringLiteral("Welcome to the Tarnwick application.")));
    QCOMPARE(w.PopupMenu1->count(), 3);
    QCOMPARE(w.PopupMenu1->itemText(0), QStringLiteral("Select Port"));
    QCOMPARE(w.PopupMenu1->itemText(1), QStringLiteral("/dev/ttyUSB0 ftdi_sio"));
    QCOMPARE(w.PopupMenu1->itemText(2), QStringLiteral("/dev/ttyACM0 cdc_acm"));
    QCOMPARE(w.PopupMenu1->currentIndex(), 0);
    QCOMPARE(w.portsCounted(), std::int64_t(2));
    for (auto* t : {&SessionSeam::discoverTimer(w.scan()), w.tmrAuto, &SessionSeam::programTimer(w.session()),
                    &SessionSeam::watchdog(w.session())})
        QVERIFY(!t->isEnabled());
    QVERIFY(!w.cmdRecovery->isVisibleTo(&w));
    // The file controls lie under the introduction panel; the hidden buttons never show.
    QVERIFY(w.rectIntro->geometry().contains(w.lblFilename->geometry()));
    QVERIFY(!onScreen(w, w.pbHello));
    QVERIFY(!onScreen(w, w.cmdAuto));
    QVERIFY(!SessionSeam::serial(w.session()).isOpen());
    QCOMPARE(w.Label1->text(), QStringLiteral("Port Closed. Idle..."));
}

void TestWizard::pages_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("introTop");
    QTest::addColumn<int>("discoveryTop");
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("backEnabled");
    QTest::addColumn<bool>("continueEnabled");
    QTest::addColumn<QString>("continueCaption");
    QTest::addColumn<bool>("browseVisible");
    QTest::addColumn<bool>("programVisible");
    QTest::addColumn<bool>("lineVisible");

    QTest::newRow("0 Introduction") << 0 << "Introduction" << 146 << 500 << "rdoIntro" << false << true
                                    << "Continue" << true << false << false;
    QTest::newRow("1 Device Discovery") << 1 << "Device Discovery" << 500 << 146 << "rdoDiscovery" << true
                                        << true << "Continue" << true << false << false;
    QTest::newRow("2 Select Firmware File") << 2 << "Select Firmware File" << 500 << 501 << "rdoFirmware"
                                            << true << false << "Continue" << true << false << true;
    QTest::newRow("3 Program Device") << 3 << "Program Device" << 500 << 501 << "rdoProgram" << true << false
                                      << "Continue" << false << true << true;
    QTest::newRow("4 Finish Up") << 4 << "Finish Up" << 500 << 501 << "rdoFinish" << false << true
                                 << "Finished" << false << false << false;
}

void TestWizard::pages() {
    QFETCH(int, page);
    QFETCH(QString, title);
    QFETCH(int, introTop);
    QFETCH(int, discoveryTop);
    QFETCH(QString, step);
    QFETCH(bool, backEnabled);
    QFETCH(bool, continueEnabled);
    QFETCH(QString, continueCaption);
    QFETCH(bool, browseVisible);
    QFETCH(bool, programVisible);
    QFETCH(bool, lineVisible);

    Rig rig;
    auto& w = rig.w();
    rig.goTo(page);
    QCOMPARE(w.lblTitle->text(), title);
    QCOMPARE(w.rectIntro->y(), introTop);
    QCOMPARE(w.rectDiscovery->y(), discoveryTop);
    // Reached in order: only the current step's radio button is enabled, and it is selected.
    QCOMPARE(selectedStep(w)->objectName(), step);
    for (auto* r : {w.rdoIntro, w.rdoDiscovery, w.rdoFirmware, w.rdoProgram, w.rdoFinish})
        QCOMPARE(r->isEnabled(), r->objectName() == step);
    // Step labels of the pages reached are enabled; the next one is not.
    const QList<QLabel*> labels{w.lblRDOIntro, w.lblRDODiscovery, w.lblRDOFirmware, w.lblRDOProgram,
                                w.lblRDOFinish};
    for (int i = 0; i <= page; ++i)
        QVERIFY2(labels.at(i)->isEnabled(), qPrintable(labels.at(i)->objectName()));
    if (page < 4)
        QVERIFY(!labels.at(page + 1)->isEnabled());
    QCOMPARE(w.cmdBack->isEnabled(), backEnabled);
    QCOMPARE(w.cmdContinue->isEnabled(), continueEnabled);
    QCOMPARE(w.cmdContinue->text(), continueCaption);
    QCOMPARE(w.cmdBrowse->isVisibleTo(&w), browseVisible);
    QCOMPARE(w.cmdProgram->isVisibleTo(&w), programVisible);
    QCOMPARE(w.Line1->isVisibleTo(&w), lineVisible);
    if (page == 4) {
        QCOMPARE(w.lblFileDesc->text(), QStringLiteral("Update completed successfully!"));
        QCOMPARE(w.lblFileDesc->font().pixelSize(), 20);
    }
    if (page >= 2) {
        // The file controls are uncovered.
        QVERIFY(onScreen(w, w.lblFileDesc));
        QVERIFY(!onScreen(w, w.rectIntro));
        QVERIFY(!onScreen(w, w.rectDiscovery));
    }
}

void TestWizard::pageOutsideRangeChangesNothing() {
    Rig rig;
    auto& w = rig.w();
    w.WIZARD_PAGE = 7;
    w.UpdateScreen();
    QCOMPARE(w.lblTitle->text(), QStringLiteral("Introduction"));
    QVERIFY(w.rdoIntro->isChecked());
}

void TestWizard::continueOpensAgreement() {
    Rig rig;
    auto& w = rig.w();
    QTest::mouseClick(w.cmdContinue, Qt::LeftButton);
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(0));
    auto* agree = w.agreementWindow();
    QVERIFY(agree->isVisible());
    QCOMPARE(agree->windowTitle(), QStringLiteral("Warning"));
    QVERIFY(agree->PushButton2->isDefault());
    QCOMPARE(agree->PushButton1->text(), QStringLiteral("I Agree && Continue"));
    // Pressing Continue again shows the same single window.
    QTest::mouseClick(w.cmdContinue, Qt::LeftButton);
    QCOMPARE(w.agreementWindow(), agree);
}

void TestWizard::agreementCancelAndAgree() {
    Rig rig;
    auto& w = rig.w();
    w.cmdContinue_Action();
    QPointer<frmAgree> first = w.agreementWindow();
    QTest::mouseClick(first->PushButton2, Qt::LeftButton);
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(0));
    QVERIFY(!first || !first->isVisible());

    // A fresh window after the first was closed.
    w.cmdContinue_Action();
    auto* second = w.agreementWindow();
    QVERIFY(second->isVisible());
    QTest::mouseClick(second->PushButton1, Qt::LeftButton);
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(1));
    QCOMPARE(w.lblTitle->text(), QStringLiteral("Device Discovery"));
    w.tmrAuto->setEnabled(false);
    QPointer<frmAgree> agreed = second;
    QVERIFY(!agreed || !agreed->isVisible());
}

void TestWizard::goBackAndClose() {
    Rig rig;
    auto& w = rig.w();
    rig.goTo(3);
    w.lblFilename->setText(QStringLiteral("fw.hex [File Verified]"));
    QTest::mouseClick(w.cmdBack, Qt::LeftButton);
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(2));
    QCOMPARE(w.lblFilename->text(), QStringLiteral("Please select a file..."));
    QVERIFY(!w.cmdProgram->isVisibleTo(&w));
    QTest::mouseClick(w.cmdClose, Qt::LeftButton);
    QCOMPARE(rig.platform.quitCount, 1);
    w.close();
    QCOMPARE(rig.platform.quitCount, 2);
    w.menuBar1->FileQuit->trigger();
    QCOMPARE(rig.platform.quitCount, 3);
}

void TestWizard::finishedQuits() {
    Rig rig;
    auto& w = rig.w();
    rig.goTo(4);
    QVERIFY(!w.cmdBack->isEnabled());
    QTest::mouseClick(w.cmdContinue, Qt::LeftButton);
    QCOMPARE(rig.platform.quitCount, 1);
    QVERIFY(w.agreementWindow()->isHidden());
}

void TestWizard::discoveryPageStartsScanOnlyWithoutPickedPort() {
    Rig rig;
    auto& w = rig.w();
    w.WIZARD_PAGE = 1;
    w.UpdateScreen();
    QVERIFY(w.tmrAuto->isEnabled());
    w.tmrAuto->setEnabled(false);

    w.PopupMenu1->setCurrentIndex(1);
    w.WIZARD_PAGE = 1;
    w.UpdateScreen();
    QVERIFY(!w.tmrAuto->isEnabled());
}

void TestWizard::titleClickTogglesWidth() {
    Rig rig;
    auto& w = rig.w();
    w.move(100, 50);
    const auto left = w.x();
    QVERIFY(!onScreen(w, w.PopupMenu1));
    QTest::mouseClick(w.lblTitle, Qt::LeftButton);
    QCOMPARE(w.contentWidth(), 930);
    QVERIFY(w.isExpanded());
    QCOMPARE(w.x(), left);
    for (QWidget* c : std::initializer_list<QWidget*>{w.PopupMenu1, w.PB1, w.PopupMenu2, w.Listbox1,
                                                      w.TextArea1, w.Label1})
        QVERIFY2(onScreen(w, c), qPrintable(c->objectName()));
    QVERIFY(!onScreen(w, w.ProgressWheel1));
    QCOMPARE(w.Label1->width(), 317);
    QVERIFY(!w.lblTitle_MouseDown(0, 0));
    QCOMPARE(w.contentWidth(), 571);
    QVERIFY(!w.isExpanded());
    QVERIFY(!onScreen(w, w.Listbox1));
    // From any width other than 930 the first click gives 930.
    w.setContentWidth(700);
    w.lblTitle_MouseDown(0, 0);
    QCOMPARE(w.contentWidth(), 930);
}

void TestWizard::escapePressesRecovery() {
    Rig rig;
    auto& w = rig.w();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    rig.goTo(1);
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(!w.Recovery);
    // Shown by hand, it still does not act: only a scan that found nothing offers it.
    w.cmdRecovery->setVisible(true);
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(!w.Recovery);
    // A scan of no ports finds nothing.
    SessionSeam::CurrentPort(w.scan()) = 0;
    SessionSeam::PortCount(w.scan()) = 0;
    SessionSeam::DevicesFound(w.scan()) = 0;
    SessionSeam::CheckforDevice(w.scan());
    QVERIFY(w.cmdRecovery->isVisibleTo(&w));
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(w.Recovery);
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(2));
}

void TestWizard::progressWindowIsCreatedAfresh() {
    Rig rig;
    auto& w = rig.w();
    w.showProgressWindow();
    auto* progress = w.progressWindow();
    QCOMPARE(progress->windowTitle(), QStringLiteral("Please Wait"));
    QCOMPARE(progress->windowModality(), Qt::WindowModal);
    QCOMPARE(progress->Label1->text(), QStringLiteral("Searching for Device. Please wait..."));
    progress->ProgressBar1->setValue(42);
    progress->Label1->setText(QStringLiteral("changed"));
    QCOMPARE(w.progressWindow(), progress);
    w.closeProgressWindow();
    QVERIFY(!w.progressWindowOpen());
    auto* fresh = w.progressWindow();
    QCOMPARE(fresh->ProgressBar1->value(), 0);
    QCOMPARE(fresh->Label1->text(), QStringLiteral("Searching for Device. Please wait..."));

    // The cancel key closes it as its close button does: the next use is fresh too.
    w.showProgressWindow();
    fresh->ProgressBar1->setValue(7);
    QTest::keyClick(fresh, Qt::Key_Escape);
    QVERIFY(!w.progressWindowOpen());
    QCOMPARE(w.progressWindow()->ProgressBar1->value(), 0);
}

void TestWizard::scanEndMovesOnlyFromDeviceDiscovery_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("found");
    for (int page = 1; page <= 3; ++page) {
        for (int found = 0; found <= 2; ++found)
            QTest::newRow(qPrintable(QStringLiteral("page %1, %2 found").arg(page).arg(found)))
                << page << found;
    }
}

// The end of a scan moves the wizard on from Device Discovery only; elsewhere it
// changes nothing but the log and the device labels.
void TestWizard::scanEndMovesOnlyFromDeviceDiscovery() {
    QFETCH(int, page);
    QFETCH(int, found);
    Rig rig;
    auto& w = rig.w();
    rig.goTo(page);
    const bool continueEnabled = w.cmdContinue->isEnabled();
    SessionSeam::setPhase(w.session(), RunPhase::Scanning);
    QVERIFY(!w.cmdBack->isEnabled());
    SessionSeam::PortCount(w.scan()) = 2;
    SessionSeam::CurrentPort(w.scan()) = 2;
    SessionSeam::DevicesFound(w.scan()) = found;
    SessionSeam::CheckforDevice(w.scan());
    QCOMPARE(w.session().phase(), RunPhase::Idle);
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(page == 1 && found == 1 ? 2 : page));
    QCOMPARE(w.cmdRecovery->isVisibleTo(&w), page == 1 && found == 0);
    QCOMPARE(w.recoveryOffered(), page == 1 && found == 0);
    QVERIFY(w.cmdBack->isEnabled());
    if (page != 1)
        QCOMPARE(w.cmdContinue->isEnabled(), continueEnabled);
    else if (found == 0)
        QVERIFY(!w.cmdContinue->isEnabled());
}

// The agreement and progress windows carry their own titles and nothing else:
// no display name is set for the platform to append.
void TestWizard::secondaryWindowTitlesStandAlone() {
    Rig rig;
    auto& w = rig.w();
    QCOMPARE(w.agreementWindow()->windowTitle(), QStringLiteral("Warning"));
    QCOMPARE(w.progressWindow()->windowTitle(), QStringLiteral("Please Wait"));
    QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Tarnwick"));
}

void TestWizard::aboutBox() {
    Rig rig;
    auto& w = rig.w();
    w.menuBar1->AboutItem->trigger();
    QCOMPARE(rig.platform.modalDialogs.size(), 1);
    auto* about = qobject_cast<frmAbout*>(rig.platform.modalDialogs.at(0).data());
    QVERIFY(about);
    QVERIFY(about->isModal());
    QCOMPARE(about->windowTitle(), QStringLiteral("About Tarnwick!"));
    QCOMPARE(about->Label1->text(),
             QStringLiteral("Version: 1.2.0  Last Updated: Wed October 23, 202019 10:17 AM"));
    QVERIFY(about->Label2->text().contains(QStringLiteral("trademark")));
    QVERIFY(about->PushButton1->isDefault());
    QVERIFY(w._AboutItem_Action());
    QCOMPARE(rig.platform.modalDialogs.at(1).data(), about); // still open: the same one
    QTest::mouseClick(about->PushButton1, Qt::LeftButton);
    QVERIFY(about->isHidden());
}

void TestWizard::editActionsActOnFocusedText() {
    Rig rig;
    auto& w = rig.w();
    w.show();
    w.LogTxt(QStringLiteral("Device Found."));
    w.setContentWidth(930);
    w.TextArea1->setFocus();
    QTRY_VERIFY(QApplication::focusWidget() == w.TextArea1);
    w.menuBar1->EditSelectAll->trigger();
    w.menuBar1->EditCopy->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Device Found.\n"));
    w.menuBar1->EditClear->trigger();
    QVERIFY(w.TextArea1->toPlainText().isEmpty());
    w.menuBar1->EditUndo->trigger();
    QCOMPARE(w.TextArea1->toPlainText(), QStringLiteral("Device Found.\n"));
}

void TestWizard::variants_data() {
    QTest::addColumn<BuildVariant>("variant");
    QTest::addColumn<QString>("lineEnd");
    QTest::addColumn<int>("buttonHeight");
    QTest::addColumn<QString>("quitCaption");
    QTest::addColumn<QString>("quitShortcut");
    QTest::addColumn<QRect>("textArea1");
    QTest::addColumn<QPoint>("label1");
    QTest::addColumn<QString>("aboutLine");
    QTest::addColumn<QString>("bootloader29");

    const QString now = QStringLiteral("Version: 1.2.0  Last Updated: Wed October 23, 202019 10:17 AM");
    QTest::newRow("macOS x86-64") << BuildVariant::MacX64 << "\r" << 20 << "&Quit"
                                  << "Ctrl+Q" << QRect(579, 204, 337, 125) << QPoint(596, 335) << now
                                  << "Connected to Zarazaravod Boot Loader v1.7";
    QTest::newRow("macOS i386") << BuildVariant::MacI386 << "\r" << 20 << "&Quit"
                                << "Ctrl+Q" << QRect(579, 264, 337, 167) << QPoint(570, 337)
                                << "Version: 1.0.1 Beta 1 Last Updated: Jan 1, 2011 07:04 AM"
                                << "Connected to Dunmere Boot Loader v1.7";
    QTest::newRow("Windows") << BuildVariant::Windows << "\r\n"
                             << 33 << "E&xit"
                             << "" << QRect(579, 204, 337, 125) << QPoint(596, 335) << now
                             << "Connected to Zarazaravod Boot Loader v1.7";
}

void TestWizard::variants() {
    QFETCH(BuildVariant, variant);
    QFETCH(QString, lineEnd);
    QFETCH(int, buttonHeight);
    QFETCH(QString, quitCaption);
    QFETCH(QString, quitShortcut);
    QFETCH(QRect, textArea1);
    QFETCH(QPoint, label1);
    QFETCH(QString, aboutLine);
    QFETCH(QString, bootloader29);

    Rig rig(variant);
    auto& w = rig.w();
    const auto welcome = w.TextArea2->text();
    QVERIFY(welcome.contains(QStringLiteral("Halvorn Micro devices.") + lineEnd + lineEnd +
                             QStringLiteral("WARNING:") + lineEnd + QStringLiteral(" ") + lineEnd));
    QCOMPARE(welcome.split(lineEnd).size(), 21);
    // Shown as separate lines whatever the stored line end.
    QCOMPARE(w.TextArea2->document()->blockCount(), 21);

    for (auto* b : {w.cmdClose, w.cmdContinue, w.cmdBack, w.cmdBrowse, w.cmdProgram})
        QCOMPARE(b->height(), buttonHeight);
    QCOMPARE(w.cmdRecovery->height(), variant == BuildVariant::Windows ? 33 : 22);

    QCOMPARE(w.menuBar1->FileQuit->text(), quitCaption);
    QCOMPARE(w.menuBar1->FileQuit->shortcut().toString(), quitShortcut);
    QCOMPARE(w.menuBar1->EditCopy->shortcut().toString(), QStringLiteral("Ctrl+C"));
    QCOMPARE(w.menuBar1->EditClear->shortcut().toString(), QString());
    QCOMPARE(w.menuBar1->AboutItem->shortcut().toString(), QStringLiteral("Ctrl+A"));

    QCOMPARE(w.TextArea1->geometry(), textArea1);
    QCOMPARE(w.Label1->pos(), label1);
    QCOMPARE(w.Listbox1->height(), variant == BuildVariant::MacI386 ? 166 : 106);
    QCOMPARE(frmAbout::versionLine(variant), aboutLine);

    // The connection line for device character 29.
    SessionSeam::setPhase(w.session(), RunPhase::Polling);
    SessionSeam::state(w.session()).RowSizeB = 8;
    SessionSeam::state(w.session()).PageSizeR = 8;
    SessionSeam::state(w.session()).AppVectorAddr = 0x3E38;
    SessionSeam::state(w.session()).InPkt = QByteArray("\x1d\x81\x07K");
    SessionSeam::ProcessPkt(w.session());
    QCOMPARE(w.Label1->text(), bootloader29);
}

int main(int argc, char** argv) {
    // The program's own application object, so that its settings are under test too.
    Tarnwick app(argc, argv);
    TestWizard test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_wizard.moc"
