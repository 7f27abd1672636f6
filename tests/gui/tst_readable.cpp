// The window as users with other desktops meet it: a system font up to half
// as large again as the layout's, a dark colour scheme, a screen reader. Every
// page at both widths and every secondary window, under a light and two dark
// palettes and five font sizes: each text fits its control in the font it is
// drawn with, no two controls a user can see overlap, and each text reads
// against what is behind it. The accessible names and roles are read through
// Qt's accessibility interfaces, as a screen reader reads them.
#include "gui/frmabout.h"
#include "gui/frmagree.h"
#include "gui/frmprogress.h"
#include "gui/layoutscale.h"
#include "gui/progresswheel.h"
#include "gui/textarea.h"
#include "gui/textink.h"
#include "gui/window1.h"
#include "platform/periodtimer.h"
#include "support/fakeplatform.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>

#include <memory>

namespace {

// The system font the layout was drawn for: 9 points at the offscreen platform's 96 dots per inch.
constexpr double LayoutPoints = 9.0;

QPalette darkPalette() {
    // The dark palette most Qt applications and themes derive theirs from.
    QPalette p;
    const QColor window(0x35, 0x35, 0x35);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2A));
    p.setColor(QPalette::AlternateBase, QColor(0x42, 0x42, 0x42));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::Mid, QColor(0x2A, 0x2A, 0x2A));
    p.setColor(QPalette::Dark, QColor(0x23, 0x23, 0x23));
    p.setColor(QPalette::Shadow, QColor(0x14, 0x14, 0x14));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x7F, 0x7F, 0x7F));
    return p;
}

QPalette breezeDarkPalette() {
    // Blue-grey, with dimmer disabled texts than the one above.
    QPalette p = darkPalette();
    const QColor window(0x31, 0x36, 0x3B);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::Base, QColor(0x1B, 0x1E, 0x20));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Active, role, QColor(0xFC, 0xFC, 0xFC));
        p.setColor(QPalette::Inactive, role, QColor(0xFC, 0xFC, 0xFC));
        p.setColor(QPalette::Disabled, role, QColor(0x65, 0x67, 0x68));
    }
    return p;
}

// What the window shows: a page at a width, or one of the secondary windows.
struct View {
    QString name;
    int page = -1;
    int width = Window1::NormalWidth;
};

QList<View> views() {
    QList<View> all;
    for (int page = 0; page < 5; ++page) {
        for (const int width : {Window1::NormalWidth, Window1::ExpandedWidth})
            all.append({QStringLiteral("page%1-%2").arg(page).arg(width), page, width});
    }
    for (const char* window : {"agreement", "about", "progress", "progress-programming"})
        all.append({QLatin1String(window)});
    return all;
}

// The colours the layout gives its texts; everything else takes the palette's.
const QHash<QString, QColor>& layoutInks() {
    static const QHash<QString, QColor> inks = [] {
        QHash<QString, QColor> h;
        for (const char* name : {"lblTitle", "lblRDOIntro", "lblRDODiscovery", "lblRDOFirmware",
                                 "lblRDOProgram", "lblRDOFinish", "Label1", "Label2"})
            h.insert(QLatin1String(name), Qt::black);
        for (const char* name : {"Label4", "Label5", "Label6", "lblFileDesc"})
            h.insert(QLatin1String(name), QColor(0x3F, 0x3F, 0x3F));
        for (const char* name : {"lblModel", "lblVersion", "lblFilename"})
            h.insert(QLatin1String(name), QColor(0xEA, 0xAB, 0x3C));
        // The panels' texts, on their own white.
        h.insert(QStringLiteral("TextArea2"), Qt::black);
        h.insert(QStringLiteral("txtLog"), QColor(0x7F, 0x7F, 0x7F));
        return h;
    }();
    return inks;
}

