#pragma once

#include <QString>
#include <QtGlobal>

// Keeps a log folder from growing without end: before a run starts its log,
// the oldest run logs go until the folder, with the new run's file, holds at
// most maxFiles of them, and the ones kept take at most maxBytes. Only files
// named as run logs are counted or removed; whatever else a user keeps in the
// folder stays, whatever its size.
class LogRotation final {
public:
    static constexpr int DefaultMaxFiles = 200;
    static constexpr qint64 DefaultMaxBytes = 20 * 1024 * 1024;

    explicit LogRotation(int maxFiles = DefaultMaxFiles, qint64 maxBytes = DefaultMaxBytes);

    // Removes the oldest run logs of the folder and returns how many went. A
    // file that cannot be removed is passed over: rotation never stops a run.
    int makeRoomIn(const QString& folder) const;

    // A run log's name: "yyyy-MM-dd_HH-mm-ss.zzz_<port>.log", its start time
    // first so that names sort by time.
    static bool isRunLogName(const QString& fileName);

private:
    int m_maxFiles;
    qint64 m_maxBytes;
};
