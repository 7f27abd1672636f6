// The wizard's part of the main window: pages and navigation, device
// discovery with its response watchdog, and the automatic start of a scan.
#include "engine/session/devicescan.h"
#include "engine/session/updatesession.h"
#include "gui/frmagree.h"
#include "gui/frmprogress.h"
#include "gui/platform.h"
#include "gui/textarea.h"
#include "gui/window1.h"
#include "platform/periodtimer.h"
#include "platform/portlist.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

namespace {
const QString NoResponse = QStringLiteral("No response from device. Please verify the unit is powered up and "
                                          "plugged into the computer and try again. "
                                          "The program will now exit.");
const QString NoDriver = QStringLiteral(
    "A communication driver could not be found. Please verify your driver installation and try again.");
} // namespace

void Window1::UpdateScreen() {
    switch (WIZARD_PAGE) {
    case 0:
        lblTitle->setText(QStringLiteral("Introduction"));
        cmdBack->setEnabled(false);
        rectIntro->move(rectIntro->x(), fromLayout(146));
        rectDiscovery->move(rectDiscovery->x(), fromLayout(500));
        rdoIntro->setChecked(true);
        rdoDiscovery->setEnabled(false);
        cmdContinue->setEnabled(true);
        cmdBack->setVisible(false);
        lblRDOIntro->setEnabled(true);
        lblRDODiscovery->setEnabled(false);
        rdoDiscovery->setEnabled(false);
        rdoIntro->setEnabled(true);
        break;
    case 1:
        lblTitle->setText(QStringLiteral("Device Discovery"));
        cmdBack->setEnabled(true);
        cmdBack->setVisible(true);
        rectIntro->move(rectIntro->x(), fromLayout(500));
        rectDiscovery->move(rectDiscovery->x(), fromLayout(146));
        rdoDiscovery->setEnabled(true);
        rdoDiscovery->setChecked(true);
        rdoFirmware->setEnabled(false);
        lblRDODiscovery->setEnabled(true);
        lblRDOFirmware->setEnabled(false);
        // A port picked by hand needs no scan.
        if (PopupMenu1->currentText() == SelectPortText)
            tmrAuto->setEnabled(true);
        rdoIntro->setEnabled(false);
        rdoFirmware->setEnabled(false);
        Line1->setVisible(false);
        break;
    case 2:
        lblTitle->setText(QStringLiteral("Select Firmware File"));
        lblFilename->setText(QStringLiteral("Please select a file..."));
        rdoFirmware->setEnabled(true);
        rdoFirmware->setChecked(true);
        rdoProgram->setEnabled(false);
        rectDiscovery->move(rectDiscovery->x(), fromLayout(501));
        cmdProgram->setVisible(false);
        cmdContinue->setEnabled(false);
        lblRDOFirmware->setEnabled(true);
        lblRDOProgram->setEnabled(false);
        rdoDiscovery->setEnabled(false);
        rdoProgram->setEnabled(false);
        Line1->setVisible(true);
        cmdBrowse->setVisible(true);
        cmdBrowse->setEnabled(true);
        cmdProgram->setEnabled(true);
        break;
    case 3:
        lblTitle->setText(QStringLiteral("Program Device"));
        cmdContinue->setEnabled(false);
        rdoProgram->setEnabled(true);
        rdoProgram->setChecked(true);
        rdoFinish->setEnabled(false);
        cmdProgram->setVisible(true);
        cmdBrowse->setVisible(false);
        lblRDOProgram->setEnabled(true);
        lblRDOFinish->setEnabled(false);
        rdoFirmware->setEnabled(false);
        rdoFinish->setEnabled(false);
        break;
    case 4: {
        lblTitle->setText(QStringLiteral("Finish Up"));
        lblFileDesc->setText(QStringLiteral("Update completed successfully!"));
        QFont big = lblFileDesc->font();
        big.setPixelSize(fromLayout(20)); // the layout is drawn at 72 pixels per inch: a point is a pixel
        lblFileDesc->setFont(big);
        cmdBack->setEnabled(false);
        cmdContinue->setEnabled(true);
        cmdContinue->setText(QStringLiteral("Finished"));
        rdoFinish->setEnabled(true);
        rdoFinish->setChecked(true);
        lblRDOFinish->setEnabled(true);
        rdoProgram->setEnabled(false);
        Line1->setVisible(false);
        cmdProgram->setVisible(false);
        break;
    }
    default:
        return;
    }
    updateRecoveryButton();
    applyLocks();
    Q_EMIT pageShown(WIZARD_PAGE);
}

