#pragma once

#include "gui/layoutscale.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class ProgressWheel;

// "Please Wait": shown by discovery, the programming run and the poll button.
// Modal to the main window while the main window keeps handling its timers and
// serial events.
class frmProgress final : public QDialog {
    Q_OBJECT
public:
    explicit frmProgress(QWidget* parent);

    QLabel* Label1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    ProgressWheel* ProgressWheel1 = nullptr;

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Scales the layout for the system font, from wherever the last scale left it.
    void scaleLayout();

    LayoutScale m_scale;
};
