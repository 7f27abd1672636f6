#include "gui/frmabout.h"

#include "gui/layoutscale.h"
#include "gui/textink.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

frmAbout::frmAbout(QWidget* parent, BuildVariant variant)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About Tarnwick!"));
    setModal(true);
    // The texts are 12 points in a layout drawn at 72 pixels per inch.
    QFont bold12 = font();
    bold12.setPixelSize(TextPixels);
    bold12.setBold(true);
    QFont plain12 = font();
    plain12.setPixelSize(TextPixels);

    Label1 = new QLabel(versionLine(variant), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(21, 23, 459, 20);
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    Label1->setFont(bold12);
    TextInk::apply(Label1, Qt::black);

    Label2 = new QLabel(notice(variant), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(42, 48, 416, 56);
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label2->setWordWrap(true);
    Label2->setFont(plain12);
    TextInk::apply(Label2, Qt::black);

    Separator1 = new QFrame(this);
    Separator1->setObjectName(QStringLiteral("Separator1"));
    Separator1->setFrameShape(QFrame::HLine);
    Separator1->setFrameShadow(QFrame::Sunken);
    Separator1->setGeometry(0, 104, 500, 13);

    PushButton1 = new QPushButton(QStringLiteral("Close"), this);
    PushButton1->setObjectName(QStringLiteral("PushButton1"));
    PushButton1->setGeometry(210, 129, 80, 20);
    PushButton1->setDefault(true);
    connect(PushButton1, &QPushButton::clicked, this, &frmAbout::PushButton1_Action);

    scaleLayout();
}

void frmAbout::scaleLayout() {
    m_scale.unplace(this);
    m_scale = LayoutScale::forLayout({this});
    m_scale.place(this);
    setFixedSize(m_scale.px(500), m_scale.px(169));
    for (auto* label : {Label1, Label2}) {
        QFont font = label->font();
        font.setPixelSize(m_scale.px(TextPixels));
        label->setFont(font);
    }
}

void frmAbout::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        TextInk::refresh(this);
    if (event->type() == QEvent::FontChange)
        QMetaObject::invokeMethod(this, &frmAbout::scaleLayout, Qt::QueuedConnection);
}

QString frmAbout::versionLine(BuildVariant variant) {
    if (variant == BuildVariant::MacI386)
        return QStringLiteral("Version: 1.0.1 Beta 1 Last Updated: Jan 1, 2011 07:04 AM");
    return QStringLiteral("Version: 1.2.0  Last Updated: Wed October 23, 202019 10:17 AM");
}

QString frmAbout::notice(BuildVariant variant) {
    const QString product = variant == BuildVariant::MacI386 ? QStringLiteral("Orvane Firmware Updater")
                                                             : QStringLiteral("Tarnwick");
    return QStringLiteral("%1 is provided by Halvorn Micro for updating Halvorn devices only. Orvane and "
                          "Pellix are trademarks of Halvorn Micro. All rights reserved.")
        .arg(product);
}

void frmAbout::PushButton1_Action() {
    close();
}
