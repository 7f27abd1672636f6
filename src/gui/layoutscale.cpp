#include "gui/layoutscale.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Below this a font's text still fits the room the layout left around it, and
// scaling would only move the pixels of the pictures the layout is checked by.
// A caption that does not fit scales the layout however little it lacks.
constexpr double SmallestScaling = 1.01;

// The least factor that gives control's one-line caption its room: 1 where it fits already.
double captionFactor(const QWidget* control) {
    const QFontMetrics metrics(control->font());
    QString text;
    QRect room;
    if (const auto* label = qobject_cast<const QLabel*>(control); label && !label->wordWrap()) {
        text = label->text();
        room = label->contentsRect();
    } else if (const auto* button = qobject_cast<const QPushButton*>(control)) {
        text = LayoutScale::shownCaption(button->text());
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        room = button->rect().adjusted(margin, 0, -margin, 0);
    }
    if (text.isEmpty() || room.width() <= 0 || room.height() <= 0)
        return 1.0;
    const int width = metrics.horizontalAdvance(text);
    const int height = metrics.height();
    // One pixel more than the text, for the rounding of the control's scaled edges.
    const double across = width > room.width() ? (width + 1.0) / room.width() : 1.0;
    const double down = height > room.height() ? (height + 1.0) / room.height() : 1.0;
    return std::max(across, down);
}

} // namespace

QString LayoutScale::shownCaption(const QString& caption) {
    QString shown;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption.at(i) == QLatin1Char('&') && i + 1 < caption.size())
            ++i;
        shown.append(caption.at(i));
    }
    return shown;
}

LayoutScale::LayoutScale(double factor)
    : m_factor(std::max(1.0, factor)) {}

LayoutScale LayoutScale::forFont(const QFont& font, double dpi) {
    // The size asked for, not the line height or letter widths: those vary
    // between families of one size, and the captions' own fit covers them.
    const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * dpi / 72.0;
    const double factor = pixels / LayoutFontPixels;
    return LayoutScale(factor < SmallestScaling ? 1.0 : factor);
}

LayoutScale LayoutScale::forLayout(std::initializer_list<const QWidget*> parents) {
    const QWidget* first = *parents.begin();
    const QFont font = first->font();
    double factor = forFont(font, first->logicalDpiY()).factor();
    for (const QWidget* parent : parents) {
        for (const auto* control : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Captions in a size of the layout's own grow with the factor anyway.
            if (control->font() == font)
                factor = std::max(factor, captionFactor(control));
        }
    }
    return LayoutScale(factor);
}

int LayoutScale::px(int layoutPixels) const {
    return static_cast<int>(std::lround(layoutPixels * m_factor));
}

QRect LayoutScale::rect(const QRect& layout) const {
    const int left = px(layout.x());
    const int top = px(layout.y());
    return {left, top, px(layout.x() + layout.width()) - left, px(layout.y() + layout.height()) - top};
}

QRect LayoutScale::layoutRect(const QRect& scaled) const {
    // A scaled edge lies within half a pixel of the layout edge times the factor,
    // which is at least 1, so dividing and rounding finds the layout edge again.
    const auto back = [this](int pixels) { return static_cast<int>(std::lround(pixels / m_factor)); };
    const int left = back(scaled.x());
    const int top = back(scaled.y());
    return {left, top, back(scaled.x() + scaled.width()) - left, back(scaled.y() + scaled.height()) - top};
}

void LayoutScale::unplace(QWidget* parent) const {
    if (m_factor == 1.0)
        return;
    for (auto* control : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!control->isWindow())
            control->setGeometry(layoutRect(control->geometry()));
    }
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
