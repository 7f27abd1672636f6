// What a user can do while a scan or a programming run owns the window, tried
// through the real window (clicks at a control's centre through the window
// system, keys to whatever has the focus, and the handlers called directly, as
// a late key or timer would) against the simulated device. No path may reach
// Finish Up unless the device's flash is byte for byte the file that was
// verified when Program was pressed.
#include "e2erig.h"
#include "engine/firmware/producttable.h"
#include "engine/session/sessionseam.h"
#include "gui/frmagree.h"
#include "gui/frmprogress.h"
#include "updatecheck.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <functional>

namespace {

QString exampleFile(const QString& name) {
    return QStringLiteral(TARNWICK_SOURCE_DIR "/examples/") + name;
}

const QString HandheldFile = exampleFile(QStringLiteral("handheld-1.2.4.hex"));
// A Motor Controller file is accepted whatever model was discovered.
const QString OtherFile = exampleFile(QStringLiteral("motor-1.2.4.hex"));

// A click where the user would click: at the control's centre, through the
// window system, so that whatever lies there, a modal window or a disabled
// button decides what happens, as on a real screen.
void userClick(Window1& w, QWidget* control) {
    const QPoint at = control->mapTo(&w, control->rect().center());
    QTest::mouseClick(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
}

// A key press to whatever has the keyboard focus, through the window system.
void userKey(Window1& w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWindow* target = QGuiApplication::focusWindow();
    QTest::keyClick(target ? target : w.windowHandle(), key, modifiers);
}

// Everything a user or a late event could try while the window is owned.
void tryEverything(E2eRig& rig, Window1& w) {
    w.closeProgressWindow();
    QVERIFY(!w.progressWindowOpen());
    rig.platform.fileChoices = QStringList{OtherFile, OtherFile, OtherFile};
    for (QWidget* control : {static_cast<QWidget*>(w.cmdBack), static_cast<QWidget*>(w.cmdContinue),
                             static_cast<QWidget*>(w.cmdBrowse), static_cast<QWidget*>(w.cmdProgram),
                             static_cast<QWidget*>(w.cmdRecovery)})
        userClick(w, control);
    userKey(w, Qt::Key_Escape);
    userKey(w, Qt::Key_Space);
    userKey(w, Qt::Key_Return);
    w.cmdBack_Action();
    w.cmdBrowse_Action();
    w.cmdContinue_Action();
    if (auto* agree = w.agreementWindow()) {
        agree->PushButton1_Action();
        agree->close();
    }
    w.cmdRecovery_Action();
    w.cmdAuto_Action();
    w.tmrAuto_Action();
    w.pbHello_Action();
    w.closeProgressWindow();
    w.cmdProgram_Action();
    w.PB1_Action();
}

} // namespace

class TestUserPaths : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void duringARun_data();
    void duringARun();
    void recoveryAfterAGoodScan();
    void duringAScan();
    void keyboardWalk_data();
    void keyboardWalk();
    void firstFocusAndSpaceOnIntroduction();
};

void TestUserPaths::duringARun_data() {
    QTest::addColumn<bool>("expanded");
    QTest::addColumn<int>("command");
    QTest::newRow("everything at command 3") << false << 3;
    QTest::newRow("everything at command 40, expanded view") << true << 40;
    QTest::newRow("everything after the last command") << false << -1;
}

