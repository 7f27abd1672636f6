/*
 * Gives a port a key for its physical place: on Linux, the /dev/serial/by-path link that resolves
 * to the port's device file, so the key stays when the system numbers the port afresh; elsewhere,
 * or with no such link, the port's name.
 */
#include "engine/station/stationslotkey.h"

#include <QDir>
#include <QFileInfo>

QString stationSlotKey(const PortInfo& port) {
#if defined(Q_OS_LINUX)
    return stationSlotKey(port, QStringLiteral("/dev/serial/by-path"));
#else
    return stationSlotKey(port, QString());
#endif
}

QString stationSlotKey(const PortInfo& port, const QString& byPathFolder) {
    if (byPathFolder.isEmpty())
        return port.name;
    const QDir folder(byPathFolder);
    // A port already named by a link in that folder is its own key.
    if (QFileInfo(port.name).absolutePath() == folder.absolutePath())
        return port.name;
    // Empty when the device file cannot be resolved, so the name is kept.
    const QString device = QFileInfo(port.systemLocation).canonicalFilePath();
    if (device.isEmpty())
        return port.name;
    const auto links =
        folder.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const auto& link : links) {
        if (link.canonicalFilePath() == device)
            return link.absoluteFilePath();
    }
    return port.name;
}
