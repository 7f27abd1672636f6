// The run logs the window keeps on disk, end to end against the simulator: one file
// for the scan and one for the update, whose lines are the activity log's lines in
// order whatever the window's width, headed by the file's digest and closed by the
// outcome and the state the device was left in; complete before the watchdog's
// message; never in the way of an update; and the activity log's own Save Log As.
#include "e2erig.h"
#include "gui/textarea.h"
#include "support/runlogreader.h"
#include "updatecheck.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

QString pellixFile() {
    return QStringLiteral(TARNWICK_SOURCE_DIR "/examples/pellix-1.2.4.hex");
}

const QString NoResponse =
    QStringLiteral("No response from device. Please verify the unit is powered up and "
                   "plugged into the computer and try again. The program will now exit.");

} // namespace

Q_DECLARE_METATYPE(SimFault)

class TestRunLogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wholeUpdateIsKept_data();
    void wholeUpdateIsKept();
    void failedRunEndsWithReasonAndState_data();
    void failedRunEndsWithReasonAndState();
    void unwritableFolderCostsOneWarning();
    void saveLogAsWritesWhatTheLogShows();
    void logMenuLooksLikeEveryMenu();
    void bothLogsOfferTheirMenu_data();
    void bothLogsOfferTheirMenu();
};

void TestRunLogs::wholeUpdateIsKept_data() {
    QTest::addColumn<bool>("expanded");
    QTest::newRow("normal width") << false;
    QTest::newRow("expanded view") << true;
}

void TestRunLogs::wholeUpdateIsKept() {
    QFETCH(bool, expanded);
    QTemporaryDir logs;
    E2eRig rig(0.25);
    rig.platform.logs = logs.path();
    SimOptions options;
    options.product = SimProduct::Pellix;
    options.newVersion = QStringLiteral("1.2.4");
    auto& device = rig.addDevice(options);
    const auto initial = device.flash();
    auto& w = rig.open();
    if (expanded)
        w.lblTitle_MouseDown(0, 0);
    QVERIFY(rig.reachProgramPage(pellixFile()));
    const auto scanLines = rig.logLines();
    w.cmdProgram->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.WIZARD_PAGE, std::int64_t(4), 60000);
    const auto runLines = rig.logLines().mid(scanLines.size());
    const Product& row = simproduct::tableRow(SimProduct::Pellix);
    QCOMPARE(device.flash(), flashAfterUpdate(initial, pellixFile(), row));

    const auto files = runLogs(logs.path());
    QCOMPARE(files.size(), 2);
    // Both runs went well: compressed, and named so.
    QVERIFY2(files.at(0).endsWith(QStringLiteral("_scan_ok.log.gz")), qPrintable(files.at(0)));
    const auto portPart = device.portName().mid(5).replace(QLatin1Char('/'), QLatin1Char('-'));
    QVERIFY2(files.at(1).endsWith(QLatin1Char('_') + portPart + QStringLiteral("_ok.log.gz")),
             qPrintable(files.at(1)));

    // The scan: its lines as the activity log showed them, and what it found.
    const auto scan = readLog(files.at(0));
    QVERIFY(scan.timesWellFormed);
    auto scanShown = scan.lines;
    if (!expanded)
        scanShown.removeIf(isDetailLine);
    QCOMPARE(scanShown, scanLines);
    QCOMPARE(scan.result, QStringLiteral("one device found; using ") + device.portName());
    QCOMPARE(scan.state, QStringLiteral("untouched: nothing was written"));

    // The update: the program, the port, the file with its size and digest, the product.
    const auto run = readLog(files.at(1));
    QVERIFY(run.timesWellFormed);
    QVERIFY2(run.header.at(1).startsWith(QStringLiteral("Tarnwick 1.2.0 ")),
             qPrintable(run.header.join('|')));
    QVERIFY2(run.header
                     .filter(QRegularExpression(QStringLiteral("^Port: ") +
                                                QRegularExpression::escape(device.portName()) +
                                                QStringLiteral("(;|$)")))
                     .size() == 1,
             qPrintable(run.header.join('|')));
    QVERIFY(run.header.contains(QStringLiteral("Firmware file: %1 (%2 bytes, SHA-256 %3)")
                                    .arg(pellixFile())
                                    .arg(QFileInfo(pellixFile()).size())
                                    .arg(sha256Of(pellixFile()))));
    QVERIFY(run.header.contains(QStringLiteral("Product: Pellix")));
    // Every line the expanded view shows, in order, at either width.
    if (expanded) {
        QCOMPARE(run.lines, runLines);
    } else {
        auto shown = run.lines;
        shown.removeIf(isDetailLine);
        QCOMPARE(shown, runLines);
        QCOMPARE(run.lines.count(QStringLiteral("[OK] Received")), device.commands().size());
        QCOMPARE(run.lines.count(QStringLiteral("MakePkt Called [DATA]")), device.commands().size() - 1);
    }
    QVERIFY(run.lines.contains(QStringLiteral("Connected to Pellix Boot Loader v2.5")));
    // The new firmware's start-up text, as the developer panel shows it.
    QVERIFY2(!run.deviceLines.isEmpty() && run.deviceLines.last().endsWith(QStringLiteral("v1.2.4")),
             qPrintable(run.deviceLines.join('|')));
    QCOMPARE(run.result, QStringLiteral("Update completed successfully! The new firmware announced v1.2.4"));
    QCOMPARE(run.state, QStringLiteral("updated"));
    QVERIFY(w.runLogPath().isEmpty());
}

