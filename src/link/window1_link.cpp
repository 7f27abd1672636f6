// The bootloader link's part of the main window: sending, receiving, reply
// recognition and dispatch, and the activity log.
#include "app/frmprogress.h"
#include "app/textarea.h"
#include "app/window1.h"
#include "firmware/producttable.h"
#include "link/replyrecognition.h"
#include "link/wireformat.h"
#include "platform/periodtimer.h"
#include "platform/platform.h"
#include "platform/serialcontrol.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>

bool Window1::SendData(const QByteArray& data) {
    ++m_sends;
    const auto written = Serial1->write(data);
    if (isExpanded())
        LogTxt(QStringLiteral("TX: ") + QString::fromLatin1(data));
    return written == data.size();
}

void Window1::Serial1_DataAvailable() {
    InBuff.append(Serial1->readAll());
    // A read may hold a reply and the start of the next one: the second answer to
    // a poll and the acknowledgement behind it, for one. Recognition goes on over
    // the rest of the read, until a reply sends a command: what follows it in the
    // same read was on its way before the command, so it cannot answer it, and
    // waits for the next read.
    for (;;) {
        const auto before = InBuff.size();
        const auto sends = m_sends;
        const bool reply = ChkPkt();
        if (reply) {
            ProcessPkt();
            Q_EMIT replyProcessed();
        }
        if (!reply || InBuff.isEmpty() || InBuff.size() >= before || m_sends != sends)
            break;
    }
    // A stream that never closes a reply is noise, not a reply; keeping it would
    // grow memory for as long as the device keeps sending.
    if (InBuff.size() > MaxPendingReply) {
        LogTxt(
            QStringLiteral("Discarded %1 bytes that never completed a bootloader reply.").arg(InBuff.size()));
        InBuff.clear();
    }
}

void Window1::Serial1_Error() {
    LogTxt(QStringLiteral("ERROR: ") + QString::number(Serial1->lastErrorCode()));
}

void Window1::pbHello_Action() {
    // A poll in the middle of a scan or a run would put a second message on the link.
    if (busy())
        return;
    showProgressWindow();
    SendData(wire::bootloaderPoll());
}

void Window1::LogTxt(const QString& text) {
    const QString line = text + QStringLiteral("\r\n");
    txtLog->appendText(line);
    TextArea1->appendText(line);
    Q_EMIT logged(text);
}

bool Window1::probing() const {
    // The identify query is out on the port being probed until the scan moves on.
    return Phase == RunPhase::Scanning;
}

bool Window1::ChkPkt() {
    const auto seen = ReplyRecognition::recognise(InBuff, DeviceChar, Finished, probing());
    auto takeReply = [this] {
        InPkt = InBuff;
        InBuff.clear();
        return true;
    };

    switch (seen.kind) {
    case ReplyKind::Ack:
        if (isExpanded())
            LogTxt(QStringLiteral("[OK] Received"));
        return takeReply();
    case ReplyKind::ChecksumError:
        LogTxt(QStringLiteral("[Checksum Error] Received"));
        return takeReply();
    case ReplyKind::VerificationFail:
        LogTxt(QStringLiteral("[Verification Fail] Received"));
        return takeReply();
    case ReplyKind::ProtectionTripped:
        LogTxt(QStringLiteral("[Bootloader Protection Tripped] Received"));
        return takeReply();
    case ReplyKind::UnknownCommand:
        LogTxt(QStringLiteral("[Unkown Command] Received"));
        return takeReply();
    case ReplyKind::VersionReply:
        InPkt = seen.packet;
        InBuff.remove(0, seen.consumed);
        // Changing a running watchdog's period restarts it: only the reply that
        // ends the polling may do that.
        if (Phase == RunPhase::Polling) {
            tmrProgram->setEnabled(false);
            tmrTimeout->setPeriod(WatchdogCommandMs);
        }
        return true;
    case ReplyKind::VersionIncomplete:
        // The bootloader has begun to answer the poll: stop polling, keep the bytes.
        tmrProgram->setEnabled(false);
        LogTxt(seen.leadingNull ? QStringLiteral("[M-Null] Received, Ignoring.")
                                : QStringLiteral("[Still Collecting Chars]"));
        return false;
    case ReplyKind::IdentifyReply: {
        // During a run the device's text is the new firmware's, never a scan's answer.
        if (Phase != RunPhase::Idle && Phase != RunPhase::Scanning)
            break;
        // Bytes that came before the reply are shown, as any other text.
        if (seen.identify.size() < InBuff.size())
            TextArea1->appendText(QString::fromLatin1(InBuff.left(InBuff.size() - seen.identify.size())));
        const auto model = ProductTable::modelForDigit(seen.identify.at(1));
        if (!model.isEmpty())
            lblModel->setText(model);
        lblVersion->setText(QString::fromLatin1(ReplyRecognition::versionLabel(seen.identify)));
        LogTxt(QStringLiteral("Device Found."));
        PortToUse = CurrentPort;
        DevicesFound = DevicesFound + 1;
        InBuff.clear();
        return false;
    }
    case ReplyKind::IdentifyIncomplete:
        // The rest of the identify reply is still on its way; what came before it is text.
        if (seen.consumed > 0) {
            TextArea1->appendText(QString::fromLatin1(InBuff.left(seen.consumed)));
            InBuff.remove(0, seen.consumed);
        }
        return false;
    case ReplyKind::Null:
        LogTxt(QStringLiteral("[Null] Received, Ignoring."));
        InBuff.clear();
        return false;
    case ReplyKind::OtherText:
        break;
    }

    TextArea1->appendText(QString::fromLatin1(InBuff));
    if (Finished)
        NewVersion.feed(InBuff);
    // The new firmware announces itself with its version label ("v1.2.4") once
    // the last command has been written. The run completes on the first text
    // with a "v"; the label shown follows the text as it comes in, however the
    // adapter splits it, so a later read still corrects it.
    if (Phase == RunPhase::LastCommandSent && InBuff.contains('v')) {
        setPhase(RunPhase::Done);
        closeProgressWindow();
        tmrTimeout->setEnabled(false);
        WIZARD_PAGE = WIZARD_PAGE + 1;
        UpdateScreen();
        if (Recovery) {
            Label6->setVisible(true);
            lblVersion->setVisible(true);
        }
        VersionBefore = lblVersion->text();
        showNewVersion(InBuff);
    } else if (Phase == RunPhase::Done && !NewVersion.label().isEmpty()) {
        showNewVersion(InBuff);
    }
    InBuff.clear();
    return false;
}

