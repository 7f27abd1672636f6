// The station window as a bench sees it from a metre away: sixteen tiles on a
// 1366x768 screen, under a light and two dark palettes and three system font
// sizes. Each tile's texts fit, its state word is large, every text reads at
// 4.5:1 against its tile and the state's colour at 3:1 (its word at 4.5:1), a
// state is never told by colour alone, and screen readers hear each tile's
// state. The pictures of a bench in mixed states are written for people to see.
#include "engine/station/stationprofile.h"
#include "gui/station/slottile.h"
#include "gui/station/stateicon.h"
#include "gui/station/stationsetuppage.h"
#include "gui/station/stationwindow.h"
#include "gui/textink.h"
#include "support/fakeplatform.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QPalette darkPalette() {
    QPalette p;
    const QColor window(0x35, 0x35, 0x35);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2A));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, Qt::white);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x7F, 0x7F, 0x7F));
    return p;
}

QPalette breezeDarkPalette() {
    QPalette p = darkPalette();
    const QColor window(0x31, 0x36, 0x3B);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::Base, QColor(0x1B, 0x1E, 0x20));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(role, QColor(0xFC, 0xFC, 0xFC));
    return p;
}

class SystemLook {
public:
    SystemLook(const QPalette& palette, double points)
        : m_font(QApplication::font())
        , m_palette(QApplication::palette()) {
        QFont font = m_font;
        font.setPointSizeF(points);
        QApplication::setFont(font);
        QApplication::setPalette(palette);
    }
    ~SystemLook() {
        QApplication::setFont(m_font);
        QApplication::setPalette(m_palette);
    }

private:
    QFont m_font;
    QPalette m_palette;
};

QString socket(int n) {
    return QStringLiteral("pci-0000:00:14.0-usb-0:%1.%2:1.0-port0").arg(1 + n / 4).arg(1 + n % 4);
}

// What a busy bench shows: every state, with the longest texts each has.
QList<TileContent> mixedStates() {
    const QString log =
        QStringLiteral("/home/bench/.local/state/tarnwick/logs/2026-12-13T09-12-44-ttyUSB3.log");
    QList<TileContent> all;
    TileContent c;
    c.state = TileState::Waiting;
    c.next = QStringLiteral("Plug a device in.");
    all.append(c);
    c = {};
    c.state = TileState::Checking;
    c.reason = QStringLiteral("Identifying the device.");
    all.append(c);
    c = {};
    c.state = TileState::Updating;
    c.percent = 42;
    c.device = QStringLiteral("Orvane Handheld  v1.0.4");
    c.reason = QStringLiteral("Writing.");
    c.next = QStringLiteral("Leave it plugged in.");
    all.append(c);
    c = {};
    c.state = TileState::Pass;
    c.device = QStringLiteral("Orvane Handheld  v1.0.4 \u2192 v1.2.4");
    c.reason = QStringLiteral("Updated in 38.2 s.");
    c.next = QStringLiteral("Remove the device.");
    c.log = log;
    all.append(c);
    c = {};
    c.state = TileState::Current;
    c.device = QStringLiteral("Orvane Handheld  v1.2.4");
    c.reason = QStringLiteral("already shows v1.2.4: not written");
    c.next = QStringLiteral("Remove the device.");
    c.log = log;
    all.append(c);
    c = {};
    c.state = TileState::Fail;
    c.device = QStringLiteral("Orvane Handheld  v1.0.4");
    c.reason = QStringLiteral("The device stopped answering. The device: waits in its bootloader.");
    c.next = QStringLiteral("Plug it in again to retry: it is written again from its bootloader.");
    c.log = log;
    all.append(c);
    c = {};
    c.state = TileState::NotRecorded;
    c.device = QStringLiteral("Orvane Handheld  v1.0.4 \u2192 v1.2.4");
    c.reason = QStringLiteral("Not recorded: No space left on device. It came to updated.");
    c.next = QStringLiteral("Remove the device. No device is taken until the record can be written.");
    c.log = log;
    all.append(c);
    c = {};
    c.state = TileState::InUse;
    c.reason = QStringLiteral("Device or resource busy; held by minicom (pid 4242)");
    c.next = QStringLiteral("Close the program that holds the port.");
    all.append(c);
    return all;
}