void TestRunLogs::failedRunEndsWithReasonAndState_data() {
    QTest::addColumn<SimFault>("fault");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("state");
    using K = SimFault::Kind;
    QTest::newRow("error reply") << SimFault(K::Reply, 3, "V")
                                 << "the bootloader reported verification failed (\"V\") at command 3"
                                 << "left in its bootloader, partly written: it waits there for an update";
    QTest::newRow("device goes silent") << SimFault(K::Silent) << "the bootloader did not answer the polls"
                                        << "left in its bootloader, its flash not yet erased (switching it "
                                           "off and on starts the old firmware)";
    QTest::newRow("port gone") << SimFault(K::Disconnect, 5) << "the port vanished during the update"
                               << "left in its bootloader, partly written: it waits there for an update";
}

void TestRunLogs::failedRunEndsWithReasonAndState() {
    QFETCH(SimFault, fault);
    QFETCH(QString, result);
    QFETCH(QString, state);
    QTemporaryDir logs;
    E2eRig rig(0.25);
    rig.platform.logs = logs.path();
    SimOptions options;
    options.product = SimProduct::Pellix;
    options.faults.append(fault);
    rig.addDevice(options);
    auto& w = rig.open();
    QVERIFY(rig.reachProgramPage(pellixFile()));
    // What is on disk when the watchdog's message shows: the application ends after it.
    ReadLog atMessage;
    QString path;
    rig.platform.onMessage = [&](const QString&) {
        const auto files = runLogs(logs.path());
        path = files.value(1);
        atMessage = readLog(path);
    };
    w.cmdProgram->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.platform.quitCount, 1, 60000);
    QCOMPARE(rig.platform.messages, QStringList{NoResponse});
    QVERIFY2(path.endsWith(QStringLiteral("_failed.log")), qPrintable(path));
    QVERIFY2(atMessage.result.startsWith(result), qPrintable(atMessage.result));
    QCOMPARE(atMessage.state, state);
    // Every line the activity log showed for the run is there.
    const auto shown = rig.logLines();
    for (const auto& line : atMessage.lines)
        QVERIFY2(shown.contains(line) || isDetailLine(line), qPrintable(line));
    QCOMPARE(readLog(path).result, atMessage.result);
}

// A file where the folder should be: one line says so, and the update is what it
// would have been without logs.
void TestRunLogs::unwritableFolderCostsOneWarning() {
    QTemporaryDir dir;
    const auto blocked = dir.filePath(QStringLiteral("logs"));
    {
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a folder");
    }
    E2eRig rig(0.25);
    rig.platform.logs = blocked + QStringLiteral("/tarnwick");
    SimOptions options;
    options.product = SimProduct::Pellix;
    auto& device = rig.addDevice(options);
    const auto initial = device.flash();
    auto& w = rig.open();
    QVERIFY(rig.reachProgramPage(pellixFile()));
    w.cmdProgram->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.WIZARD_PAGE, std::int64_t(4), 60000);
    QCOMPARE(device.flash(),
             flashAfterUpdate(initial, pellixFile(), simproduct::tableRow(SimProduct::Pellix)));
    QVERIFY(rig.platform.messages.isEmpty());
    const auto warnings = w.TextArea1->text().count(QStringLiteral("The activity log could not be saved: "));
    QCOMPARE(warnings, 1);
    QCOMPARE(QFileInfo(blocked).isFile(), true);
}

