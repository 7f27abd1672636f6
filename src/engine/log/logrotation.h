#pragma once

#include <QString>
#include <QtGlobal>

// Keeps a log folder from growing without end while the logs support asks for
// stay: before a run starts its log, finished successful runs' logs go first,
// oldest first, and the logs of failed runs (and of runs that never said how
// they ended) only when the folder would otherwise be over its budget.
//
// Age is the file's modification time, not the start time in its name: names
// are local time, which goes back an hour at the autumn change and wherever the
// clock is set back, and a name-ordered rotation then took the newest logs for
// the oldest. A log some process is still writing (WriteLock) is never removed,
// whatever its age, though it counts towards the budget. Only files named as run
// logs are counted or removed; whatever else a user keeps in the folder stays.
class LogRotation final {
public:
    struct Budget {
        int files = 0;
        qint64 bytes = 0;
    };
    // Sized for a bench of 16 slots writing the largest image every 30 s (the
    // README's "Logs for support" works it through): the folder holds a week of
    // failed runs, successful ones compressed and only the latest.
    static constexpr Budget DefaultFolder{2000, 256 * 1024 * 1024};
    static constexpr Budget DefaultSucceeded{200, 20 * 1024 * 1024};

    explicit LogRotation(Budget folder = DefaultFolder, Budget succeeded = DefaultSucceeded);

    // Removes run logs until the folder, with a place for the new run's file,
    // is within its budget and the successful runs' logs within theirs; returns
    // how many went. A file that cannot be removed is passed over: rotation
    // never stops a run.
    int makeRoomIn(const QString& folder) const;

    // A run log's name: "yyyy-MM-dd_HH-mm-ss.zzz_<port>.log" while it is written
    // and after a run that did not say how it ended, with "_failed" before the
    // ".log" after a failed run, and "_ok.log.gz" (or "_ok.log" where it could
    // not be compressed) after a successful one.
    static bool isRunLogName(const QString& fileName);
    // A run log of a run that ended well, the first to go.
    static bool isSucceededName(const QString& fileName);

    static constexpr const char* SucceededSuffix = "_ok.log";
    static constexpr const char* FailedSuffix = "_failed.log";
    static constexpr const char* CompressedSuffix = ".gz";

private:
    Budget m_folder;
    Budget m_succeeded;
};
