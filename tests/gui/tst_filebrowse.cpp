// Choosing a firmware file in the main window: loading it into the line store,
// the processor check against the shown model, and the refusal of files the
// byte reader would write wrongly.
#include "engine/firmware/hexfileloader.h"
#include "engine/session/sessionseam.h"
#include "gui/window1.h"
#include "support/hexfixture.h"
#include "platform/periodtimer.h"
#include "support/fakeplatform.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

struct Geometry {
    QByteArray deviceChar;
    std::int64_t rowSize, pageSize, goto0, goto2, goto3, vector;
};
Q_DECLARE_METATYPE(Geometry)

namespace {

const Geometry Handheld{">", 64, 1, 0x20, 0x7F, 0xF0, 0xFD80};
const Geometry Ruve{"\x1d", 8, 8, 0x20, 0x1F, 0xF0, 0x3E38};
const Geometry Pellix{"\x10", 8, 8, 0x20, 0x0F, 0xF0, 0x1E38};
const Geometry Motor{"\x10", 64, 16, 0x00, 0x1C, 0xF0, 0x37C0};
// What the window holds before a file is accepted here, so that a rejection
// can be seen to keep it.
const Geometry Earlier{"#", 7, 3, 1, 2, 3, 0x123};

Geometry geometryOf(const Window1& w) {
    return {SessionSeam::state(w.session()).DeviceChar,   SessionSeam::state(w.session()).RowSizeB,
            SessionSeam::state(w.session()).PageSizeR,    SessionSeam::state(w.session()).Goto0,
            SessionSeam::state(w.session()).Goto2,        SessionSeam::state(w.session()).Goto3,
            SessionSeam::state(w.session()).AppVectorAddr};
}
bool operator==(const Geometry& a, const Geometry& b) {
    return a.deviceChar == b.deviceChar && a.rowSize == b.rowSize && a.pageSize == b.pageSize &&
           a.goto0 == b.goto0 && a.goto2 == b.goto2 && a.goto3 == b.goto3 && a.vector == b.vector;
}

struct Rig {
    FakePlatform platform{1.0, false};
    std::unique_ptr<Window1> window;
    QTemporaryDir dir;
    Rig() {
        window = std::make_unique<Window1>(platform);
        auto& w = *window;
        w.WIZARD_PAGE = 2;
        w.UpdateScreen();
        SessionSeam::state(w.session()).DeviceChar = Earlier.deviceChar;
        SessionSeam::state(w.session()).RowSizeB = Earlier.rowSize;
        SessionSeam::state(w.session()).PageSizeR = Earlier.pageSize;
        SessionSeam::state(w.session()).Goto0 = Earlier.goto0;
        SessionSeam::state(w.session()).Goto2 = Earlier.goto2;
        SessionSeam::state(w.session()).Goto3 = Earlier.goto3;
        SessionSeam::state(w.session()).AppVectorAddr = Earlier.vector;
    }
    QString write(const QString& name, const QByteArray& bytes) {
        const auto path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }
    QString write(const QString& name, const QStringList& lines, const char* lineEnd = "\r\n") {
        return write(name, lines.join(QLatin1String(lineEnd)).toLatin1() + lineEnd);
    }
    void browse(const QString& path) {
        platform.fileChoices << path;
        window->cmdBrowse_Action();
    }
};

QStringList validFile(const QString& processor, qsizetype bytes = 40) {
    return HexFixture::file(HexFixture::pattern(bytes), processor);
}
} // namespace

class TestFileBrowse : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void processorCheck_data();
    void processorCheck();
    void rejectionKeepsAnEarlierProduct();
    void cancelChangesNothing();
    void lineEndsGiveTheSameRows_data();
    void lineEndsGiveTheSameRows();
    void storeHoldsLinesAsRead();
    void secondFileReplacesTheFirst();
    void brokenFilesAreRefused_data();
    void brokenFilesAreRefused();
    void unusableFileChangesNothing_data();
    void unusableFileChangesNothing();
    void refusalsSayWhy_data();
    void refusalsSayWhy();
    void byteOrderMarkIsIgnored();
    void longRowsScrollSideways();
    void recoveryPlacesThePortList_data();
    void recoveryPlacesThePortList();
};