void TestRunLogs::saveLogAsWritesWhatTheLogShows() {
    QTemporaryDir dir;
    E2eRig rig(0.25);
    rig.platform.logs = dir.filePath(QStringLiteral("logs"));
    SimOptions options;
    options.product = SimProduct::Pellix;
    rig.addDevice(options);
    auto& w = rig.open();
    QVERIFY(rig.reachProgramPage(pellixFile()));
    // Raw bytes in a line survive as the log shows them.
    w.LogTxt(QString::fromLatin1(QByteArray("TX: \x00\xC1\xE9", 7)));

    const std::unique_ptr<QMenu> menu(w.logMenu(w.txtLog));
    QAction* save = nullptr;
    QAction* open = nullptr;
    for (auto* action : menu->actions()) {
        if (action->text() == QStringLiteral("Save Log As\u2026"))
            save = action;
        else if (action->text() == QStringLiteral("Open Log Folder"))
            open = action;
    }
    QVERIFY(save && open);

    const auto target = dir.filePath(QStringLiteral("support.txt"));
    rig.platform.saveChoices << target;
    save->trigger();
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()), w.txtLog->text());
    QVERIFY(w.txtLog->text().contains(QStringLiteral("Looking for Devices on Port ")));

    // Cancelled: nothing is written.
    save->trigger();
    QCOMPARE(rig.platform.suggestedSavePaths.size(), 2);

    open->trigger();
    QCOMPARE(rig.platform.openedFolders, QStringList{rig.platform.logs});
    QVERIFY(QFileInfo(rig.platform.logs).isDir());
}

// The activity log's grey is its own: its menu draws its entries as every other
// menu of the system does, not greyed as if they were disabled.
void TestRunLogs::logMenuLooksLikeEveryMenu() {
    QTemporaryDir dir;
    E2eRig rig(0.25);
    rig.platform.logs = dir.path();
    auto& w = rig.open();
    w.LogTxt(QStringLiteral("Looking for Devices on Port ttyUSB0..."));
    w.txtLog->showPending();
    const std::unique_ptr<QMenu> menu(w.logMenu(w.txtLog));

    // The same entries, from a log control that has none of the window's looks.
    TextArea plain;
    plain.setReadOnly(true);
    plain.setText(w.txtLog->text());
    const std::unique_ptr<QMenu> reference(plain.createStandardContextMenu());
    reference->addSeparator();
    reference->addAction(QStringLiteral("Save Log As\u2026"));
    reference->addAction(QStringLiteral("Open Log Folder"));
    QCOMPARE(menu->actions().size(), reference->actions().size());

    const QMenu normal;
    for (auto* shown : {menu.get(), reference.get()}) {
        shown->ensurePolished();
        shown->resize(shown->sizeHint());
    }
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (const auto role :
             {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::Window}) {
            QCOMPARE(menu->palette().color(group, role), normal.palette().color(group, role));
        }
    }
    // As drawn, pixel for pixel.
    QCOMPARE(menu->grab().toImage(), reference->grab().toImage());
}

void TestRunLogs::bothLogsOfferTheirMenu_data() {
    QTest::addColumn<bool>("expanded");
    QTest::newRow("the activity log") << false;
    QTest::newRow("the expanded view's detailed log") << true;
}

// A right click on either log the user can see shows the log's menu, whose
// entries save that log's text, text files first, and show the log folder.
void TestRunLogs::bothLogsOfferTheirMenu() {
    QFETCH(bool, expanded);
    QTemporaryDir dir;
    E2eRig rig(0.25);
    rig.platform.logs = dir.filePath(QStringLiteral("logs"));
    auto& w = rig.open();
    if (expanded)
        w.lblTitle_MouseDown(0, 0);
    QCOMPARE(w.isExpanded(), expanded);
    w.LogTxt(QStringLiteral("Looking for Devices on Port ttyUSB0..."));
    TextArea* log = expanded ? w.TextArea1 : w.txtLog;
    // The detailed log shows more than the activity log: Save Log As keeps what this one shows.
    if (expanded)
        w.TextArea1->appendText(QStringLiteral("TX: H\r\n"));

    Q_EMIT log->customContextMenuRequested(QPoint(4, 4));
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QAction* save = nullptr;
    QAction* open = nullptr;
    for (auto* action : menu->actions()) {
        if (action->text() == QStringLiteral("Save Log As\u2026"))
            save = action;
        else if (action->text() == QStringLiteral("Open Log Folder"))
            open = action;
    }
    QVERIFY(save && open);
    QVERIFY(save->isEnabled() && open->isEnabled());

    const auto target = dir.filePath(QStringLiteral("support.txt"));
    rig.platform.saveChoices << target;
    save->trigger();
    QCOMPARE(rig.platform.saveFilters,
             (QStringList{QStringLiteral("Text files (*.txt *.log)"), QStringLiteral("All files (*)")}));
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()), log->text());
    QCOMPARE(log->text().contains(QStringLiteral("TX: H")), expanded);

    open->trigger();
    QCOMPARE(rig.platform.openedFolders, QStringList{rig.platform.logs});
    menu->close();
    QTRY_VERIFY(menu.isNull());
}

QTEST_MAIN(TestRunLogs)
#include "tst_runlogs.moc"
