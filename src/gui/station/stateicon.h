#pragma once

#include "gui/station/tilestate.h"

#include <QWidget>

// A state's icon, drawn as a shape that differs for every state (a tick, a cross,
// an equals sign, an arrow, a padlock ...), in the state's colour.
class StateIcon final : public QWidget {
    Q_OBJECT
public:
    explicit StateIcon(QWidget* parent = nullptr);

    void show(TileState state, const QColor& colour);
    TileState state() const { return m_state; }
    QColor colour() const { return m_colour; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TileState m_state = TileState::Waiting;
    QColor m_colour;
};
