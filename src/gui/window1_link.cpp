// The bootloader link's part of the main window: what the session's link
// reports, shown in the activity log, the device labels and the progress
// window, and the poll button.
#include "engine/log/runlog.h"
#include "engine/session/updatesession.h"
#include "gui/frmprogress.h"
#include "gui/platform.h"
#include "gui/textarea.h"
#include "gui/window1.h"

#include <QLabel>
#include <QProgressBar>

void Window1::pbHello_Action() {
    // A poll in the middle of a scan or a run would put a second message on the link.
    if (busy())
        return;
    showProgressWindow();
    m_session->sendBootloaderPoll();
}

void Window1::LogTxt(const QString& text) {
    const QString line = text + QStringLiteral("\r\n");
    txtLog->appendText(line);
    TextArea1->appendText(line);
    if (m_runLog)
        m_runLog->line(text);
    Q_EMIT logged(text);
}

void Window1::onDeviceText(const QByteArray& bytes) {
    TextArea1->appendText(QString::fromLatin1(bytes));
    if (m_runLog)
        m_runLog->deviceText(bytes);
}

void Window1::onIdentified(const DeviceIdentity& device) {
    if (!device.model.isEmpty())
        lblModel->setText(device.model);
    lblVersion->setText(device.version);
}

void Window1::onConnected(const QString& text) {
    if (text.isEmpty()) {
        m_platform.messageBox(this, QStringLiteral("Unknown Packet Type"));
        // The label keeps its text, and the log says it again.
        LogTxt(Label1->text());
        return;
    }
    Label1->setText(text);
}

void Window1::onProgressed(const SessionProgress& progress) {
    auto* bar = progressWindow()->ProgressBar1;
    bar->setMaximum(static_cast<int>(progress.linesTotal));
    bar->setValue(static_cast<int>(progress.linesDone));
}

void Window1::onFinished(const QString& label) {
    endRunLog(QStringLiteral("Update completed successfully! The new firmware announced ") + label,
              m_session->deviceState(), RunLog::Verdict::Succeeded);
    closeProgressWindow();
    WIZARD_PAGE = WIZARD_PAGE + 1;
    UpdateScreen();
    if (Recovery) {
        Label6->setVisible(true);
        lblVersion->setVisible(true);
    }
    onVersionShown(label);
}

void Window1::onVersionShown(const QString& label) {
    const auto shown = m_session->sameVersion() ? label + QStringLiteral(" [same version]") : label;
    if (shown != lblVersion->text())
        lblVersion->setText(shown);
}
