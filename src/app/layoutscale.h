#pragma once

#include <QRect>

#include <initializer_list>

class QFont;
class QWidget;

// The layout's places, sizes and fixed font sizes are in layout pixels, drawn
// for a system font whose lines are 14 pixels high and whose letters average
// 7.4 pixels across (9 points at 96 dots per inch). A larger system font
// scales all of them by one factor, as dialog units do: the texts keep the
// room the layout gave them and the window keeps its proportions. A system
// font of another family may set its captions wider than the layout's font:
// then the factor grows until they fit. A system font no larger than the
// layout's, whose captions fit, leaves every pixel where the layout put it.
class LayoutScale {
public:
    LayoutScale() = default;
    // A factor below 1 is 1: the layout never shrinks.
    explicit LayoutScale(double factor);

    // The factor for controls drawn with font: the larger of its line height
    // and its letters' mean advance against the layout font's, never below 1.
    static LayoutScale forFont(const QFont& font);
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

    static constexpr double LayoutLineHeight = 13.96875;
    static constexpr double LayoutLetterAdvance = 7.405048;

private:
    double m_factor = 1.0;
};
