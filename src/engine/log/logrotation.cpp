#include "engine/log/logrotation.h"

#include "platform/writelock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace {

struct Candidate {
    QString path;
    QString name;
    qint64 modified = 0;
    qint64 size = 0;
    bool succeeded = false;
    bool writing = false;
    bool passedOver = false;
    bool gone = false;
};

} // namespace

LogRotation::LogRotation(Budget folder, Budget succeeded)
    : m_folder(folder)
    , m_succeeded(succeeded) {}

bool LogRotation::isRunLogName(const QString& fileName) {
    static const QRegularExpression runLog(QStringLiteral(
        R"(^\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.\d{3}_[A-Za-z0-9._-]+(\.log|_ok\.log\.gz)$)"));
    return runLog.match(fileName).hasMatch();
}

bool LogRotation::isSucceededName(const QString& fileName) {
    return isRunLogName(fileName) &&
           (fileName.endsWith(QLatin1String(SucceededSuffix)) ||
            fileName.endsWith(QLatin1String(SucceededSuffix) + QLatin1String(CompressedSuffix)));
}

int LogRotation::makeRoomIn(const QString& folder) const {
    std::vector<Candidate> logs;
    const auto entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const auto& entry : entries) {
        const QString name = entry.fileName();
        if (!isRunLogName(name))
            continue;
        logs.push_back({entry.absoluteFilePath(), name,
                        entry.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch(), entry.size(),
                        isSucceededName(name), WriteLock::isHeld(entry.absoluteFilePath())});
    }
    // Oldest first, by the time each was last written. Two written in the same
    // instant (copied files, a coarse file system) fall back on their names.
    std::sort(logs.begin(), logs.end(), [](const Candidate& a, const Candidate& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.name < b.name;
    });

    int removed = 0;
    // A file that will not go (Windows refuses while some process has it open)
    // is passed over, and still takes its room.
    const auto remove = [&removed](Candidate& log) {
        log.passedOver = true;
        log.gone = QFile::remove(log.path);
        removed += log.gone ? 1 : 0;
        return log.gone;
    };
    const auto removable = [](const Candidate& log) { return !log.writing && !log.passedOver; };

    // Successful runs within their own budget, keeping the newest of them.
    int files = 0;
    qint64 bytes = 0;
    for (const auto& log : logs) {
        if (log.succeeded) {
            ++files;
            bytes += log.size;
        }
    }
    for (auto& log : logs) {
        if (files <= m_succeeded.files && bytes <= m_succeeded.bytes)
            break;
        if (log.succeeded && removable(log) && remove(log)) {
            --files;
            bytes -= log.size;
        }
    }

    // Then the folder, with one place free for the log of the run about to
    // start: successful runs' logs first, then the rest, oldest first in each.
    files = 0;
    bytes = 0;
    for (const auto& log : logs) {
        if (!log.gone) {
            ++files;
            bytes += log.size;
        }
    }
    const int filesAtMost = std::max(0, m_folder.files - 1);
    for (const bool succeededPass : {true, false}) {
        for (auto& log : logs) {
            if (files <= filesAtMost && bytes <= m_folder.bytes)
                return removed;
            if (log.succeeded == succeededPass && removable(log) && remove(log)) {
                --files;
                bytes -= log.size;
            }
        }
    }
    return removed;
}
