/*
 * Draws one small icon per tile state on a 24-by-24 grid scaled to the widget's smaller side, in a
 * colour the caller gives. show stores the state and colour and queues a repaint only when either
 * changed; paintEvent then picks the shape from the stored state. The fixed size policy and
 * font-height hint keep the icon square beside the state word.
 */
#include "gui/station/stateicon.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

StateIcon::StateIcon(QWidget* parent)
    : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize StateIcon::sizeHint() const {
    // As tall as the state word beside it.
    const int side = fontMetrics().height();
    return {side, side};
}

void StateIcon::show(TileState state, const QColor& colour) {
    // Same state and colour: no repaint is queued.
    if (m_state == state && m_colour == colour)
        return;
    m_state = state;
    m_colour = colour;
    update();
}

void StateIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centres a square of the smaller side and maps the 24-unit grid onto it, e.g. a 40 by 30
    // widget gives side 30, an offset of 5 across and a scale of 1.25.
    const double side = std::min(width(), height());
    p.translate((width() - side) / 2.0, (height() - side) / 2.0);
    p.scale(side / 24.0, side / 24.0);
    // Width is 2.6 grid units, so strokes grow with the icon; round caps and joins soften line
    // ends.
    QPen pen(m_colour, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (m_state) {
    case TileState::Waiting:
        // Three dots: nothing yet.
        p.setBrush(m_colour);
        p.setPen(Qt::NoPen);
        for (const double x : {5.0, 12.0, 19.0})
            p.drawEllipse(QPointF(x, 12), 2.2, 2.2);
        break;
    case TileState::Checking:
        // A magnifier.
        p.drawEllipse(QPointF(10, 10), 6, 6);
        p.drawLine(QPointF(14.5, 14.5), QPointF(21, 21));
        break;
    case TileState::Updating:
        // An arrow down into a tray.
        p.drawLine(QPointF(12, 3), QPointF(12, 15));
        p.drawPolyline(QPolygonF{QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)});
        p.drawPolyline(QPolygonF{QPointF(4, 16), QPointF(4, 21), QPointF(20, 21), QPointF(20, 16)});
        break;
    case TileState::Pass:
        p.drawEllipse(QPointF(12, 12), 10, 10);
        p.drawPolyline(QPolygonF{QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 8.5)});
        break;
    case TileState::Current:
        p.drawEllipse(QPointF(12, 12), 10, 10);
        p.drawLine(QPointF(7.5, 9.5), QPointF(16.5, 9.5));
        p.drawLine(QPointF(7.5, 14.5), QPointF(16.5, 14.5));
        break;
    case TileState::Fail:
        // An octagon with a cross: a stop sign.
        {
            QPolygonF octagon;
            for (const auto& [x, y] : {std::pair{8.0, 2.0},
                                       {16.0, 2.0},
                                       {22.0, 8.0},
                                       {22.0, 16.0},
                                       {16.0, 22.0},
                                       {8.0, 22.0},
                                       {2.0, 16.0},
                                       {2.0, 8.0}})
                octagon << QPointF(x, y);
            p.drawPolygon(octagon);
            p.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
            p.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
        }
        break;
    case TileState::NotRecorded:
        // A triangle with an exclamation mark.
        p.drawPolygon(QPolygonF{QPointF(12, 2.5), QPointF(22, 20.5), QPointF(2, 20.5)});
        p.drawLine(QPointF(12, 9), QPointF(12, 14));
        p.drawPoint(QPointF(12, 17.5));
        break;
    case TileState::InUse:
        // A padlock.
        p.drawRoundedRect(QRectF(5, 11, 14, 10), 1.5, 1.5);
        // Angles are in sixteenths of a degree: 0 to 180*16 draws the upper half arc of the
        // shackle, joined to the body by the two short lines below.
        p.drawArc(QRectF(8, 4, 8, 12), 0, 180 * 16);
        p.drawLine(QPointF(8, 10), QPointF(8, 11));
        p.drawLine(QPointF(16, 10), QPointF(16, 11));
        break;
    case TileState::Stopped:
        // A square: stopped.
        p.setBrush(m_colour);
        p.drawRect(QRectF(6, 6, 12, 12));
        break;
    }
}