// A run owns the window from Program to Finish Up: closing the progress window,
// Go Back, Browse with another file, Manual Flash, Auto, "Hello?", Recovery and
// the agreement change nothing, and the run writes the verified file.
void TestUserPaths::duringARun() {
    QFETCH(bool, expanded);
    QFETCH(int, command);
    E2eRig rig(0.25);
    auto& device = rig.addDevice();
    const auto initial = device.flash();
    auto& w = rig.open();
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    if (expanded)
        w.lblTitle_MouseDown(0, 0);
    QVERIFY(rig.reachProgramPage(HandheldFile));
    const int dialogs = rig.platform.fileDialogs;
    // The manual flash panel has a port and a product picked, ready to press.
    w.PopupMenu2->setCurrentIndex(3);

    QByteArray sentWhenTried;
    bool tried = false;
    QObject context;
    const auto interfere = [&] {
        if (tried)
            return;
        tried = true;
        sentWhenTried = device.received();
        tryEverything(rig, w);
        if (expanded)
            userClick(w, w.PB1);
    };
    QObject::connect(&device, &SimulatedDevice::commandHandled, &context, [&](int n, const QByteArray&) {
        if (n == command)
            QTimer::singleShot(0, &context, interfere);
    });
    userClick(w, w.cmdProgram);
    QCOMPARE(w.session().phase(), RunPhase::Polling);
    for (QWidget* control : {static_cast<QWidget*>(w.cmdBack), static_cast<QWidget*>(w.cmdProgram),
                             static_cast<QWidget*>(w.PB1), static_cast<QWidget*>(w.PopupMenu1)})
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    if (command < 0)
        QObject::connect(&w, &Window1::replyProcessed, &context, [&] {
            if (w.session().phase() == RunPhase::LastCommandSent)
                QTimer::singleShot(0, &context, interfere);
        });
    QTRY_COMPARE_WITH_TIMEOUT(w.WIZARD_PAGE, std::int64_t(4), 60000);
    QVERIFY(tried);

    QCOMPARE(rig.platform.fileDialogs, dialogs);
    QVERIFY(w.lblFilename->text().startsWith(QStringLiteral("handheld-1.2.4.hex")));
    QCOMPARE(w.Listbox1->count(), hexRows(HandheldFile).size());
    // Nothing on the link but "H", one "R", the polls and the run's commands: no
    // second scan, no stray poll in the middle of the run.
    QVERIFY(sentWhenTried.size() > 2);
    auto sent = device.received();
    QVERIFY(sent.startsWith("HR"));
    sent.remove(0, 2);
    while (sent.startsWith('\xC1'))
        sent.remove(0, 1);
    QCOMPARE(sent, device.commands().join());
    QCOMPARE(device.flash(),
             flashAfterUpdate(initial, HandheldFile, simproduct::tableRow(SimProduct::Handheld)));
    QCOMPARE(w.lblFileDesc->text(), QStringLiteral("Update completed successfully!"));
    // Finish Up is final: only "Finished" and Close.
    QVERIFY(w.cmdContinue->isEnabled());
    QVERIFY(!w.cmdBack->isEnabled());
    QVERIFY(!w.PB1->isEnabled());
    w.WIZARD_PAGE = 4;
    w.PB1_Action();
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(4));
}

// A scan that found nothing offers Recovery; a later scan that finds the
// device takes it away again, and neither a click, the cancel key nor the
// handler can then move the wizard on to Finish Up.
void TestUserPaths::recoveryAfterAGoodScan() {
    E2eRig rig(0.25);
    auto& device = rig.addDevice({}, SimulatedDevice::bootloaderOnlyFlash(SimProduct::Handheld));
    auto& w = rig.open();
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    rig.agree();
    QTRY_VERIFY(w.cmdRecovery->isVisibleTo(&w));
    QCOMPARE(w.session().phase(), RunPhase::Idle);

    // The device comes back with its application, and the user goes back and scans again.
    device.setFlash(SimulatedDevice::initialFlash(SimProduct::Handheld));
    device.reset();
    const auto initial = device.flash();
    userClick(w, w.cmdBack);
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(0));
    QVERIFY(!w.cmdRecovery->isVisibleTo(&w));
    QVERIFY(rig.reachProgramPage(HandheldFile));
    QVERIFY(!w.cmdRecovery->isVisibleTo(&w));

    w.cmdRecovery->setVisible(true); // even shown by some mistake, it does not act
    userClick(w, w.cmdRecovery);
    userKey(w, Qt::Key_Escape);
    w.cmdRecovery_Action();
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(3));
    QVERIFY(!w.Recovery);
    QCOMPARE(device.commands().size(), 0);

    userClick(w, w.cmdProgram);
    QTRY_COMPARE_WITH_TIMEOUT(w.WIZARD_PAGE, std::int64_t(4), 60000);
    QCOMPARE(device.flash(),
             flashAfterUpdate(initial, HandheldFile, simproduct::tableRow(SimProduct::Handheld)));
}

