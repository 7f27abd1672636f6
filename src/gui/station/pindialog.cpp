#include "gui/station/pindialog.h"

#include "gui/station/adminpin.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

PinDialog::PinDialog(AdminPin& pin, Mode mode, const QString& purpose, QWidget* parent)
    : QDialog(parent)
    , m_store(pin)
    , m_mode(mode) {
    setObjectName(QStringLiteral("PinDialog"));
    setWindowTitle(mode == Mode::Set ? QStringLiteral("Set the administrator's PIN")
                                     : QStringLiteral("Administrator's PIN"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(purpose, this);
    intro->setObjectName(QStringLiteral("purpose"));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    const auto field = [this](const char* name) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(name));
        edit->setEchoMode(QLineEdit::Password);
        edit->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,32}")), edit));
        return edit;
    };
    m_pin = field("pin");
    form->addRow(mode == Mode::Set ? QStringLiteral("New &PIN:") : QStringLiteral("&PIN:"), m_pin);
    if (mode == Mode::Set) {
        m_confirm = field("confirm");
        form->addRow(QStringLiteral("&Again:"), m_confirm);
    }
    layout->addLayout(form);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("problem"));
    m_problem->setWordWrap(true);
    m_problem->hide();
    layout->addWidget(m_problem);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &PinDialog::submit);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_pin->setFocus();
}

QString PinDialog::problem() const {
    return m_problem->isVisible() ? m_problem->text() : QString();
}

void PinDialog::submit() {
    const auto refuse = [this](const QString& text) {
        m_problem->setText(text);
        m_problem->show();
        m_pin->clear();
        if (m_confirm)
            m_confirm->clear();
        m_pin->setFocus();
    };
    if (m_mode == Mode::Set) {
        if (const auto why = AdminPin::refusal(m_pin->text()); !why.isEmpty())
            return refuse(why);
        if (m_pin->text() != m_confirm->text())
            return refuse(QStringLiteral("The two PINs differ: type the same PIN twice."));
        QString error;
        if (!m_store.set(m_pin->text(), &error))
            return refuse(error);
        accept();
        return;
    }
    if (!m_store.check(m_pin->text()))
        return refuse(QStringLiteral("That is not the administrator's PIN."));
    accept();
}