void TestFileBrowse::processorCheck_data() {
    QTest::addColumn<QString>("processor");
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("recovery");
    QTest::addColumn<QString>("message");
    QTest::addColumn<Geometry>("geometry");

    const QString wrong = QStringLiteral("This file is not a valid firmware image for the ");
    QTest::newRow("Handheld file, Handheld shown") << "PIC18F46K20"
                                                   << "Orvane Handheld" << false << "" << Handheld;
    QTest::newRow("RuveViroder file, Handheld shown")
        << "PIC18F4431"
        << "Orvane Handheld" << false << wrong + "Orvane Handheld" << Earlier;
    QTest::newRow("RuveViroder file, Handheld shown, recovery") << "PIC18F4431"
                                                                << "Orvane Handheld" << true << "" << Ruve;
    QTest::newRow("Pellix file, Pellix shown") << "PIC18F4321"
                                               << "Pellix" << false << "" << Pellix;
    QTest::newRow("Pellix file, RuveViroder shown")
        << "PIC18F4321"
        << "Orvane RuveViroder" << false << wrong + "Orvane RuveViroder" << Earlier;
    QTest::newRow("Pellix file, nothing discovered")
        << "PIC18F4321"
        << "Orvane Product" << false << wrong + "Orvane Product" << Earlier;
    QTest::newRow("Motor Controller file, any model") << "PIC18F24J11"
                                                      << "Orvane Handheld" << false << "" << Motor;
    QTest::newRow("Motor Controller file, recovery") << "PIC18F24J11"
                                                     << "Orvane Product" << true << "" << Motor;
    // A name no product uses is quoted back with its invisible characters spelt out.
    const QString unknown = QStringLiteral("unknown:");
    QTest::newRow("unknown processor") << "PIC18F452"
                                       << "Pellix" << false << unknown + "\"PIC18F452\"" << Earlier;
    QTest::newRow("empty processor name") << ""
                                          << "Pellix" << false << unknown + "\"\"" << Earlier;
    QTest::newRow("name with a trailing space")
        << "PIC18F4321 "
        << "Pellix" << false << unknown + "\"PIC18F4321<space>\"" << Earlier;
    QTest::newRow("letter case matters") << "pic18f4321"
                                         << "Pellix" << true << unknown + "\"pic18f4321\"" << Earlier;
}

void TestFileBrowse::processorCheck() {
    QFETCH(QString, processor);
    QFETCH(QString, model);
    QFETCH(bool, recovery);
    QFETCH(QString, message);
    QFETCH(Geometry, geometry);

    Rig rig;
    auto& w = *rig.window;
    w.lblModel->setText(model);
    w.Recovery = recovery;
    const auto path = rig.write(QStringLiteral("fw.hex"), validFile(processor));
    rig.browse(path);

    QCOMPARE(rig.platform.lastFileType, QStringLiteral("Hex/hex|.HEX"));
    QCOMPARE(w.ProcessorType, processor);
    if (message.startsWith(QStringLiteral("unknown:"))) {
        QCOMPARE(rig.platform.messages.size(), 1);
        const auto& said = rig.platform.messages.at(0);
        QVERIFY2(said.contains(message.mid(8)) && said.contains(QStringLiteral("no supported product uses")),
                 qPrintable(said));
    } else {
        QCOMPARE(rig.platform.messages, message.isEmpty() ? QStringList() : QStringList{message});
    }
    const bool accepted = !(geometry == Earlier);
    QVERIFY(geometryOf(w) == geometry);
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(accepted ? 3 : 2));
    QCOMPARE(w.lblFilename->text(),
             accepted ? QStringLiteral("fw.hex [File Verified]") : QStringLiteral("Please select a file..."));
    QCOMPARE(w.cmdProgram->isVisibleTo(&w), accepted);
    QCOMPARE(w.cmdBrowse->isVisibleTo(&w), !accepted);
}

void TestFileBrowse::rejectionKeepsAnEarlierProduct() {
    Rig rig;
    auto& w = *rig.window;
    w.lblModel->setText(QStringLiteral("Pellix"));
    rig.browse(rig.write(QStringLiteral("pellix.hex"), validFile(QStringLiteral("PIC18F4321"))));
    QVERIFY(geometryOf(w) == Pellix);
    w.cmdBack_Action();
    rig.browse(rig.write(QStringLiteral("handheld.hex"), validFile(QStringLiteral("PIC18F46K20"))));
    QCOMPARE(rig.platform.messages.size(), 1);
    QVERIFY(geometryOf(w) == Pellix);
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(2));
    // The store holds the rejected file all the same.
    QCOMPARE(w.ProcessorType, QStringLiteral("PIC18F46K20"));
}