// A scan owns the window until its last port is done: with the progress window
// closed, Continue, the agreement, Browse and Go Back change nothing, the scan
// moves the wizard only from Device Discovery, and nothing is written.
void TestUserPaths::duringAScan() {
    E2eRig rig(0.25);
    rig.scanOnEvents = false;
    auto& device = rig.addDevice();
    rig.addSilentPort();
    const auto initial = device.flash();
    auto& w = rig.open();
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    SessionSeam::discoverTimer(w.scan()).setHeld(true);
    QObject context;
    bool scanning = false;
    QObject::connect(&w, &Window1::scanStarted, &context, [&] { scanning = true; });
    rig.agree();
    QTRY_VERIFY(scanning);
    QTRY_VERIFY(rig.logLines().contains(QStringLiteral("Device Found.")));
    QCOMPARE(w.session().phase(), RunPhase::Scanning);
    tryEverything(rig, w);
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(1));
    QCOMPARE(rig.platform.fileDialogs, 0);
    QCOMPARE(w.Listbox1->count(), 0);

    // The last port is done: the scan moves the wizard on from Device Discovery, once.
    SessionSeam::discoverTimer(w.scan()).tickNow();
    QCOMPARE(w.session().phase(), RunPhase::Scanning);
    SessionSeam::discoverTimer(w.scan()).tickNow();
    QCOMPARE(w.session().phase(), RunPhase::Idle);
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(2));
    QCOMPARE(device.received(), QByteArray("H"));
    QCOMPARE(device.commands().size(), 0);
    QCOMPARE(device.flash(), initial);
    QVERIFY(w.cmdBrowse->isEnabled());
    QVERIFY(w.cmdBack->isEnabled());
}

void TestUserPaths::keyboardWalk_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("expanded");
    for (int page = 0; page <= 4; ++page) {
        QTest::newRow(qPrintable(QStringLiteral("page %1").arg(page))) << page << false;
        QTest::newRow(qPrintable(QStringLiteral("page %1, expanded").arg(page))) << page << true;
    }
}

// Tab and Shift+Tab go round what the user sees, and only that.
void TestUserPaths::keyboardWalk() {
    QFETCH(int, page);
    QFETCH(bool, expanded);
    E2eRig rig(0.25);
    auto& w = rig.open();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Pages drawn in order, as the user reaches them.
    for (int shown = 1; shown <= page; ++shown) {
        w.WIZARD_PAGE = shown;
        w.UpdateScreen();
    }
    w.tmrAuto->setEnabled(false);
    if (expanded)
        w.lblTitle_MouseDown(0, 0);
    const auto text1 = w.TextArea1->toPlainText();

    for (const auto key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        QList<QWidget*> seen;
        for (int i = 0; i < 40; ++i) {
            userKey(w, key);
            QWidget* focus = QApplication::focusWidget();
            QVERIFY(focus);
            QWidget* control = focus;
            while (control->parentWidget() && control->parentWidget() != w.centralWidget() &&
                   control->parentWidget() != w.rectIntro && control->parentWidget() != w.rectDiscovery)
                control = control->parentWidget();
            QVERIFY2(
                w.userCanReach(control),
                qPrintable(
                    QStringLiteral("%1 took the focus on page %2").arg(control->objectName()).arg(page)));
            seen.append(control);
        }
        // It goes round: more than one control, and back to where it started.
        QVERIFY(QSet<QWidget*>(seen.begin(), seen.end()).size() > 1);
        QVERIFY(!seen.contains(w.cmdAuto));
        QVERIFY(!seen.contains(w.pbHello));
        QCOMPARE(seen.contains(w.TextArea1), expanded);
        QCOMPARE(seen.contains(w.PB1), expanded);
        QCOMPARE(seen.contains(w.cmdBrowse), page == 2);
        QCOMPARE(seen.contains(w.cmdProgram), page == 3);
    }
    // Tab left the editable log without typing into it.
    QCOMPARE(w.TextArea1->toPlainText(), text1);
}

// The first focus is Continue: Space opens the agreement, never the file dialog.
void TestUserPaths::firstFocusAndSpaceOnIntroduction() {
    E2eRig rig(0.25);
    rig.platform.fileChoices << OtherFile;
    auto& w = rig.open();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(QApplication::focusWidget(), w.cmdContinue);
    userKey(w, Qt::Key_Space);
    QCOMPARE(rig.platform.fileDialogs, 0);
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(0));
    QTRY_VERIFY(w.agreementWindow()->isVisible());
    QCOMPARE(w.agreementWindow()->windowTitle(), QStringLiteral("Warning"));
}

QTEST_MAIN(TestUserPaths)
#include "tst_userpaths.moc"
