#include "gui/frmprogress.h"

#include "gui/layoutscale.h"
#include "gui/progresswheel.h"
#include "gui/textink.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>

frmProgress::frmProgress(QWidget* parent)
    : QDialog(parent, Qt::Sheet | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint) {
    setObjectName(QStringLiteral("frmProgress"));
    setWindowTitle(QStringLiteral("Please Wait"));
    setWindowModality(Qt::WindowModal);

    Label1 = new QLabel(QStringLiteral("Searching for Device. Please wait..."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(79, 14, 236, 48);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setWordWrap(true);
    TextInk::apply(Label1, Qt::black);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(20, 71, 354, 20);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setAccessibleName(QStringLiteral("Progress"));
    ProgressBar1->setAccessibleDescription(
        QStringLiteral("How many ports have been searched, or how much of the firmware has been written"));

    ProgressWheel1 = new ProgressWheel(this);
    ProgressWheel1->setObjectName(QStringLiteral("ProgressWheel1"));
    ProgressWheel1->setGeometry(187, 103, 20, 18);

    scaleLayout();
}

void frmProgress::scaleLayout() {
    m_scale.unplace(this);
    m_scale = LayoutScale::forLayout({this});
    m_scale.place(this);
    setFixedSize(m_scale.px(394), m_scale.px(132));
}

void frmProgress::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        TextInk::refresh(this);
    if (event->type() == QEvent::FontChange)
        QMetaObject::invokeMethod(this, &frmProgress::scaleLayout, Qt::QueuedConnection);
}

void frmProgress::keyPressEvent(QKeyEvent* event) {
    // The cancel key closes the window as its close button does, so that it is
    // created afresh next time; a dialog's own handling would only hide it.
    if (event->matches(QKeySequence::Cancel)) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void frmProgress::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    if (event->isAccepted())
        Q_EMIT closed();
}
