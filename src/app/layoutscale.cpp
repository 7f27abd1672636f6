#include "app/layoutscale.h"

#include <QFont>
#include <QFontMetricsF>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Below this a font's text still fits the room the layout left around it, and
// scaling would only move the pixels of the pictures the layout is checked by.
constexpr double SmallestScaling = 1.01;

} // namespace

LayoutScale::LayoutScale(double factor)
    : m_factor(factor < SmallestScaling ? 1.0 : factor) {}

LayoutScale LayoutScale::forFont(const QFont& font) {
    const QFontMetricsF metrics(font);
    const double letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
        52.0;
    return LayoutScale(std::max({1.0, metrics.height() / LayoutLineHeight, letters / LayoutLetterAdvance}));
}

int LayoutScale::px(int layoutPixels) const {
    return static_cast<int>(std::lround(layoutPixels * m_factor));
}

QRect LayoutScale::rect(const QRect& layout) const {
    const int left = px(layout.x());
    const int top = px(layout.y());
    return {left, top, px(layout.x() + layout.width()) - left, px(layout.y() + layout.height()) - top};
}

void LayoutScale::place(QWidget* parent) const {
    if (m_factor == 1.0)
        return;
    for (auto* control : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control->isWindow())
            continue;
        control->setGeometry(rect(control->geometry()));
    }
}
