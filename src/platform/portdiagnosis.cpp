#include "platform/portdiagnosis.h"

#include "platform/serialcontrol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#ifdef Q_OS_LINUX
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString PortDiagnosis::holders(const QString& systemLocation) {
#ifdef Q_OS_LINUX
    const QString device = QFileInfo(systemLocation).canonicalFilePath();
    if (device.isEmpty())
        return QString();
    const QString self = QString::number(::getpid());
    QStringList found;
    const auto pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const auto& pid : pids) {
        if (pid.isEmpty() || !pid.at(0).isDigit() || pid == self)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        const auto entries = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const auto& fd : entries) {
            if (QFile::symLinkTarget(fds.filePath(fd)) != device)
                continue;
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            const QString name =
                comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
            found.append(QStringLiteral("%1 (pid %2)").arg(name.isEmpty() ? QStringLiteral("?") : name, pid));
            break;
        }
    }
    return found.join(QStringLiteral(", "));
#else
    Q_UNUSED(systemLocation)
    return QString();
#endif
}

QString PortDiagnosis::groupGrantingAccess(const QString& systemLocation) {
#ifdef Q_OS_LINUX
    const QByteArray path = QFile::encodeName(systemLocation);
    if (::access(path.constData(), R_OK | W_OK) == 0)
        return QString();
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return QString();
    const struct group* owner = ::getgrgid(info.st_gid);
    return owner ? QString::fromLocal8Bit(owner->gr_name) : QString::number(info.st_gid);
#else
    Q_UNUSED(systemLocation)
    return QString();
#endif
}

bool PortDiagnosis::heldElsewhere(const QString& systemLocation, int errorCode) {
    // The serial controls report a busy device and a lock held by another program
    // as a permission error, as they do a device the user may not open.
    if (errorCode != SerialControl::PermissionError)
        return false;
#ifdef Q_OS_LINUX
    const QByteArray path = QFile::encodeName(systemLocation);
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISCHR(info.st_mode) &&
           ::access(path.constData(), R_OK | W_OK) == 0;
#else
    Q_UNUSED(systemLocation)
    return true;
#endif
}

QString PortDiagnosis::explain(const QString& systemLocation, const QString& systemText, int errorCode) {
    QString text = systemText.isEmpty() ? QStringLiteral("the system gave no reason") : systemText;
    const QString held = heldElsewhere(systemLocation, errorCode) ? holders(systemLocation) : QString();
    if (!held.isEmpty())
        text += QStringLiteral("; held by %1").arg(held);
    const QString group = groupGrantingAccess(systemLocation);
    if (!group.isEmpty())
        text += QStringLiteral("; your user may not open it: members of the group %1 may "
                               "(sudo usermod -aG %1 $USER, then log in again)")
                    .arg(group);
    return text;
}