void Window1::showNewVersion(const QByteArray& completingChunk) {
    // Until a whole label has come, the end of the text that completed the run stands for it.
    const auto announced = NewVersion.label();
    const auto label = QString::fromLatin1(announced.isEmpty() ? completingChunk.right(6) : announced);
    const auto shown = label == VersionBefore ? VersionBefore + QStringLiteral(" [same version]") : label;
    if (shown != lblVersion->text())
        lblVersion->setText(shown);
}

QString Window1::connectionText(const QByteArray& versionReply) const {
    const auto byteAt = [&versionReply](int i) -> int {
        return i < versionReply.size() ? static_cast<unsigned char>(versionReply.at(i)) : 0;
    };
    const auto version = QStringLiteral("%1.%2").arg(byteAt(1) - 128).arg(byteAt(2));
    const auto name =
        ProductTable::bootloaderName(static_cast<char>(byteAt(0)), m_variant == BuildVariant::MacI386);
    if (name.isEmpty())
        return QString();
    return QStringLiteral("Connected to ") + name + QStringLiteral(" Boot Loader v") + version;
}

void Window1::ProcessPkt() {
    if (InPkt == QByteArrayLiteral("K")) {
        if (Phase == RunPhase::LastCommandSent) {
            tmrTimeout->setEnabled(false);
            return;
        }
        // An acknowledgement outside a run answers nothing this application
        // sent; acting on it would erase a device nobody asked to program.
        if (Phase != RunPhase::Running)
            return;
        // The bar shows where the run stood when the reply came, and is set once
        // the next command is on its way: a progress bar repaints at once when its
        // value moves far enough, and the device waits for that command.
        const auto lines = Listbox1->count();
        const auto linesDone = static_cast<int>(LinePTR);
        if (isExpanded())
            LogTxt(QStringLiteral("MakePkt Called [DATA]"));
        MakePkt();
        auto* bar = progressWindow()->ProgressBar1;
        bar->setMaximum(lines);
        bar->setValue(linesDone);
        if (Finished)
            setPhase(RunPhase::LastCommandSent);
        restartWatchdog();
        return;
    }
    if (InPkt == QByteArrayLiteral("N") || InPkt == QByteArrayLiteral("V") ||
        InPkt == QByteArrayLiteral("P") || InPkt == QByteArrayLiteral("U"))
        return;

    // A bootloader version reply.
    if (Phase != RunPhase::Polling) {
        // Either nobody pressed Program, or it answers a poll that was already
        // on its way when the run began; a second command on the link while one
        // is outstanding can be lost by a bootloader busy writing its flash.
        LogTxt(QStringLiteral("Bootloader reply ignored: ") +
               (Phase == RunPhase::Idle || Phase == RunPhase::Scanning
                    ? QStringLiteral("no update was started.")
                    : QStringLiteral("the update is already running.")));
        return;
    }
    const auto text = connectionText(InPkt);
    if (text.isEmpty())
        m_platform.messageBox(this, QStringLiteral("Unknown Packet Type"));
    else
        Label1->setText(text);
    LogTxt(Label1->text());
    state = EraseVectorPage;
    setPhase(RunPhase::Running);
    MakePkt();
    if (Finished)
        setPhase(RunPhase::LastCommandSent);
}

void Window1::restartWatchdog() {
    tmrTimeout->setEnabled(false);
    tmrTimeout->setEnabled(true);
}