// Sets the system font and palette for one case and puts the application's back afterwards.
class SystemLook {
public:
    SystemLook(const QPalette& palette, double points, const QString& family = {})
        : m_font(QApplication::font())
        , m_palette(QApplication::palette()) {
        QFont font = m_font;
        font.setPointSizeF(points);
        if (!family.isEmpty())
            font.setFamilies({family});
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

// The window on one view, with the longest values the device information shows.
struct Scene {
    FakePlatform platform{1.0, false};
    std::unique_ptr<Window1> window;
    QWidget* root = nullptr;

    explicit Scene(const View& view) {
        platform.portList.add(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("ftdi_sio"));
        window = std::make_unique<Window1>(platform);
        window->show();
        window->lblModel->setText(QStringLiteral("Orvane Motor Controller"));
        window->lblVersion->setText(QStringLiteral("New Empty Flash Download"));
        if (view.page >= 0) {
            for (int page = 1; page <= view.page; ++page) {
                window->WIZARD_PAGE = page;
                window->UpdateScreen();
                window->tmrAuto->setEnabled(false);
            }
            window->setContentWidth(view.width);
            root = window.get();
        } else if (view.name == QLatin1String("agreement")) {
            root = window->agreementWindow();
        } else if (view.name == QLatin1String("about")) {
            root = window->aboutWindow();
        } else {
            auto* progress = window->progressWindow();
            if (view.name == QLatin1String("progress-programming")) {
                progress->Label1->setText(QStringLiteral(
                    "Programming device... DO NOT UNPLUG OR REMOVE POWER DURING THIS PROCESS."));
                window->Label1->setText(QStringLiteral("Connected to Dunmere Boot Loader v1.12"));
            }
            root = progress;
        }
        root->show();
    }
    ~Scene() {
        if (root != window.get())
            root->close();
    }

    // The controls the layout placed: the content's and the panels' children, or a dialog's.
    QList<QWidget*> controls() const {
        QList<QWidget*> all;
        if (root != window.get())
            return root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (auto* control : window->centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            all.append(control);
            if (control == window->rectIntro || control == window->rectDiscovery)
                all.append(control->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
        }
        return all;
    }

    QRect placeOf(const QWidget* control) const {
        return {control->mapTo(root, QPoint(0, 0)), control->size()};
    }

    // Shown, inside the visible area, and not under a panel: what a user sees.
    bool seen(QWidget* control) const {
        if (!control->isVisibleTo(root))
            return false;
        const QWidget* area = root == window.get() ? window->centralWidget() : root;
        const QPoint centre = QRect(control->mapTo(area, QPoint(0, 0)), control->size()).center();
        if (!area->rect().contains(centre))
            return false;
        const QWidget* top = area->childAt(centre);
        return top == control || control->isAncestorOf(top);
    }

    QList<QWidget*> seenControls() const {
        QList<QWidget*> all;
        for (auto* control : controls()) {
            if (seen(control))
                all.append(control);
        }
        return all;
    }
};

// The part of the control its text is drawn in, in the control's coordinates,
// and the room the text must fit; empty when the control shows no text.
struct TextPlace {
    QString text;
    QRect drawn;
    QRect room;
    bool wraps = false;
};

TextPlace textPlace(QWidget* control) {
    TextPlace place;
    if (auto* label = qobject_cast<QLabel*>(control)) {
        const QFontMetrics fm(label->font());
        place.text = label->text();
        place.room = label->contentsRect();
        place.wraps = label->wordWrap();
        const int flags = int(label->alignment()) | (place.wraps ? int(Qt::TextWordWrap) : 0);
        place.drawn = fm.boundingRect(place.room, flags, place.text);
    } else if (auto* button = qobject_cast<QPushButton*>(control)) {
        const QFontMetrics fm(button->font());
        place.text = LayoutScale::shownCaption(button->text());
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        place.room = button->rect().adjusted(margin, 0, -margin, 0);
        place.drawn = fm.boundingRect(button->rect(), Qt::AlignCenter, place.text);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        const QFontMetrics fm(combo->font());
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        place.text = combo->currentText();
        place.room =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        place.drawn = fm.boundingRect(place.room, Qt::AlignLeft | Qt::AlignVCenter, place.text);
    } else if (auto* area = qobject_cast<TextArea*>(control)) {
        place.text = area->toPlainText().section(QLatin1Char('\n'), 0, 0);
        place.room = QRect(area->viewport()->mapTo(area, QPoint(0, 0)), area->viewport()->size());
        const QFontMetrics fm(area->font());
        // The text wraps at the viewport's width; a line must fit its height.
        place.drawn =
            QRect(place.room.topLeft(),
                  QSize(std::min(fm.horizontalAdvance(place.text), place.room.width()), fm.height()));
        place.wraps = true;
    }
    return place;
}

// Where a text does not fit its room: empty when it fits.
QString overflow(QWidget* control) {
    const TextPlace place = textPlace(control);
    if (place.text.trimmed().isEmpty())
        return {};
    const QFontMetrics fm(control->font());
    const int width = place.wraps ? place.drawn.width() : fm.horizontalAdvance(place.text);
    const int height = place.wraps ? place.drawn.height() : fm.height();
    if (width <= place.room.width() && height <= place.room.height())
        return {};
    return QStringLiteral("%1 \"%2\": %3 x %4 in %5 x %6")
        .arg(control->objectName(), place.text)
        .arg(width)
        .arg(height)
        .arg(place.room.width())
        .arg(place.room.height());
}

// The contrast a text shows on screen: its most contrasting pixel against the
// colour most of its place has.
double shownContrast(const QImage& picture, const QRect& place) {
    const QImage part = picture.copy(place);
    QHash<QRgb, int> counts;
    for (int y = 0; y < part.height(); ++y) {
        for (int x = 0; x < part.width(); ++x)
            ++counts[part.pixel(x, y)];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, TextInk::contrast(QColor(it.key()), QColor(background)));
    return best;
}

// Texts cut short, controls beyond the window's edge and controls over one another.
QStringList layoutFaults(const Scene& scene) {
    const QList<QWidget*> seen = scene.seenControls();
    const QRect area = scene.root == scene.window.get()
                           ? QRect(scene.window->centralWidget()->mapTo(scene.root, QPoint(0, 0)),
                                   scene.window->centralWidget()->size())
                           : scene.root->rect();
    QStringList faults;
    for (int i = 0; i < seen.size(); ++i) {
        QWidget* control = seen.at(i);
        // The layout itself writes Finish Up's 20-pixel message into a 20-pixel
        // label; where the layout is not scaled that stays exactly as drawn.
        const bool layoutsOwnCut = scene.window->layoutScale().factor() == 1.0 &&
                                   control == scene.window->lblFileDesc && scene.window->WIZARD_PAGE == 4;
        if (const QString fault = overflow(control); !fault.isEmpty() && !layoutsOwnCut)
            faults.append(QStringLiteral("cut: ") + fault);
        const QRect place = scene.placeOf(control);
        if (!area.contains(place))
            faults.append(QStringLiteral("beyond the edge: ") + control->objectName());
        for (int j = i + 1; j < seen.size(); ++j) {
            QWidget* other = seen.at(j);
            if (control->isAncestorOf(other) || other->isAncestorOf(control))
                continue;
            if (place.intersects(scene.placeOf(other)))
                faults.append(
                    QStringLiteral("overlap: %1 %2").arg(control->objectName(), other->objectName()));
        }
    }
    return faults;
}

struct Reading {
    double contrast = 0.0;
    bool enabled = true;
};

// Every seen text's contrast, by control name.
QHash<QString, Reading> readings(const Scene& scene) {
    const QImage picture = scene.root->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QHash<QString, Reading> all;
    for (auto* control : scene.seenControls()) {
        const TextPlace place = textPlace(control);
        // The busy indicator is no text, but must be seen as plainly as one.
        const bool wheel = qobject_cast<ProgressWheel*>(control) != nullptr;
        if (place.text.trimmed().isEmpty() && !wheel)
            continue;
        const QRect drawn = (wheel ? control->rect() : place.drawn.intersected(control->rect()))
                                .translated(scene.placeOf(control).topLeft());
        all.insert(control->objectName(), {shownContrast(picture, drawn), control->isEnabled()});
    }
    return all;
}

QSet<QObject*> offeredObjects(QAccessibleInterface* root) {
    QSet<QObject*> found;
    QList<QAccessibleInterface*> pending{root};
    while (!pending.isEmpty()) {
        auto* iface = pending.takeLast();
        if (!iface || !iface->isValid())
            continue;
        found.insert(iface->object());
        for (int i = 0; i < iface->childCount(); ++i)
            pending.append(iface->child(i));
    }
    return found;
}

} // namespace

Q_DECLARE_METATYPE(View)

class TestReadable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void fitsAndReads_data();
    void fitsAndReads();
    void layoutColoursKeptOnLight();
    void paletteChangedWhileOpen();
    void fontChangedWhileOpen();
    void scaledPlaces_data();
    void scaledPlaces();
    void scaledRectangles_data();
    void scaledRectangles();
    void inks_data();
    void inks();
    void accessibleControls_data();
    void accessibleControls();
    void accessibleValuesFollowTheirTexts();
    void otherLabelsReadAsQtReadsThem();
    void progressDescribed();
    void titleChangeAnnounced();
    void pictures();
};

void TestReadable::initTestCase() {
    // The cases below are measured against the font the layout was drawn for,
    // which the offscreen platform on Linux gives; Wine's default font is another.
    const QFontInfo system(QApplication::font());
    if (system.family() != QLatin1String("DejaVu Sans") || QApplication::font().pointSizeF() != LayoutPoints)
        QSKIP("the system font is not the layout's 9-point DejaVu Sans");
}

void TestReadable::fitsAndReads_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<double>("points");
    QTest::addColumn<View>("view");
    QTest::addColumn<QString>("family");
    const QList<QPair<const char*, QPalette>> palettes{
        {"light", QApplication::palette()}, {"dark", darkPalette()}, {"breeze-dark", breezeDarkPalette()}};
    // The layout's size, the 10 and 11 points desktops ship, a quarter and a half larger.
    for (const auto& [paletteName, palette] : palettes) {
        for (const double points : {LayoutPoints, 10.0, 11.0, LayoutPoints * 1.25, LayoutPoints * 1.5}) {
            for (const View& view : views()) {
                QTest::addRow("%s/%gpt/%s", paletteName, points, qPrintable(view.name))
                    << palette << points << view << QString();
            }
        }
    }
    // System fonts of other families set the captions wider or narrower than the layout's font does.
    for (const char* family : {"DejaVu Sans Mono", "DejaVu Serif"}) {
        for (const double points : {LayoutPoints, LayoutPoints * 1.5}) {
            for (const View& view : views()) {
                QTest::addRow("%s/%gpt/%s", family, points, qPrintable(view.name))
                    << QApplication::palette() << points << view << QString::fromLatin1(family);
            }
        }
    }
}