struct Bench {
    explicit Bench(int tileCount) {
        places.stateFolder = dir.filePath(QStringLiteral("state"));
        places.settingsFile = dir.filePath(QStringLiteral("settings.ini"));
        QDir().mkpath(places.stateFolder);
        StationProfile profile;
        profile.firmwareFile = QStringLiteral(TARNWICK_TEST_DATA "/firmware/handheld-small.hex");
        profile.portPatterns = {QStringLiteral("/dev/serial/by-path/*")};
        profile.recordPath = dir.filePath(QStringLiteral("record.csv"));
        profile.stationName = QStringLiteral("Bench 3");
        for (int n = 0; n < tileCount; ++n)
            profile.slotLabels.insert(socket(n), QStringLiteral("Bay %1").arg(n + 1));
        const QString path = dir.filePath(QStringLiteral("profile.json"));
        QString error;
        if (!profile.save(path, &error))
            qFatal("profile: %s", qPrintable(error));
        QSettings(places.settingsFile, QSettings::IniFormat)
            .setValue(QStringLiteral("station/profile"), path);
        AdminPin(QDir(places.stateFolder).filePath(QStringLiteral("admin-pin.json")))
            .set(QStringLiteral("2580"), nullptr);
        window = std::make_unique<StationWindow>(platform, places);
        window->resize(1366, 768);
        window->show();
        const auto states = mixedStates();
        const auto tiles = window->tiles();
        for (int n = 0; n < tiles.size(); ++n) {
            tiles.at(n)->setContent(states.at(n % states.size()));
            tiles.at(n)->setCounts(
                QStringLiteral("%1 updated \u00B7 12 current \u00B7 %2 failed \u00B7 FPY 96 %")
                    .arg(1200 + n)
                    .arg(n % 4 + 10),
                n == 5);
        }
    }
    QTemporaryDir dir;
    FakePlatform platform;
    StationWindow::Places places;
    std::unique_ptr<StationWindow> window;
};

double pixels(const QFont& font) {
    return QFontInfo(font).pixelSize();
}

} // namespace

class TestStationReadable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sixteenTiles_data();
    void sixteenTiles();
    void followsTheSystemWhileRunning();
    void setupPageFits_data();
    void setupPageFits();
    void everyStateHasItsOwnWordAndShape();
    void screenReaderHearsEachState();
    void pictures();
};

void TestStationReadable::sixteenTiles_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<double>("points");
    for (const auto& [name, palette] :
         {std::pair{"light", QPalette()}, {"dark", darkPalette()}, {"breeze-dark", breezeDarkPalette()}}) {
        for (const double points : {9.0, 10.5, 12.0})
            QTest::newRow(qPrintable(QStringLiteral("%1-%2pt").arg(QLatin1String(name)).arg(points)))
                << palette << points;
    }
}

