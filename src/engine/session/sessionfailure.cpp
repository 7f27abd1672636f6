#include "engine/session/sessionfailure.h"

QString SessionFailure::letterName(char letter) {
    switch (letter) {
    case 'N':
        return QStringLiteral("checksum error");
    case 'V':
        return QStringLiteral("verification failed");
    case 'P':
        return QStringLiteral("bootloader protection tripped");
    case 'U':
        return QStringLiteral("unknown command");
    default:
        return QStringLiteral("unknown error");
    }
}

QString SessionFailure::describe() const {
    QString text;
    switch (kind) {
    case FailureKind::None:
        return QString();
    case FailureKind::PortNotOpened:
        text = QStringLiteral("the port could not be opened");
        break;
    case FailureKind::NoBootloaderReply:
        text = QStringLiteral("the bootloader did not answer the polls");
        break;
    case FailureKind::NoAcknowledgement:
        text = QStringLiteral("command %1 was not acknowledged in time").arg(command);
        break;
    case FailureKind::ErrorReply:
        text = QStringLiteral("the bootloader reported %1 (\"%2\") at command %3, flash address 0x%4")
                   .arg(letterName(letter), QString(QLatin1Char(letter)))
                   .arg(command)
                   .arg(address, 6, 16, QLatin1Char('0'));
        break;
    case FailureKind::PortGone:
        text = QStringLiteral("the port vanished during the update");
        break;
    case FailureKind::Stopped:
        text = QStringLiteral("stopped");
        break;
    case FailureKind::NoAnnouncement:
        text = QStringLiteral("every command was acknowledged, but the new firmware did not announce itself "
                              "within %1 s")
                   .arg(command);
        break;
    case FailureKind::NoWholeLabel:
        text = QStringLiteral("the new firmware's start-up text gave no whole version label within %1 s")
                   .arg(command);
        break;
    }
    if (!detail.isEmpty())
        text += QStringLiteral(": ") + detail;
    return text;
}
