#include "gui/textink.h"

#include <QPalette>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

const char* const InkProperty = "tarnwickLayoutInk";

double channel(double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

QColor mix(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t))
        .toRgb();
}

// The first colour on the way from `from` to `to`, in steps of a hundredth,
// with at least `required` contrast against background; `to` when none has.
QColor firstReadable(const QColor& from, const QColor& to, const QColor& background, double required) {
    for (int step = 0; step <= 100; ++step) {
        const QColor colour = mix(from, to, step / 100.0);
        if (TextInk::contrast(colour, background) >= required)
            return colour;
    }
    return to;
}

} // namespace

double TextInk::luminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

double TextInk::contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool TextInk::isDark(const QColor& background) {
    return contrast(Qt::black, background) < MinimumContrast;
}

QColor TextInk::forBackground(const QColor& ink, const QColor& layoutBackground, const QColor& background,
                              const QColor& paletteText) {
    if (!isDark(background))
        return ink;
    const double layoutContrast = contrast(ink, layoutBackground);
    const double required = std::min(MinimumContrast, layoutContrast);
    if (contrast(ink, background) >= required)
        return ink;
    if (layoutContrast >= MinimumContrast) {
        // Black becomes the palette's text colour; dark grey stays as far from
        // it towards the background as it was from black, while it still reads.
        const QColor text =
            contrast(paletteText, background) >= MinimumContrast ? paletteText : QColor(Qt::white);
        const double shade = ink.toHsl().lightnessF();
        for (double t = shade; t > 0.0; t -= 0.01) {
            const QColor colour = mix(text, background, t);
            if (contrast(colour, background) >= required)
                return colour;
        }
        return text;
    }
    return firstReadable(ink, Qt::white, background, required);
}

QColor TextInk::disabledFor(const QColor& paletteDisabled, const QColor& background) {
    const double required = contrast(LayoutDisabledText, LayoutWindow);
    if (!isDark(background) || contrast(paletteDisabled, background) >= required)
        return paletteDisabled;
    return firstReadable(paletteDisabled, Qt::white, background, required);
}

void TextInk::apply(QWidget* label, const QColor& ink) {
    label->setProperty(InkProperty, ink);
    // The window's palette, which the controls the labels lie on take unchanged:
    // when the palette changes, the window hears of it before they may have.
    const QPalette& around = label->window()->palette();
    const QColor background = around.color(QPalette::Active, QPalette::Window);
    const QColor shown =
        forBackground(ink, LayoutWindow, background, around.color(QPalette::Active, QPalette::WindowText));
    // A palette with only these roles set: all others, and on a light
    // background the disabled colour, come from the window as before.
    QPalette palette;
    palette.setColor(QPalette::Active, QPalette::WindowText, shown);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, shown);
    if (isDark(background)) {
        palette.setColor(QPalette::Disabled, QPalette::WindowText,
                         disabledFor(around.color(QPalette::Disabled, QPalette::WindowText), background));
    }
    label->setPalette(palette);
}

void TextInk::refresh(QWidget* root) {
    for (auto* control : root->findChildren<QWidget*>()) {
        const QColor ink = layoutInk(control);
        if (ink.isValid())
            apply(control, ink);
    }
}

QColor TextInk::layoutInk(const QWidget* control) {
    const QVariant ink = control->property(InkProperty);
    return ink.isValid() ? ink.value<QColor>() : QColor();
}
