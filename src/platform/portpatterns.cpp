#include "platform/portpatterns.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <utility>

namespace {

bool hasWildcard(const QString& pattern) {
    return pattern.contains(QLatin1Char('*')) || pattern.contains(QLatin1Char('?')) ||
           pattern.contains(QLatin1Char('['));
}

QRegularExpression wildcard(const QString& pattern) {
    return QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern));
}

// The paths a pattern with a '/' names now: its last part may hold wildcards.
QStringList pathsNamed(const QString& pattern) {
    if (!hasWildcard(pattern))
        return {pattern};
    const auto slash = pattern.lastIndexOf(QLatin1Char('/'));
    const QString folder = pattern.left(slash);
    const QString filter = pattern.mid(slash + 1);
    if (hasWildcard(folder))
        return {};
    const QDir dir(folder.isEmpty() ? QStringLiteral("/") : folder);
    QStringList paths;
    const auto names =
        dir.entryList({filter}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const auto& name : names)
        paths.append(dir.filePath(name));
    return paths;
}

} // namespace

PortPatterns::PortPatterns(QStringList patterns)
    : m_patterns(std::move(patterns)) {}

QList<PortInfo> PortPatterns::select(const QList<PortInfo>& listed) const {
    if (m_patterns.isEmpty())
        return listed;
    // The links the path patterns name, by the device they lead to.
    QHash<QString, QString> linkFor;
    for (const auto& pattern : m_patterns) {
        if (!pattern.contains(QLatin1Char('/')))
            continue;
        for (const auto& path : pathsNamed(pattern)) {
            const auto device = QFileInfo(path).canonicalFilePath();
            if (!device.isEmpty() && !linkFor.contains(device))
                linkFor.insert(device, path);
        }
    }
    QList<PortInfo> selected;
    for (const auto& port : listed) {
        bool chosen = false;
        for (const auto& pattern : m_patterns) {
            if (hasWildcard(pattern) ? (wildcard(pattern).match(port.name).hasMatch() ||
                                        wildcard(pattern).match(port.systemLocation).hasMatch())
                                     : (pattern == port.name || pattern == port.systemLocation)) {
                chosen = true;
                break;
            }
        }
        if (chosen) {
            selected.append(port);
            continue;
        }
        const auto device = QFileInfo(port.systemLocation).canonicalFilePath();
        if (!device.isEmpty() && linkFor.contains(device)) {
            PortInfo named = port;
            named.name = linkFor.value(device);
            selected.append(named);
        }
    }
    return selected;
}
