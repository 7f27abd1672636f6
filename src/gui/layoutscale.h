#pragma once

#include <QRect>
#include <QString>

#include <initializer_list>

class QFont;
class QWidget;

// The layout's places, sizes and fixed font sizes are in layout pixels, drawn
// for a 12-pixel system font (9 points at 96 dots per inch). A larger system
// font scales all of them by one factor, its size against that, as dialog
// units do: the texts keep the room the layout gave them and the window keeps
// its proportions. A font of another family may set a caption wider, or its
// lines higher, than its control allows: then the factor grows until every
// caption fits. A system font no larger than the layout's, whose captions fit
// (Segoe UI or Tahoma at 9 points, say), leaves every pixel where the layout
// put it.
class LayoutScale {
public:
    LayoutScale() = default;
    // A factor below 1 is 1: the layout never shrinks.
    explicit LayoutScale(double factor);

    // The factor for controls drawn with font on a screen of dpi logical dots
    // per inch: the font's size in pixels against the layout font's, never below 1.
    static LayoutScale forFont(const QFont& font, double dpi);
    // The factor for the controls placed on parents in layout pixels: the one
    // for the first parent's font, or the least that makes every one-line
    // caption in that font fit its control, whichever is larger.
    static LayoutScale forLayout(std::initializer_list<const QWidget*> parents);

    double factor() const { return m_factor; }
    int px(int layoutPixels) const;
    // Scales the edges rather than the place and the size apiece, so controls
    // that touch or keep apart in the layout still do.
    QRect rect(const QRect& layout) const;
    // The layout place of a rectangle rect() gave: exact for every whole layout pixel.
    QRect layoutRect(const QRect& scaled) const;
    // The direct child controls of parent, placed in layout pixels, scaled.
    // Font sizes the layout fixes in pixels go through px() where they are set.
    void place(QWidget* parent) const;
    // The reverse of place(): the controls back at their layout places, to be
    // scaled anew after the system font changed.
    void unplace(QWidget* parent) const;

    static constexpr double LayoutFontPixels = 12.0;

    // A button's caption as shown: "&&" is one ampersand, a single "&" marks the access key.
    static QString shownCaption(const QString& caption);

private:
    double m_factor = 1.0;
};