void TestFileBrowse::cancelChangesNothing() {
    Rig rig;
    auto& w = *rig.window;
    w.lblModel->setText(QStringLiteral("Pellix"));
    rig.browse(rig.write(QStringLiteral("a.hex"), validFile(QStringLiteral("PIC18F452"))));
    rig.platform.messages.clear();
    const auto rows = w.Listbox1->count();
    w.lblFilename->setText(QStringLiteral("a.hex"));
    w.cmdProgram->setVisible(true);
    w.cmdBrowse_Action(); // the dialog is cancelled
    QCOMPARE(rig.platform.fileDialogs, 2);
    QCOMPARE(w.Listbox1->count(), rows);
    QCOMPARE(w.lblFilename->text(), QStringLiteral("a.hex"));
    QCOMPARE(w.ProcessorType, QStringLiteral("PIC18F452"));
    QVERIFY(!w.cmdProgram->isVisibleTo(&w));
    QVERIFY(rig.platform.messages.isEmpty());
}

void TestFileBrowse::lineEndsGiveTheSameRows_data() {
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("LF") << QByteArray("\n");
    QTest::newRow("CR") << QByteArray("\r");
}

void TestFileBrowse::lineEndsGiveTheSameRows() {
    QFETCH(QByteArray, lineEnd);
    Rig rig;
    auto& w = *rig.window;
    w.lblModel->setText(QStringLiteral("Pellix"));
    const auto lines = validFile(QStringLiteral("PIC18F4321"));
    rig.browse(rig.write(QStringLiteral("fw.hex"), lines, lineEnd.constData()));
    QCOMPARE(w.Listbox1->count(), lines.size());
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(w.Listbox1->item(i)->text(), lines.at(i));
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(3));
}

void TestFileBrowse::storeHoldsLinesAsRead() {
    Rig rig;
    auto& w = *rig.window;
    w.lblModel->setText(QStringLiteral("Pellix"));
    // An empty line between the end record and the processor line is stored
    // and counted, and harms nothing.
    auto lines = validFile(QStringLiteral("PIC18F4321"));
    lines.insert(lines.size() - 2, QString());
    rig.browse(rig.write(QStringLiteral("gap.hex"), lines));
    QCOMPARE(w.Listbox1->count(), lines.size());
    QCOMPARE(w.Listbox1->item(lines.size() - 3)->text(), QString());
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(3));

    // A file ending with an empty line moves the processor line out of place:
    // the file is no longer recognised, and the user is told which name was found.
    w.cmdBack_Action();
    auto trailing = validFile(QStringLiteral("PIC18F4321"));
    trailing.append(QString());
    rig.browse(rig.write(QStringLiteral("trailing.hex"), trailing));
    QCOMPARE(w.Listbox1->count(), trailing.size());
    QCOMPARE(w.ProcessorType, QStringLiteral("v1.2.4"));
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(2));
    QCOMPARE(rig.platform.messages.size(), 1);
    QVERIFY(rig.platform.messages.at(0).contains(QStringLiteral("\"v1.2.4\"")));
}

void TestFileBrowse::secondFileReplacesTheFirst() {
    Rig rig;
    auto& w = *rig.window;
    w.lblModel->setText(QStringLiteral("Pellix"));
    rig.browse(rig.write(QStringLiteral("big.hex"), validFile(QStringLiteral("PIC18F452"), 400)));
    const auto first = w.Listbox1->count();
    const auto small = validFile(QStringLiteral("PIC18F4321"), 20);
    rig.browse(rig.write(QStringLiteral("small.hex"), small));
    QVERIFY(first > small.size());
    QCOMPARE(w.Listbox1->count(), small.size());
    QCOMPARE(w.Listbox1->item(0)->text(), small.at(0));
    QCOMPARE(w.lblFilename->text(), QStringLiteral("small.hex [File Verified]"));
}

void TestFileBrowse::brokenFilesAreRefused_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("mentions");

    const auto image = HexFixture::pattern(48);
    auto badChecksum = HexFixture::file(image, QStringLiteral("PIC18F4321"));
    badChecksum[1].replace(badChecksum[1].size() - 2, 2, QStringLiteral("00"));
    QTest::newRow("bad checksum") << badChecksum << "line 2";

    QStringList gap = HexFixture::file(image, QStringLiteral("PIC18F4321"));
    gap[2] = HexFixture::data(0x40, image.mid(32, 16));
    QTest::newRow("gap in the addresses") << gap << "line 3";

    QStringList notHex = HexFixture::file(image, QStringLiteral("PIC18F4321"));
    notHex[0][12] = QLatin1Char('G');
    QTest::newRow("non-hex character") << notHex << "line 1";

    QStringList startsWith04 = HexFixture::file(image, QStringLiteral("PIC18F4321"));
    startsWith04.prepend(HexFixture::record(4, 0, QByteArray("\0\0", 2)));
    QTest::newRow("extended address record first") << startsWith04 << "line 1";

    QStringList noEnd = HexFixture::dataRecords(image);
    noEnd << QStringLiteral(":PIC18F4321") << QStringLiteral(":v1.2.4");
    QTest::newRow("no end record") << noEnd << "";

    QTest::newRow("one byte too many")
        << HexFixture::file(HexFixture::pattern(0x1E01), QStringLiteral("PIC18F4321")) << "";
}