void TestReadable::fitsAndReads() {
    QFETCH(QPalette, palette);
    QFETCH(double, points);
    QFETCH(View, view);
    QFETCH(QString, family);

    QHash<QString, Reading> light;
    if (TextInk::isDark(palette.color(QPalette::Window))) {
        const SystemLook look(QApplication::palette(), points);
        const Scene scene(view);
        light = readings(scene);
    }

    const SystemLook look(palette, points, family);
    const Scene scene(view);
    QVERIFY(!scene.seenControls().isEmpty());
    QStringList faults = layoutFaults(scene);

    if (!light.isEmpty()) {
        const auto dark = readings(scene);
        for (auto it = dark.cbegin(); it != dark.cend(); ++it) {
            const QColor ink = layoutInks().value(it.key());
            // Texts meant to read plainly (the layout's black and dark grey, and
            // the palette's own) read at 4.5:1; the orange and grey ones, and
            // disabled ones, at least as well as on the light palette.
            const bool plain =
                it->enabled &&
                (!ink.isValid() || TextInk::contrast(ink, TextInk::LayoutWindow) >= TextInk::MinimumContrast);
            // A disabled button greys out as the theme's palette greys it: Tarnwick
            // does not colour those and keeps the theme's choice.
            if (!it->enabled && !ink.isValid())
                continue;
            const double required = plain ? TextInk::MinimumContrast : light.value(it.key()).contrast;
            if (it->contrast + 0.005 < required) {
                faults.append(QStringLiteral("contrast: %1 %2 < %3")
                                  .arg(it.key())
                                  .arg(it->contrast, 0, 'f', 2)
                                  .arg(required, 0, 'f', 2));
            }
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

void TestReadable::layoutColoursKeptOnLight() {
    // On the light palette every text the layout colours has exactly its colour,
    // and the disabled step labels grey out as the palette greys them.
    const View firstPage{QStringLiteral("page0-571"), 0};
    const Scene scene(firstPage);
    int checked = 0;
    for (auto* control : scene.controls()) {
        const QColor ink = layoutInks().value(control->objectName());
        if (!ink.isValid() || !qobject_cast<QLabel*>(control))
            continue;
        ++checked;
        QCOMPARE(control->palette().color(QPalette::Active, QPalette::WindowText), ink);
        QCOMPARE(control->palette().color(QPalette::Disabled, QPalette::WindowText),
                 QApplication::palette().color(QPalette::Disabled, QPalette::WindowText));
    }
    QVERIFY(checked >= 10);
}

void TestReadable::paletteChangedWhileOpen() {
    // The desktop switches its colour scheme under an open window, and back.
    const View discovery{QStringLiteral("page1-571"), 1};
    const Scene scene(discovery);
    Window1& w = *scene.window;
    auto* about = w.aboutWindow();
    about->show();
    const QColor grey(0x3F, 0x3F, 0x3F);
    const QPalette light = QApplication::palette();
    {
        const SystemLook look(darkPalette(), LayoutPoints);
        QCoreApplication::processEvents();
        const QColor window = w.palette().color(QPalette::Window);
        QCOMPARE(window, darkPalette().color(QPalette::Window));
        for (auto* label : {w.lblTitle, w.Label4, w.lblRDODiscovery, about->Label1})
            QVERIFY(TextInk::contrast(label->palette().color(QPalette::WindowText), window) >= 4.5);
        QCOMPARE(w.lblModel->palette().color(QPalette::WindowText), QColor(0xEA, 0xAB, 0x3C));
    }
    QCoreApplication::processEvents();
    QCOMPARE(w.palette().color(QPalette::Window), light.color(QPalette::Window));
    QCOMPARE(w.Label4->palette().color(QPalette::WindowText), grey);
    QCOMPARE(w.lblTitle->palette().color(QPalette::WindowText), QColor(Qt::black));
    QCOMPARE(about->Label1->palette().color(QPalette::WindowText), QColor(Qt::black));
    QCOMPARE(w.lblRDOFirmware->palette().color(QPalette::Disabled, QPalette::WindowText),
             light.color(QPalette::Disabled, QPalette::WindowText));
    about->close();
}

void TestReadable::fontChangedWhileOpen() {
    // The user sets a larger system font while Tarnwick is open, and later sets it back.
    Scene scene(View{QStringLiteral("page4-930"), 4, Window1::ExpandedWidth});
    Window1& w = *scene.window;
    auto* progress = w.progressWindow();
    progress->show();
    const QList<QWidget*> watched = scene.controls() + QList<QWidget*>{progress, w.centralWidget()} +
                                    progress->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QHash<QWidget*, QRect> places;
    for (auto* control : watched)
        places.insert(control, control->geometry());
    const QFont finish = w.lblFileDesc->font();
    {
        const SystemLook look(QApplication::palette(), LayoutPoints * 1.5);
        QTRY_VERIFY(qAbs(w.layoutScale().factor() - 1.5) < 0.01);
        QTRY_COMPARE(progress->width(), qRound(394 * w.layoutScale().factor()));
        QCOMPARE(w.contentWidth(), Window1::ExpandedWidth);
        QCOMPARE(w.centralWidget()->width(), qRound(Window1::ExpandedWidth * w.layoutScale().factor()));
        QCOMPARE(w.lblFileDesc->font().pixelSize(), qRound(20 * w.layoutScale().factor()));
        QStringList faults = layoutFaults(scene);
        scene.root = progress;
        faults += layoutFaults(scene);
        scene.root = &w;
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    }
    QTRY_COMPARE(w.layoutScale().factor(), 1.0);
    QTRY_COMPARE(progress->width(), 394);
    for (auto* control : watched)
        QVERIFY2(control->geometry() == places.value(control), qPrintable(control->objectName()));
    QCOMPARE(w.lblFileDesc->font().pixelSize(), finish.pixelSize());
    progress->close();
}

void TestReadable::scaledPlaces_data() {
    QTest::addColumn<double>("points");
    QTest::addColumn<double>("factor");
    QTest::newRow("layout") << LayoutPoints << 1.0;
    QTest::newRow("+25%") << LayoutPoints * 1.25 << 1.25;
    QTest::newRow("+50%") << LayoutPoints * 1.5 << 1.5;
}

void TestReadable::scaledPlaces() {
    // The code that moves controls speaks layout pixels; the screen shows them scaled.
    QFETCH(double, points);
    QFETCH(double, factor);
    const SystemLook look(QApplication::palette(), points);
    FakePlatform platform{1.0, false};
    Window1 w(platform, BuildVariant::Windows);
    w.show();
    // The font's metrics grow by whole pixels: the factor is near the font's, not exactly it.
    QVERIFY2(qAbs(w.layoutScale().factor() - factor) < 0.01,
             qPrintable(QString::number(w.layoutScale().factor())));
    const auto px = [&w](int layout) { return qRound(layout * w.layoutScale().factor()); };
    QCOMPARE(w.centralWidget()->size(), QSize(px(571), px(357)));
    QCOMPARE(w.contentWidth(), Window1::NormalWidth);
    QVERIFY(!w.isExpanded());

    QCOMPARE(w.rectIntro->y(), px(146));
    QVERIFY(w.rectIntro->geometry().contains(w.lblFileDesc->geometry()));
    QCOMPARE(w.cmdContinue->height(), px(33));
    w.WIZARD_PAGE = 1;
    w.UpdateScreen();
    w.tmrAuto->setEnabled(false);
    QCOMPARE(w.rectDiscovery->y(), px(146));
    QCOMPARE(w.rectIntro->y(), px(500));

    // The title click widens to the expanded view, which the link tests for by layout width.
    w.lblTitle_MouseDown(0, 0);
    QCOMPARE(w.contentWidth(), Window1::ExpandedWidth);
    QVERIFY(w.isExpanded());
    QCOMPARE(w.centralWidget()->width(), px(930));
    QCOMPARE(w.Label1->x() + w.Label1->width(), px(930 - 17));
    w.lblTitle_MouseDown(0, 0);
    QCOMPARE(w.centralWidget()->width(), px(571));

    QCOMPARE(w.lblTitle->font().pixelSize(), px(14));
    w.WIZARD_PAGE = 4;
    w.UpdateScreen();
    QCOMPARE(w.lblFileDesc->font().pixelSize(), px(20));
}

void TestReadable::scaledRectangles_data() {
    QTest::addColumn<double>("factor");
    for (const double factor : {1.0, 1.0833, 1.1667, 1.25, 1.3345, 1.4172, 1.5})
        QTest::addRow("%g", factor) << factor;
}

void TestReadable::scaledRectangles() {
    // Controls that touch in the layout still touch, those apart stay apart, and
    // every layout place is found again from its scaled one.
    QFETCH(double, factor);
    const LayoutScale scale(factor);
    const QRect label6(174, 106, 126, 20);
    const QRect version(301, 106, 249, 20);
    const QRect stepLabel(34, 70, 100, 20);
    const QRect nextStep(34, 96, 117, 20);
    QVERIFY(scale.rect(label6).right() < scale.rect(version).left());
    QVERIFY(scale.rect(stepLabel).bottom() < scale.rect(nextStep).top());
    const QRect touching(174, 126, 126, 20);
    QCOMPARE(scale.rect(touching).top(), scale.rect(label6).bottom() + 1);
    for (int x = 0; x < 940; x += 7) {
        for (const QRect& r : {QRect(x, x % 360, 19, 20), QRect(x, 501, 395, 140), QRect(x, 15, 1, 33)})
            QCOMPARE(scale.layoutRect(scale.rect(r)), r);
    }
}

void TestReadable::inks_data() {
    QTest::addColumn<QColor>("ink");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("paletteText");
    QTest::addColumn<QColor>("expected");
    const QColor black(Qt::black), white(Qt::white), grey(0x3F, 0x3F, 0x3F), orange(0xEA, 0xAB, 0x3C);
    const QColor dark(0x35, 0x35, 0x35), light = TextInk::LayoutWindow;
    QTest::newRow("black on light kept") << black << light << black << black;
    QTest::newRow("dark grey on light kept") << grey << light << black << grey;
    QTest::newRow("orange on light kept") << orange << light << black << orange;
    QTest::newRow("orange on a light grey kept") << orange << QColor(0xC8, 0xC8, 0xC8) << black << orange;
    QTest::newRow("orange on dark kept") << orange << dark << white << orange;
    QTest::newRow("black on dark: the palette's text")
        << black << dark << QColor(0xEE, 0xEE, 0xFF) << QColor(0xEE, 0xEE, 0xFF);
    // A palette whose text colour would not read on its own window.
    QTest::newRow("black on dark, unreadable palette text: white")
        << black << dark << QColor(0x50, 0x50, 0x50) << white;
    QTest::newRow("black on a mid grey: the palette's text")
        << black << QColor(0x60, 0x60, 0x60) << white << white;
}

void TestReadable::inks() {
    QFETCH(QColor, ink);
    QFETCH(QColor, background);
    QFETCH(QColor, paletteText);
    QFETCH(QColor, expected);
    QCOMPARE(TextInk::forBackground(ink, TextInk::LayoutWindow, background, paletteText).rgb(),
             expected.rgb());
}

void TestReadable::accessibleControls_data() {
    QTest::addColumn<View>("view");
    for (const View& view : views())
        QTest::newRow(qPrintable(view.name)) << view;
}

void TestReadable::accessibleControls() {
    QFETCH(View, view);
    const Scene scene(view);
    Window1& w = *scene.window;
    const QSet<QObject*> offered = offeredObjects(QAccessible::queryAccessibleInterface(scene.root));

    // What a user sees is offered, with a name and a role that say what it is;
    // a caption is read with what it labels instead of on its own.
    const QHash<const char*, QAccessible::Role> roles{
        {"QPushButton", QAccessible::Button},      {"QRadioButton", QAccessible::RadioButton},
        {"QComboBox", QAccessible::ComboBox},      {"TextArea", QAccessible::EditableText},
        {"QListWidget", QAccessible::List},        {"QLabel", QAccessible::StaticText},
        {"ProgressWheel", QAccessible::Animation}, {"QProgressBar", QAccessible::ProgressBar}};
    for (auto* control : scene.controls()) {
        const auto* label = qobject_cast<QLabel*>(control);
        const bool caption = label && label->buddy();
        const bool expected = scene.seen(control) && !caption;
        QVERIFY2(offered.contains(control) == expected, qPrintable(control->objectName()));
        // The panels and the separator are no controls of their own.
        if (!expected || control->metaObject() == &QFrame::staticMetaObject)
            continue;
        auto* iface = QAccessible::queryAccessibleInterface(control);
        QVERIFY2(!iface->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(control->objectName()));
        for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
            if (control->inherits(it.key()) && control != w.lblTitle)
                QVERIFY2(iface->role() == it.value(), qPrintable(control->objectName()));
        }
    }
    if (view.page < 0)
        return;
    for (auto* never : {static_cast<QWidget*>(w.cmdAuto), static_cast<QWidget*>(w.pbHello)})
        QVERIFY(!offered.contains(never));

    // Each step by its label, whether or not it has been reached.
    const QList<QPair<QRadioButton*, QString>> steps{{w.rdoIntro, QStringLiteral("Introduction")},
                                                     {w.rdoDiscovery, QStringLiteral("Device Discovery")},
                                                     {w.rdoFirmware, QStringLiteral("Select Firmware")},
                                                     {w.rdoProgram, QStringLiteral("Program Device")},
                                                     {w.rdoFinish, QStringLiteral("Finish Up")}};
    for (const auto& [radio, name] : steps) {
        QVERIFY(offered.contains(radio));
        QCOMPARE(QAccessible::queryAccessibleInterface(radio)->text(QAccessible::Name), name);
    }
    auto* title = QAccessible::queryAccessibleInterface(w.lblTitle);
    QCOMPARE(title->role(), QAccessible::Heading);
    QCOMPARE(title->text(QAccessible::Name), w.lblTitle->text());
    if (view.page == 0)
        QCOMPARE(QAccessible::queryAccessibleInterface(w.TextArea2)->text(QAccessible::Name),
                 QStringLiteral("Welcome text"));
    if (view.page == 1)
        QCOMPARE(QAccessible::queryAccessibleInterface(w.txtLog)->text(QAccessible::Name),
                 QStringLiteral("Activity log"));
    QCOMPARE(offered.contains(w.PopupMenu1), view.width == Window1::ExpandedWidth);
}

void TestReadable::accessibleValuesFollowTheirTexts() {
    // Read as one phrase, and still so after discovery or recovery writes a new value.
    const View firstPage{QStringLiteral("page0-571"), 0};
    const Scene scene(firstPage);
    Window1& w = *scene.window;
    auto* model = QAccessible::queryAccessibleInterface(w.lblModel);
    auto* version = QAccessible::queryAccessibleInterface(w.lblVersion);
    w.lblModel->setText(QStringLiteral("Orvane Handheld"));
    w.lblVersion->setText(QStringLiteral("v1.2.4"));
    QCOMPARE(model->text(QAccessible::Name), QStringLiteral("Model: Orvane Handheld"));
    QCOMPARE(version->text(QAccessible::Name), QStringLiteral("Firmware Version: v1.2.4"));
    w.lblModel->setText(QStringLiteral("Pellix"));
    QCOMPARE(model->text(QAccessible::Name), QStringLiteral("Model: Pellix"));
    QCOMPARE(model->role(), QAccessible::StaticText);
}

void TestReadable::otherLabelsReadAsQtReadsThem() {
    // Every text label gets Tarnwick's interface, message boxes' and file dialogs' too.
    const View firstPage{QStringLiteral("page0-571"), 0};
    const Scene scene(firstPage);
    QWidget form;
    auto* caption = new QLabel(QStringLiteral("File &name:"), &form);
    auto* field = new QPushButton(QStringLiteral("x"), &form);
    caption->setBuddy(field);
    auto* rich = new QLabel(QStringLiteral("<b>No</b> device &amp; no port"), &form);
    auto* plain = new QLabel(QStringLiteral("Tom & Jerry"), &form);
    QCOMPARE(QAccessible::queryAccessibleInterface(caption)->text(QAccessible::Name),
             QStringLiteral("File name:"));
    QCOMPARE(QAccessible::queryAccessibleInterface(rich)->text(QAccessible::Name),
             QStringLiteral("No device & no port"));
    QCOMPARE(QAccessible::queryAccessibleInterface(plain)->text(QAccessible::Name),
             QStringLiteral("Tom & Jerry"));
    const auto labelled = QAccessible::queryAccessibleInterface(caption)->relations(QAccessible::Labelled);
    QCOMPARE(labelled.size(), 1);
    QCOMPARE(labelled.constFirst().first->object(), field);
    // The step labels label their radio buttons the same way.
    const auto step =
        QAccessible::queryAccessibleInterface(scene.window->lblRDOIntro)->relations(QAccessible::Labelled);
    QCOMPARE(step.size(), 1);
    QCOMPARE(step.constFirst().first->object(), scene.window->rdoIntro);
}

void TestReadable::progressDescribed() {
    const View progress{QStringLiteral("progress")};
    const Scene scene(progress);
    auto* window = scene.window->progressWindow();
    const QSet<QObject*> offered = offeredObjects(QAccessible::queryAccessibleInterface(window));
    auto* bar = QAccessible::queryAccessibleInterface(window->ProgressBar1);
    QVERIFY(offered.contains(window->ProgressBar1));
    QCOMPARE(bar->role(), QAccessible::ProgressBar);
    QVERIFY(!bar->text(QAccessible::Name).isEmpty());
    QVERIFY(!bar->text(QAccessible::Description).isEmpty());
    for (auto* wheel : {window->ProgressWheel1, scene.window->ProgressWheel1}) {
        auto* busy = QAccessible::queryAccessibleInterface(wheel);
        QCOMPARE(busy->role(), QAccessible::Animation);
        QVERIFY(!busy->text(QAccessible::Name).isEmpty());
        QVERIFY(!busy->text(QAccessible::Description).isEmpty());
    }
}

void TestReadable::titleChangeAnnounced() {
    // Qt tells assistive technology that a label's name changed whenever its
    // text changes, as long as the label has no accessible name of its own (the
    // event itself only flows while a screen reader is attached, which the
    // offscreen platform never has): the title must keep none, and read as the new page.
    const View firstPage{QStringLiteral("page0-571"), 0};
    const Scene scene(firstPage);
    Window1& w = *scene.window;
    auto* title = QAccessible::queryAccessibleInterface(w.lblTitle);
    for (const auto& [page, name] : {qMakePair(1, QStringLiteral("Device Discovery")),
                                     qMakePair(2, QStringLiteral("Select Firmware File"))}) {
        w.WIZARD_PAGE = page;
        w.UpdateScreen();
        w.tmrAuto->setEnabled(false);
        QVERIFY(w.lblTitle->accessibleName().isEmpty());
        QCOMPARE(title->text(QAccessible::Name), name);
        QCOMPARE(title->role(), QAccessible::Heading);
    }
}

void TestReadable::pictures() {
    // For the README and for a person to look at: Device Discovery under a dark
    // palette at the layout's font, and the expanded view at half as large again.
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("pictures"));
    QVERIFY(QDir().mkpath(folder));
    {
        const SystemLook look(darkPalette(), LayoutPoints);
        const Scene scene(View{QStringLiteral("page1-571"), 1});
        scene.window->lblModel->setText(QStringLiteral("Orvane Handheld"));
        scene.window->lblVersion->setText(QStringLiteral("v1.0.4"));
        scene.window->LogTxt(QStringLiteral("Looking for Devices on Port /dev/ttyUSB0..."));
        scene.window->LogTxt(QStringLiteral("Device Found."));
        scene.window->txtLog->showPending();
        QVERIFY(scene.window->grab().save(folder + QStringLiteral("/window-dark-discovery.png")));
    }
    const SystemLook look(QApplication::palette(), LayoutPoints * 1.5);
    const Scene scene(View{QStringLiteral("page2-930"), 2, Window1::ExpandedWidth});
    QVERIFY(scene.window->grab().save(folder + QStringLiteral("/window-large-font-firmware-930.png")));
}

QTEST_MAIN(TestReadable)
#include "tst_readable.moc"
