#include "gui/frmagree.h"

#include "gui/layoutscale.h"
#include "gui/textink.h"
#include "gui/window1.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>

frmAgree::frmAgree(Window1& window)
    : QDialog(&window, Qt::Sheet | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowMinimizeButtonHint)
    , m_window(window) {
    setObjectName(QStringLiteral("frmAgree"));
    setWindowTitle(QStringLiteral("Warning"));
    setWindowModality(Qt::WindowModal);

    Label1 = new QLabel(
        QStringLiteral("By clicking this button I understand the instructions I wish to continue."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(27, 29, 262, 43);
    Label1->setWordWrap(true);
    TextInk::apply(Label1, Qt::black);

    PushButton1 = new QPushButton(QStringLiteral("I Agree && Continue"), this);
    PushButton1->setObjectName(QStringLiteral("PushButton1"));
    PushButton1->setGeometry(119, 89, 158, 20);
    PushButton1->setAutoDefault(false);

    PushButton2 = new QPushButton(QStringLiteral("Cancel"), this);
    PushButton2->setObjectName(QStringLiteral("PushButton2"));
    PushButton2->setGeometry(27, 89, 80, 20);
    PushButton2->setDefault(true);

    scaleLayout();

    connect(PushButton1, &QPushButton::clicked, this, &frmAgree::PushButton1_Action);
    connect(PushButton2, &QPushButton::clicked, this, &frmAgree::PushButton2_Action);
}

void frmAgree::scaleLayout() {
    const QSize before(m_scale.px(309), m_scale.px(135));
    m_scale.unplace(this);
    m_scale = LayoutScale::forLayout({this});
    m_scale.place(this);
    // The window is resizeable: a size the user chose is kept.
    if (!isVisible() || size() == before)
        resize(m_scale.px(309), m_scale.px(135));
}

void frmAgree::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        TextInk::refresh(this);
    if (event->type() == QEvent::FontChange)
        QMetaObject::invokeMethod(this, &frmAgree::scaleLayout, Qt::QueuedConnection);
}

void frmAgree::PushButton1_Action() {
    // A scan or a run under way keeps the page where it is.
    if (m_window.busy())
        return;
    m_window.WIZARD_PAGE = m_window.WIZARD_PAGE + 1;
    m_window.UpdateScreen();
    close();
}

void frmAgree::PushButton2_Action() {
    close();
}
