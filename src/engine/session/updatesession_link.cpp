// The update session's link: sending, receiving, reply recognition and dispatch.
#include "engine/firmware/producttable.h"
#include "engine/protocol/replyrecognition.h"
#include "engine/protocol/wireformat.h"
#include "engine/session/updatesession.h"
#include "platform/periodtimer.h"
#include "platform/serialcontrol.h"

bool UpdateSession::SendData(const QByteArray& data) {
    ++m_sends;
    const auto written = Serial1->write(data);
    LogDetail(QStringLiteral("TX: ") + QString::fromLatin1(data));
    return written == data.size();
}

void UpdateSession::LogTxt(const QString& text) {
    Q_EMIT logged(text);
}

void UpdateSession::LogDetail(const QString& text) {
    Q_EMIT detailLogged(text);
}

void UpdateSession::Serial1_DataAvailable() {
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
    if (InBuff.size() > Timings::MaxPendingReply) {
        LogTxt(
            QStringLiteral("Discarded %1 bytes that never completed a bootloader reply.").arg(InBuff.size()));
        InBuff.clear();
    }
}

void UpdateSession::Serial1_Error() {
    LogTxt(QStringLiteral("ERROR: ") + QString::number(Serial1->lastErrorCode()));
    // The watchdog ends the run; it then names the vanished port as the reason.
    if (running())
        m_portLost = true;
    Q_EMIT portError();
}

bool UpdateSession::probing() const {
    // The identify query is out on the port being probed until the scan moves on.
    return Phase == RunPhase::Scanning;
}

