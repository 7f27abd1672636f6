#include "gui/progresswheel.h"

#include "gui/textink.h"

#include <QPainter>

#include <algorithm>

ProgressWheel::ProgressWheel(QWidget* parent)
    : QWidget(parent) {
    setAccessibleName(QStringLiteral("Busy"));
    setAccessibleDescription(QStringLiteral("Turns while a search or an update is under way"));
    m_spin.setInterval(100);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 8;
        update();
    });
}

void ProgressWheel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    const double outer = side / 2.0 - 1.0;
    // Black spokes, as the layout draws them, unless the window is dark.
    const QColor ink =
        TextInk::forBackground(Qt::black, TextInk::LayoutWindow, palette().color(QPalette::Window),
                               palette().color(QPalette::WindowText));
    for (int i = 0; i < 8; ++i) {
        QColor colour(ink);
        colour.setAlphaF(0.15 + 0.85 * (((i - m_step + 8) % 8) / 7.0));
        painter.setPen(QPen(colour, std::max(1.0, side / 8.0), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -outer * 0.45), QPointF(0, -outer));
        painter.rotate(45);
    }
}

void ProgressWheel::showEvent(QShowEvent* event) {
    m_spin.start();
    QWidget::showEvent(event);
}

void ProgressWheel::hideEvent(QHideEvent* event) {
    m_spin.stop();
    QWidget::hideEvent(event);
}