void TestStationReadable::sixteenTiles() {
    QFETCH(QPalette, palette);
    QFETCH(double, points);
    SystemLook look(palette, points);
    Bench bench(16);
    auto& window = *bench.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    const auto tiles = window.tiles();
    QCOMPARE(tiles.size(), 16);

    // At the layout's font all sixteen are in view at once; larger fonts may scroll.
    // None lies over another; four rows of four.
    auto* scroll = window.findChild<QScrollArea*>();
    QVERIFY(scroll);
    const QRect view(QPoint(0, 0), scroll->viewport()->size());
    QList<QRect> placed;
    for (const auto* tile : tiles) {
        const QRect rect(tile->mapTo(scroll->viewport(), QPoint(0, 0)), tile->size());
        if (points <= 9.0)
            QVERIFY2(view.contains(rect), qPrintable(tile->key()));
        for (const auto& other : placed)
            QVERIFY(!rect.intersects(other));
        placed.append(rect);
        QVERIFY(window.place(tile).first < 4 && window.place(tile).second < 4);
    }

    const double base = pixels(QApplication::font());
    for (const auto* tile : tiles) {
        const QString what = tile->label() + QStringLiteral(" ") + tile->stateText();
        const QColor background = tile->tileColour();
        // The state word: large, in the state's colour, read against the tile.
        const auto* word = tile->findChild<QLabel*>(QStringLiteral("stateWord"));
        QVERIFY2(pixels(word->font()) >= 1.25 * base, qPrintable(what));
        QVERIFY2(TextInk::contrast(tile->stateColour(), background) >= 4.5, qPrintable(what));
        QCOMPARE(word->palette().color(QPalette::Active, QPalette::WindowText), tile->stateColour());
        const QFontMetrics wordMetrics(word->font());
        if (word->wordWrap())
            QVERIFY2(word->heightForWidth(word->width()) <= word->height(), qPrintable(what));
        else
            QVERIFY2(wordMetrics.horizontalAdvance(word->text()) <= word->contentsRect().width(),
                     qPrintable(what));

        for (const char* name : {"slotLabel", "device", "reason", "next", "slotCounts"}) {
            const auto* label = tile->findChild<QLabel*>(QLatin1String(name));
            const QString where = what + QStringLiteral(": ") + QLatin1String(name);
            QVERIFY2(TextInk::contrast(label->palette().color(QPalette::Active, QPalette::WindowText),
                                       background) >= 4.5,
                     qPrintable(where));
            if (label->text().isEmpty())
                continue;
            if (label->wordWrap()) {
                QVERIFY2(label->heightForWidth(label->contentsRect().width()) <= label->height() + 1,
                         qPrintable(where + QStringLiteral(" %1 > %2")
                                                .arg(label->heightForWidth(label->contentsRect().width()))
                                                .arg(label->height())));
            } else {
                QVERIFY2(QFontMetrics(label->font()).horizontalAdvance(label->text()) <=
                             label->contentsRect().width(),
                         qPrintable(where));
            }
        }
        // The flag on a slot whose attempts keep failing, in words as well.
        const auto* flag = tile->findChild<QLabel*>(QStringLiteral("flag"));
        QCOMPARE(flag->isVisible(), tile->flagged());
        if (tile->flagged())
            QVERIFY(TextInk::contrast(flag->palette().color(QPalette::Active, QPalette::WindowText),
                                      background) >= 4.5);
    }
    // The header's texts against the window.
    const QColor windowColour = window.palette().color(QPalette::Window);
    for (auto* label : {window.countsLabel()}) {
        QVERIFY(TextInk::contrast(label->palette().color(QPalette::Active, QPalette::WindowText),
                                  windowColour) >= 4.5);
        QVERIFY(QFontMetrics(label->font()).horizontalAdvance(label->text()) <= label->width());
    }
}

// The system's scheme and font changed while the station runs: the tiles follow,
// their texts still read, and the state word stays large against the new font.
void TestStationReadable::followsTheSystemWhileRunning() {
    Bench bench(4);
    QVERIFY(QTest::qWaitForWindowExposed(bench.window.get()));
    auto* tile = bench.window->tiles().at(3);
    const auto* word = tile->findChild<QLabel*>(QStringLiteral("stateWord"));
    const double before = pixels(word->font());
    QCOMPARE(tile->tileColour(), QApplication::palette().color(QPalette::Base));
    {
        SystemLook look(darkPalette(), 13.5);
        QCoreApplication::processEvents();
        QCOMPARE(tile->tileColour(), darkPalette().color(QPalette::Base));
        QVERIFY(TextInk::contrast(tile->stateColour(), tile->tileColour()) >= 4.5);
        QCOMPARE(word->palette().color(QPalette::Active, QPalette::WindowText), tile->stateColour());
        for (const char* name : {"slotLabel", "device", "reason", "next", "slotCounts"}) {
            const auto* label = tile->findChild<QLabel*>(QLatin1String(name));
            QVERIFY2(TextInk::contrast(label->palette().color(QPalette::Active, QPalette::WindowText),
                                       tile->tileColour()) >= 4.5,
                     name);
        }
        QVERIFY(pixels(word->font()) > before);
        QVERIFY(pixels(word->font()) >= 1.25 * pixels(QApplication::font()));
        QVERIFY(pixels(bench.window->countsLabel()->font()) > pixels(QApplication::font()));
    }
    QCoreApplication::processEvents();
    QCOMPARE(pixels(word->font()), before);
}

