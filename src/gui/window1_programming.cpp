// The programming engine's part of the main window: starting the session's
// programming run, recovery mode and the manual flash panel.
#include "engine/session/devicescan.h"
#include "engine/session/updatesession.h"
#include "gui/frmprogress.h"
#include "gui/platform.h"
#include "gui/window1.h"
#include "platform/portlist.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace {
const QString PickPort = QStringLiteral("Please select a port for communicating with the device.");
} // namespace

void Window1::cmdProgram_Action() {
    // One run per process, never during a scan, and only for the file that was
    // verified for the product: the byte reader reads the stored rows as it goes.
    if (busy() || WIZARD_PAGE != 3)
        return;
    if (!m_session->hasImage()) {
        m_platform.messageBox(this, QStringLiteral("The firmware file has changed since it was verified. "
                                                   "Please select the file again."));
        return;
    }
    const bool pickedByHand = PopupMenu1->currentText() != SelectPortText;
    if (Recovery) {
        if (!pickedByHand) {
            m_platform.messageBox(this, PickPort);
            return;
        }
        PortToUse = m_menuPorts.value(PopupMenu1->currentIndex() - 1);
    }

    const PortInfo port = PortToUse ? *PortToUse : m_platform.ports().at(0);
    startRunLog(port, true);
    if (!m_session->openPort(port)) {
        m_platform.messageBox(this,
                              QStringLiteral("There was an error openning the port. Please make sure the "
                                             "device is plugged in and try again."));
        const auto reason = m_session->openError();
        if (!reason.isEmpty())
            LogTxt(reason);
        endRunLog(QStringLiteral("the port could not be opened") +
                      (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason),
                  DeviceState::Untouched, RunLog::Verdict::Failed);
        cmdProgram->setEnabled(true);
        return;
    }

    if (Recovery)
        PopupMenu1->setVisible(false);
    progressWindow()->Label1->setText(
        QStringLiteral("Programming device... DO NOT UNPLUG OR REMOVE POWER DURING THIS PROCESS."));
    showProgressWindow();
    cmdProgram->setEnabled(false);
    // A device found by discovery runs its application firmware and must be
    // asked to restart into its bootloader; a port picked by hand is assumed to
    // have the bootloader waiting already.
    m_session->beginRun(pickedByHand ? UpdateSession::Entry::BootloaderWaiting
                                     : UpdateSession::Entry::RestartDevice,
                        lblVersion->text());
}

void Window1::cmdRecovery_Action() {
    // Only on Device Discovery after a scan that found nothing: anywhere else it
    // would skip pages, up to a Finish Up that no run has earned.
    if (!recoveryOffered())
        return;
    Recovery = true;
    for (QWidget* control :
         {static_cast<QWidget*>(cmdRecovery), static_cast<QWidget*>(Label4), static_cast<QWidget*>(Label5),
          static_cast<QWidget*>(Label6), static_cast<QWidget*>(lblModel), static_cast<QWidget*>(lblVersion)})
        control->setVisible(false);
    cmdContinue->setEnabled(true);
    WIZARD_PAGE = WIZARD_PAGE + 1;
    UpdateScreen();
}

void Window1::PB1_Action() {
    if (busy())
        return;
    if (PopupMenu1->currentText() == SelectPortText) {
        m_platform.messageBox(this, PickPort);
        return;
    }
    PortToUse = m_menuPorts.value(PopupMenu1->currentIndex() - 1);
    if (PopupMenu2->currentText() == QStringLiteral("Select Product")) {
        m_platform.messageBox(
            this, QStringLiteral("Please select a product that will be used for downloading new firmware."));
        return;
    }
    lblModel->setText(PopupMenu2->currentText());
    lblVersion->setText(QStringLiteral("New Empty Flash Download"));
    WIZARD_PAGE = 1;
    UpdateScreen();
    WIZARD_PAGE = 2;
    UpdateScreen();
}

void Window1::PopupMenu1_Change() {
    PB1->setEnabled(PopupMenu1->currentIndex() != -1);
}