void Window1::Event_Open() {
    // The port list as it is now: the developer panel's rows keep these ports,
    // by name, whatever the system's list does later.
    m_menuPorts = m_platform.ports().all();
    m_portsCounted = m_menuPorts.size();
    // The session's and the scan's timers are off until a run or a scan starts them.
    tmrAuto->setEnabled(false);
    UpdateScreen();
    for (const auto& port : std::as_const(m_menuPorts))
        PopupMenu1->addItem(port.name + QLatin1Char(' ') + port.driverName);
    if (m_variant == BuildVariant::Windows) {
        for (auto* button : {cmdClose, cmdContinue, cmdRecovery, cmdBack, cmdBrowse, cmdProgram})
            button->resize(button->width(), fromLayout(33));
    }
}

void Window1::Event_Close() {
    m_platform.quit();
}

void Window1::cmdContinue_Action() {
    if (cmdContinue->text() == QStringLiteral("Continue")) {
        if (busy())
            return;
        // Shown without waiting; the page changes only if the user agrees there.
        agreementWindow()->show();
        return;
    }
    m_platform.quit();
}

void Window1::cmdBack_Action() {
    // Going back during a scan or a run would start another scan on top of it
    // or let another file replace the one being written.
    if (busy() || WIZARD_PAGE < 1 || WIZARD_PAGE > 3)
        return;
    WIZARD_PAGE = WIZARD_PAGE - 1;
    UpdateScreen();
}

void Window1::cmdClose_Action() {
    m_platform.quit();
}

bool Window1::lblTitle_MouseDown(int x, int y) {
    Q_UNUSED(x)
    Q_UNUSED(y)
    setContentWidth(contentWidth() == ExpandedWidth ? NormalWidth : ExpandedWidth);
    return false;
}

void Window1::onScanFinished(std::int64_t devicesFound) {
    endRunLog(devicesFound == 0 ? QStringLiteral("no device found")
                                : QStringLiteral("%1 found; using %2")
                                      .arg(devicesFound == 1 ? QStringLiteral("one device")
                                                             : QStringLiteral("%1 devices").arg(devicesFound),
                                           m_scan->chosenPort().name),
              DeviceState::Untouched,
              devicesFound == 0 ? RunLog::Verdict::Failed : RunLog::Verdict::Succeeded);
    m_scanFoundNothing = devicesFound == 0;
    if (devicesFound == 0) {
        // Recovery is offered, and Continue taken away, only on Device Discovery:
        // elsewhere the user has moved on and the scan's end changes no page.
        if (WIZARD_PAGE == 1)
            cmdContinue->setEnabled(false);
    } else if (devicesFound == 1 && WIZARD_PAGE == 1) {
        WIZARD_PAGE = WIZARD_PAGE + 1;
        UpdateScreen();
    }
    updateRecoveryButton();
}

void Window1::onFailed(const SessionFailure& failure) {
    // The watchdog's end: the device stopped answering, and the application ends.
    if (failure.kind == FailureKind::Stopped || failure.kind == FailureKind::PortNotOpened)
        return;
    // The log is complete on disk before the message: the application ends after it.
    endRunLog(failure.describe(), m_session->deviceState(), RunLog::Verdict::Failed);
    m_platform.messageBox(this, NoResponse);
    m_platform.quit();
}

void Window1::tmrAuto_Action() {
    tmrAuto->setEnabled(false);
    scanStart();
}

void Window1::cmdAuto_Action() {
    scanStart();
}

void Window1::scanStart() {
    // A scan rebinds the serial control: never on top of another scan or a run.
    if (busy())
        return;
    txtLog->setText(QString());
    // Tested on the count from the window's opening or the previous scan: with
    // no port then, every start gives the driver message until a restart.
    if (m_portsCounted != 0) {
        m_scanFoundNothing = false;
        m_scan->start();
    } else {
        m_platform.messageBox(this, NoDriver);
        LogTxt(NoDriver);
    }
}

void Window1::onScanStarted(std::int64_t portCount) {
    m_portsCounted = portCount;
    startRunLog(PortInfo{}, false);
    updateRecoveryButton();
    Q_EMIT scanStarted();
    showProgressWindow();
    progressWindow()->ProgressBar1->setMaximum(static_cast<int>(portCount));
}
