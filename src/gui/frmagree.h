#pragma once

#include "gui/layoutscale.h"

#include <QDialog>

class QLabel;
class QPushButton;
class Window1;

// "Warning": the user's agreement before the wizard leaves a page. A sheet on
// the main window, shown without waiting; the main window keeps running.
class frmAgree final : public QDialog {
    Q_OBJECT
public:
    explicit frmAgree(Window1& window);

    void PushButton1_Action();
    void PushButton2_Action();

    QLabel* Label1 = nullptr;
    QPushButton* PushButton1 = nullptr;
    QPushButton* PushButton2 = nullptr;

protected:
    void changeEvent(QEvent* event) override;

private:
    // Scales the layout for the system font, from wherever the last scale left it.
    void scaleLayout();

    Window1& m_window;
    LayoutScale m_scale;
};
