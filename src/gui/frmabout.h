#pragma once

#include "gui/buildvariant.h"
#include "gui/layoutscale.h"

#include <QDialog>

class QLabel;
class QFrame;
class QPushButton;

// "About Tarnwick!": a movable modal dialog.
class frmAbout final : public QDialog {
    Q_OBJECT
public:
    frmAbout(QWidget* parent, BuildVariant variant);

    static QString versionLine(BuildVariant variant);
    static QString notice(BuildVariant variant);

    void PushButton1_Action();

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QFrame* Separator1 = nullptr;
    QPushButton* PushButton1 = nullptr;

    static constexpr int TextPixels = 12;

protected:
    void changeEvent(QEvent* event) override;

private:
    // Scales the layout for the system font, from wherever the last scale left it.
    void scaleLayout();

    LayoutScale m_scale;
};