void TestStationReadable::setupPageFits_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<double>("points");
    QTest::newRow("light-9pt") << QPalette() << 9.0;
    QTest::newRow("dark-12pt") << darkPalette() << 12.0;
    QTest::newRow("breeze-dark-13.5pt") << breezeDarkPalette() << 13.5;
}

// The set-up page at 1366x768: every caption, button and field shows its text
// whole, and reads against the window.
void TestStationReadable::setupPageFits() {
    QFETCH(QPalette, palette);
    QFETCH(double, points);
    SystemLook look(palette, points);
    QTemporaryDir dir;
    FakePlatform platform;
    platform.portList.add(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("ftdi_sio"));
    StationWindow::Places places{dir.filePath(QStringLiteral("state")),
                                 dir.filePath(QStringLiteral("settings.ini"))};
    AdminPin(QDir(places.stateFolder).filePath(QStringLiteral("admin-pin.json")))
        .set(QStringLiteral("2580"), nullptr);
    StationWindow window(platform, places);
    window.resize(1366, 768);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.showingSetup());
    platform.fileChoices = {QStringLiteral(TARNWICK_TEST_DATA "/firmware/handheld-small.hex")};
    QTest::mouseClick(window.setupPage()->findChild<QPushButton*>(QStringLiteral("chooseFirmware")),
                      Qt::LeftButton);
    QCoreApplication::processEvents();
    const QColor background = window.palette().color(QPalette::Window);
    for (auto* label : window.setupPage()->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        const QString what = label->objectName() + QStringLiteral(": ") + label->text();
        // An access key's "&" marks a caption's field; without one it would show as it is.
        QVERIFY2(label->buddy() || !label->text().contains(QLatin1Char('&')), qPrintable(what));
        QVERIFY2(TextInk::contrast(label->palette().color(QPalette::Active, QPalette::WindowText),
                                   background) >= 4.5,
                 qPrintable(what));
        if (label->wordWrap())
            QVERIFY2(label->heightForWidth(label->contentsRect().width()) <= label->height() + 1,
                     qPrintable(what));
        else
            QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(what));
    }
    for (auto* button : window.setupPage()->findChildren<QAbstractButton*>()) {
        if (button->isVisible())
            QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(button->text()));
    }
    // The page fits the screen: nothing below its bottom edge.
    QVERIFY(window.setupPage()->runButton()->geometry().bottom() <= window.setupPage()->height());
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("pictures/station"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(window.grab().save(
        QDir(folder).filePath(QStringLiteral("setup-%1.png").arg(QLatin1String(QTest::currentDataTag())))));
}

