#pragma once

#include <QFile>
#include <QString>

// Tells a file that some process is still writing from one that is finished, so
// that a process clearing old files out of a shared folder never takes one from
// under its writer. The writer holds an advisory lock for as long as its file is
// open; the lock goes with the file's closing or the writer's end, however it ends
// (a crash included), so a lock is never left behind to protect a dead file.
class WriteLock final {
public:
    enum class Taken { Yes, HeldElsewhere, NotSupported };

    // Locks a file open for writing, until it is closed. HeldElsewhere when
    // another open file (in this process or another) already holds the lock;
    // NotSupported where the file system keeps no such locks.
    static Taken take(QFile& file);

    // Some open file holds the lock on the file at this path. False when nothing
    // holds it and when that cannot be told.
    static bool isHeld(const QString& path);
};