void TestFileBrowse::brokenFilesAreRefused() {
    QFETCH(QStringList, lines);
    QFETCH(QString, mentions);
    Rig rig;
    auto& w = *rig.window;
    w.lblModel->setText(QStringLiteral("Pellix"));
    rig.browse(rig.write(QStringLiteral("broken.hex"), lines));
    QCOMPARE(rig.platform.messages.size(), 1);
    const auto message = rig.platform.messages.at(0);
    QVERIFY2(message.startsWith(QStringLiteral("This firmware file cannot be used")), qPrintable(message));
    QVERIFY2(message.contains(mentions), qPrintable(message));
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(2));
    QVERIFY(geometryOf(w) == Earlier);
    QCOMPARE(w.lblFilename->text(), QStringLiteral("Please select a file..."));
    QVERIFY(!w.cmdProgram->isVisibleTo(&w));
}

void TestFileBrowse::unusableFileChangesNothing_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("exists");
    QTest::newRow("one line") << QByteArray(":00000001FF\r\n") << true;
    QTest::newRow("empty file") << QByteArray() << true;
    QTest::newRow("missing file") << QByteArray() << false;
    QTest::newRow("one 10 MB line") << QByteArray(10 * 1024 * 1024, 'A') << true;
}

void TestFileBrowse::unusableFileChangesNothing() {
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    Rig rig;
    auto& w = *rig.window;
    w.lblModel->setText(QStringLiteral("Pellix"));
    rig.browse(rig.write(QStringLiteral("first.hex"), validFile(QStringLiteral("PIC18F452"))));
    rig.platform.messages.clear();
    const auto rows = w.Listbox1->count();
    const auto path = exists ? rig.write(QStringLiteral("bad.hex"), content) : rig.dir.filePath("none.hex");
    w.lblFilename->setText(QStringLiteral("first.hex"));
    rig.browse(path);
    QCOMPARE(rig.platform.messages.size(), 1);
    QVERIFY(rig.platform.messages.at(0).startsWith(QStringLiteral("This firmware file cannot be used")));
    QCOMPARE(w.Listbox1->count(), rows);
    QCOMPARE(w.ProcessorType, QStringLiteral("PIC18F452"));
    QCOMPARE(w.lblFilename->text(), QStringLiteral("first.hex"));
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(2));
}

void TestFileBrowse::refusalsSayWhy_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("said");

    const auto good = validFile(QStringLiteral("PIC18F4321")).join(QStringLiteral("\r\n")).toLatin1();
    const QString unused = QStringLiteral("which no supported product uses");
    QTest::newRow("an empty line at the end")
        << good + "\r\n\r\n"
        << QStringList{"\"v1.2.4\"", unused, "names PIC18F4321", "second-to-last line"};
    QTest::newRow("a trailing space")
        << QByteArray(good).replace("PIC18F4321", "PIC18F4321 ") + "\r\n"
        << QStringList{"\"PIC18F4321<space>\"", unused, "must read exactly PIC18F4321"};
    QTest::newRow("a lower-case name")
        << QByteArray(good).replace("PIC18F4321", "pic18f4321") + "\r\n"
        << QStringList{"\"pic18f4321\"", unused, "must read exactly PIC18F4321"};
    QTest::newRow("CR CR LF line ends") << QByteArray(good).replace("\r\n", "\r\r\n") + "\r\r\n"
                                        << QStringList{"\"v1.2.4\"", unused, "names PIC18F4321"};
    QTest::newRow("no line after the processor line")
        << good.left(good.lastIndexOf("\r\n")) + "\r\n"
        << QStringList{"\"00000001FF\"", unused, "names PIC18F4321"};
    QTest::newRow("a control character") << QByteArray(good).replace("PIC18F4321", "PIC18F4321\x01") + "\r\n"
                                         << QStringList{"\"PIC18F4321<0x01>\"", unused};
    QTest::newRow("an extended address record first")
        << ":020000040000FA\r\n" + good + "\r\n"
        << QStringList{"line 1", "extended address record", "Export the firmware"};
}

