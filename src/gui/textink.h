#pragma once

#include <QColor>

class QWidget;

// The layout colours some texts itself (black and dark grey captions, orange
// values) for the light window background it was drawn on. On a dark window
// background those colours would be unreadable, so a text drawn with one is
// given the colour that keeps it readable there; on a light background the
// layout's colours are kept exactly. Contrast is the WCAG 2 ratio.
class TextInk {
public:
    // The least contrast of a text the layout meant to read plainly (black, dark grey).
    static constexpr double MinimumContrast = 4.5;
    // The light window background the layout's colours were chosen on, and the
    // colour a disabled text has there.
    static inline const QColor LayoutWindow{0xEF, 0xEF, 0xEF};
    static inline const QColor LayoutDisabledText{0xBE, 0xBE, 0xBE};

    static double luminance(const QColor& colour);
    static double contrast(const QColor& a, const QColor& b);
    // A background that black text would read on below the least contrast.
    static bool isDark(const QColor& background);

    // The colour of a text the layout colours ink on layoutBackground, when it
    // is drawn on background in a palette whose own text colour is paletteText:
    // ink itself on a light background; on a dark one ink while it keeps its
    // layout contrast (at most MinimumContrast), otherwise the palette's text
    // colour, as many steps lighter than the text colour as ink is above
    // black, or ink lightened until it does.
    static QColor forBackground(const QColor& ink, const QColor& layoutBackground, const QColor& background,
                                const QColor& paletteText);
    // A disabled text on a dark background keeps at least the contrast it has on the layout's.
    static QColor disabledFor(const QColor& paletteDisabled, const QColor& background);

    // Draws label's text in ink, as above, against its window's background;
    // remembers ink so that refresh() can draw it again.
    static void apply(QWidget* label, const QColor& ink);
    // Every text under root with a remembered ink, again: after the palette changed.
    static void refresh(QWidget* root);
    // The ink the layout gave control, or an invalid colour.
    static QColor layoutInk(const QWidget* control);
};