// Nobody needs colour to tell the states apart: each has a word and a shape of its own.
void TestStationReadable::everyStateHasItsOwnWordAndShape() {
    QSet<QString> words;
    QSet<QByteArray> shapes;
    const QList<TileState> states{TileState::Waiting,     TileState::Checking, TileState::Updating,
                                  TileState::Pass,        TileState::Current,  TileState::Fail,
                                  TileState::NotRecorded, TileState::InUse,    TileState::Stopped};
    for (const auto state : states) {
        words.insert(tilestate::word(state));
        StateIcon icon;
        icon.resize(48, 48);
        icon.show(state, Qt::black);
        QImage image = icon.grab().toImage().convertToFormat(QImage::Format_Grayscale8);
        shapes.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
        for (const bool dark : {false, true}) {
            const QColor tile = dark ? QColor(0x2A, 0x2A, 0x2A) : QColor(Qt::white);
            QVERIFY(TextInk::contrast(tilestate::ink(state, tile), tile) >= 4.5);
            // The designed colours read as they are, without being moved.
            QCOMPARE(tilestate::ink(state, tile), tilestate::hue(state, dark));
        }
    }
    QCOMPARE(words.size(), states.size());
    QCOMPARE(shapes.size(), states.size());
    // A tile of an odd shade still gets a colour that reads.
    for (const QColor& odd : {QColor(0x80, 0x80, 0x80), QColor(0x3A, 0x50, 0x70), QColor(0xF0, 0xE0, 0x90)}) {
        for (const auto state : states)
            QVERIFY(TextInk::contrast(tilestate::ink(state, odd), odd) >= 4.5);
    }
}

// Each change of a tile's state is told to screen readers (a name change whose
// name says the slot's label and its new state); progress alone says nothing new.
void TestStationReadable::screenReaderHearsEachState() {
    Bench bench(2);
    QVERIFY(QTest::qWaitForWindowExposed(bench.window.get()));
    auto* tile = bench.window->tiles().first();
    QSignalSpy heard(bench.window.get(), &StationWindow::slotAnnounced);
    for (const auto& content : mixedStates())
        tile->setContent(content);
    auto updating = mixedStates().at(2);
    updating.percent = 43;
    tile->setContent(updating);
    updating.percent = 44;
    tile->setContent(updating);
    QStringList names;
    for (const auto& event : heard) {
        QCOMPARE(event.at(0).value<SlotTile*>(), tile);
        names.append(event.at(1).toString());
    }
    QCOMPARE(names, (QStringList{QStringLiteral("Bay 1: Checking"), QStringLiteral("Bay 1: Updating"),
                                 QStringLiteral("Bay 1: PASS"), QStringLiteral("Bay 1: CURRENT"),
                                 QStringLiteral("Bay 1: FAIL"), QStringLiteral("Bay 1: NOT RECORDED"),
                                 QStringLiteral("Bay 1: IN USE BY ANOTHER PROGRAM"),
                                 QStringLiteral("Bay 1: Updating")}));
    // What a screen reader reads of the tile: its label, state, reason and next step.
    auto* iface = QAccessible::queryAccessibleInterface(tile);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Bay 1: Updating"));
    QCOMPARE(tile->stateText(), QStringLiteral("Updating 44 %"));
    // The progress bar tells how far, as its value.
    auto* bar =
        QAccessible::queryAccessibleInterface(tile->findChild<QProgressBar*>(QStringLiteral("progress")));
    QCOMPARE(bar->valueInterface()->currentValue().toInt(), 44);
    QVERIFY(iface->text(QAccessible::Description).contains(QStringLiteral("Leave it plugged in")));
}

// A bench of eight in mixed states, light and dark, and sixteen: under the build folder.
void TestStationReadable::pictures() {
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("pictures/station"));
    QVERIFY(QDir().mkpath(folder));
    for (const auto& [name, palette, tileCount] : {std::tuple{"station-light", QPalette(), 8},
                                                   {"station-dark", darkPalette(), 8},
                                                   {"station-16-light", QPalette(), 16}}) {
        SystemLook look(palette, 9.0);
        Bench bench(tileCount);
        QVERIFY(QTest::qWaitForWindowExposed(bench.window.get()));
        QCoreApplication::processEvents();
        const QImage picture = bench.window->grab().toImage();
        QVERIFY(!picture.isNull());
        QVERIFY(picture.save(QDir(folder).filePath(QLatin1String(name) + QStringLiteral(".png"))));
    }
}

QTEST_MAIN(TestStationReadable)
#include "tst_stationreadable.moc"