// A refused file always says why, and nothing of it is verified.
void TestFileBrowse::refusalsSayWhy() {
    QFETCH(QByteArray, content);
    QFETCH(QStringList, said);
    Rig rig;
    auto& w = *rig.window;
    w.lblModel->setText(QStringLiteral("Pellix"));
    rig.browse(rig.write(QStringLiteral("fw.hex"), content));
    QCOMPARE(rig.platform.messages.size(), 1);
    for (const auto& part : said)
        QVERIFY2(rig.platform.messages.at(0).contains(part), qPrintable(rig.platform.messages.at(0)));
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(2));
    QVERIFY(!w.lblFilename->text().contains(QStringLiteral("[File Verified]")));
}

void TestFileBrowse::byteOrderMarkIsIgnored() {
    Rig rig;
    auto& w = *rig.window;
    w.lblModel->setText(QStringLiteral("Pellix"));
    const auto lines = validFile(QStringLiteral("PIC18F4321"));
    rig.browse(
        rig.write(QStringLiteral("bom.hex"), "\xEF\xBB\xBF" + lines.join(QStringLiteral("\r\n")).toLatin1()));
    QVERIFY(rig.platform.messages.isEmpty());
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(3));
    QCOMPARE(w.Listbox1->item(0)->text(), lines.at(0));
    // Only before the first record: anywhere else the bytes are the file's.
    QCOMPARE(HexFileLoader::splitLines("\xEF\xBB\xBF:00").at(0).size(), 6);
}

// The list box shows whole rows: a row wider than the box scrolls sideways.
void TestFileBrowse::longRowsScrollSideways() {
    Rig rig;
    auto& w = *rig.window;
    w.setContentWidth(Window1::ExpandedWidth);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.lblModel->setText(QStringLiteral("Pellix"));
    // Short rows around the long one: a list that sized every row by one short row would cut it.
    auto lines = HexFixture::file(HexFixture::pattern(40), QStringLiteral("PIC18F4321"), 4);
    lines.insert(lines.size() - 3, HexFixture::record(0, 40, HexFixture::pattern(100, 7)));
    rig.browse(rig.write(QStringLiteral("long.hex"), lines));
    const int longest = static_cast<int>(lines.size()) - 4;
    QVERIFY(w.Listbox1->item(longest)->text().size() > 200);
    QTRY_VERIFY(w.Listbox1->horizontalScrollBar()->maximum() > 0);
    const int needed = w.Listbox1->fontMetrics().horizontalAdvance(w.Listbox1->item(longest)->text());
    QVERIFY2(w.Listbox1->visualItemRect(w.Listbox1->item(longest)).width() >= needed,
             qPrintable(QString::number(needed)));
}

void TestFileBrowse::recoveryPlacesThePortList_data() {
    QTest::addColumn<QString>("processor");
    QTest::newRow("accepted") << "PIC18F4431";
    QTest::newRow("processor not in the table") << "PIC18F452";
}

void TestFileBrowse::recoveryPlacesThePortList() {
    QFETCH(QString, processor);
    Rig rig;
    auto& w = *rig.window;
    // Recovery is offered on Device Discovery after a scan that found nothing (here: no ports).
    w.WIZARD_PAGE = 1;
    w.UpdateScreen();
    w.tmrAuto->setEnabled(false);
    SessionSeam::CurrentPort(w.scan()) = 0;
    SessionSeam::PortCount(w.scan()) = 0;
    SessionSeam::CheckforDevice(w.scan());
    w.cmdRecovery_Action();
    QVERIFY(w.Recovery);
    QVERIFY(!w.lblModel->isVisibleTo(&w));
    w.WIZARD_PAGE = 2;
    w.UpdateScreen();
    rig.browse(rig.write(QStringLiteral("fw.hex"), validFile(processor)));
    QVERIFY(w.Label4->isVisibleTo(&w));
    QVERIFY(w.Label5->isVisibleTo(&w));
    QVERIFY(w.lblModel->isVisibleTo(&w));
    QVERIFY(!w.Label6->isVisibleTo(&w));
    QCOMPARE(w.PopupMenu1->pos(), QPoint(174 + 80 + 10, 231));
}

QTEST_MAIN(TestFileBrowse)
#include "tst_filebrowse.moc"