bool UpdateSession::ChkPkt() {
    const auto seen = ReplyRecognition::recognise(InBuff, DeviceChar, Finished, probing());
    auto takeReply = [this] {
        InPkt = InBuff;
        InBuff.clear();
        return true;
    };

    switch (seen.kind) {
    case ReplyKind::Ack:
        LogDetail(QStringLiteral("[OK] Received"));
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
            tmrTimeout->setPeriod(Timings::WatchdogCommandMs);
        }
        return true;
    case ReplyKind::VersionIncomplete:
        // The bootloader has begun to answer the poll: stop polling, keep the bytes.
        tmrProgram->setEnabled(false);
        LogTxt(seen.leadingNull ? QStringLiteral("[M-Null] Received, Ignoring.")
                                : QStringLiteral("[Still Collecting Chars]"));
        return false;
    case ReplyKind::IdentifyReply:
        // During a run the device's text is the new firmware's, never a scan's answer.
        if (Phase != RunPhase::Idle && Phase != RunPhase::Scanning)
            break;
        // Bytes that came before the reply are shown, as any other text.
        if (seen.identify.size() < InBuff.size())
            Q_EMIT deviceText(InBuff.left(InBuff.size() - seen.identify.size()));
        Q_EMIT identified(DeviceIdentity::fromReply(seen.identify));
        LogTxt(QStringLiteral("Device Found."));
        InBuff.clear();
        return false;
    case ReplyKind::IdentifyIncomplete:
        // The rest of the identify reply is still on its way; what came before it is text.
        if (seen.consumed > 0) {
            Q_EMIT deviceText(InBuff.left(seen.consumed));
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

    Q_EMIT deviceText(InBuff);
    if (Finished)
        NewVersion.feed(InBuff);
    // The new firmware announces itself with its version label ("v1.2.4") once
    // the last command has been written. The run completes on the first text
    // with a "v"; the label shown follows the text as it comes in, however the
    // adapter splits it, so a later read still corrects it.
    if (Phase == RunPhase::LastCommandSent && InBuff.contains('v')) {
        setPhase(RunPhase::Done);
        tmrTimeout->setEnabled(false);
        const auto chunk = InBuff;
        InBuff.clear();
        showNewVersion(chunk);
        Q_EMIT finished(m_announced);
        return false;
    }
    if (Phase == RunPhase::Done && !NewVersion.label().isEmpty())
        showNewVersion(InBuff);
    InBuff.clear();
    return false;
}

void UpdateSession::showNewVersion(const QByteArray& completingChunk) {
    // Until a whole label has come, the end of the text that completed the run stands for it.
    const auto announced = NewVersion.label();
    const auto label = QString::fromLatin1(announced.isEmpty() ? completingChunk.right(6) : announced);
    if (label == m_announced)
        return;
    const bool first = m_announced.isNull();
    m_announced = label;
    // The run's completion reports the first label itself.
    if (!first)
        Q_EMIT versionShown(label);
}

QString UpdateSession::connectionText(const QByteArray& versionReply) const {
    const auto byteAt = [&versionReply](int i) -> int {
        return i < versionReply.size() ? static_cast<unsigned char>(versionReply.at(i)) : 0;
    };
    const auto version = QStringLiteral("%1.%2").arg(byteAt(1) - 128).arg(byteAt(2));
    const auto name = ProductTable::bootloaderName(static_cast<char>(byteAt(0)), m_olderNames);
    if (name.isEmpty())
        return QString();
    return QStringLiteral("Connected to ") + name + QStringLiteral(" Boot Loader v") + version;
}

void UpdateSession::ProcessPkt() {
    if (InPkt.size() == 1 && QByteArrayLiteral("KNVPU").contains(InPkt.at(0))) {
        const auto answered = m_commandsSent;
        ProcessStatusReply();
        // A status reply before the run began (or after it ended) answers no command of it.
        if (Phase != RunPhase::Idle && Phase != RunPhase::Scanning && Phase != RunPhase::Polling)
            Q_EMIT commandAnswered(answered);
        return;
    }

    // A bootloader version reply.
    if (Phase != RunPhase::Polling) {
        // Either nobody started a run, or it answers a poll that was already
        // on its way when the run began; a second command on the link while one
        // is outstanding can be lost by a bootloader busy writing its flash.
        LogTxt(QStringLiteral("Bootloader reply ignored: ") +
               (Phase == RunPhase::Idle || Phase == RunPhase::Scanning
                    ? QStringLiteral("no update was started.")
                    : QStringLiteral("the update is already running.")));
        return;
    }
    const auto text = connectionText(InPkt);
    m_bootloaderAnswered = true;
    Q_EMIT connected(text);
    if (!text.isEmpty())
        LogTxt(text);
    state = EraseVectorPage;
    setPhase(RunPhase::Running);
    MakePkt();
    if (Finished)
        setPhase(RunPhase::LastCommandSent);
}

void UpdateSession::ProcessStatusReply() {
    if (InPkt != QByteArrayLiteral("K")) {
        // An error reply is logged and not answered with a retry: the watchdog
        // ends the run, and names this reply as the reason.
        noteErrorReply(InPkt.at(0));
        return;
    }
    if (Phase == RunPhase::LastCommandSent) {
        ++m_commandsAcked;
        tmrTimeout->setEnabled(false);
        return;
    }
    // An acknowledgement outside a run answers nothing this session sent;
    // acting on it would erase a device nobody asked to program.
    if (Phase != RunPhase::Running)
        return;
    ++m_commandsAcked;
    // Progress is reported where the run stood when the reply came, once the
    // next command is on its way: the device waits for that command, not
    // for whatever a front end does with the report.
    const auto linesDone = LinePTR;
    LogDetail(QStringLiteral("MakePkt Called [DATA]"));
    MakePkt();
    if (Finished)
        setPhase(RunPhase::LastCommandSent);
    restartWatchdog();
    auto now = progress();
    now.linesDone = linesDone;
    Q_EMIT progressed(now);
}

void UpdateSession::noteErrorReply(char letter) {
    if (!running() || m_errorReply.kind != FailureKind::None)
        return;
    m_errorReply.kind = FailureKind::ErrorReply;
    m_errorReply.letter = letter;
    m_errorReply.command = m_commandsSent;
    m_errorReply.address = m_lastAddress;
}

void UpdateSession::restartWatchdog() {
    tmrTimeout->setEnabled(false);
    tmrTimeout->setEnabled(true);
}
