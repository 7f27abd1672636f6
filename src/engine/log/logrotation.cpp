#include "engine/log/logrotation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

LogRotation::LogRotation(int maxFiles, qint64 maxBytes)
    : m_maxFiles(maxFiles)
    , m_maxBytes(maxBytes) {}

bool LogRotation::isRunLogName(const QString& fileName) {
    static const QRegularExpression runLog(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.\d{3}_[A-Za-z0-9._-]+\.log$)"));
    return runLog.match(fileName).hasMatch();
}

int LogRotation::makeRoomIn(const QString& folder) const {
    QFileInfoList logs;
    const auto entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const auto& entry : entries) {
        if (isRunLogName(entry.fileName()))
            logs.append(entry);
    }
    // Newest first. The fixed-width start time leads the name, so the names'
    // order is the runs' order, whatever the files' own dates say after a copy.
    std::sort(logs.begin(), logs.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() > b.fileName(); });

    // One place stays free for the log of the run about to start.
    const int keepAtMost = std::max(0, m_maxFiles - 1);
    int kept = 0;
    qint64 keptBytes = 0;
    bool full = false;
    int removed = 0;
    for (const auto& log : logs) {
        // Once one log does not fit, every older one goes too, however small:
        // what is kept is always the newest runs, without gaps.
        full = full || kept >= keepAtMost || keptBytes + log.size() > m_maxBytes;
        if (!full) {
            ++kept;
            keptBytes += log.size();
            continue;
        }
        if (QFile::remove(log.absoluteFilePath()))
            ++removed;
    }
    return removed;
}
