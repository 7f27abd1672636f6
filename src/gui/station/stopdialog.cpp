#include "gui/station/stopdialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

StopDialog::StopDialog(int writing, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("StopDialog"));
    setWindowTitle(QStringLiteral("Devices are being written"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(
        (writing == 1 ? QStringLiteral("1 device is") : QStringLiteral("%1 devices are").arg(writing)) +
            QStringLiteral(
                " being written. Let the writing finish, each device recorded, then close? Or stop "
                "it now? A device stopped now waits in its bootloader and is recorded so."),
        this);
    text->setObjectName(QStringLiteral("question"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* row = new QHBoxLayout;
    m_finish = new QPushButton(QStringLiteral("Let them &finish"), this);
    m_stopNow = new QPushButton(QStringLiteral("&Stop them now"), this);
    m_cancel = new QPushButton(QStringLiteral("Keep &running"), this);
    m_finish->setDefault(true);
    for (auto* button : {m_finish, m_stopNow, m_cancel})
        row->addWidget(button);
    layout->addLayout(row);
    const auto choose = [this](Choice choice) {
        m_choice = choice;
        choice == Choice::Cancel ? reject() : accept();
    };
    connect(m_finish, &QPushButton::clicked, this, [choose] { choose(Choice::Finish); });
    connect(m_stopNow, &QPushButton::clicked, this, [choose] { choose(Choice::StopNow); });
    connect(m_cancel, &QPushButton::clicked, this, [choose] { choose(Choice::Cancel); });
}

void StopDialog::done(int result) {
    // Escape or the title bar's close keep the station running.
    const Choice choice = m_choice;
    QDialog::done(result);
    Q_EMIT chosen(choice);
}

QPushButton* StopDialog::button(Choice choice) const {
    switch (choice) {
    case Choice::Finish:
        return m_finish;
    case Choice::StopNow:
        return m_stopNow;
    case Choice::Cancel:
        return m_cancel;
    }
    return nullptr;
}
