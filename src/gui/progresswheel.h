#pragma once

#include <QTimer>
#include <QWidget>

// The small spinning busy indicator: it turns while visible.
class ProgressWheel final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressWheel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_spin;
    int m_step = 0;
};
