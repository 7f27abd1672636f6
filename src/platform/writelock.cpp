#include "platform/writelock.h"

#ifdef Q_OS_UNIX
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#endif

#ifdef Q_OS_UNIX

WriteLock::Taken WriteLock::take(QFile& file) {
    const int fd = file.handle();
    if (fd < 0)
        return Taken::NotSupported;
    // flock(), not fcntl(): its lock belongs to the open file, so two files
    // open in one process (two slots of a station) keep each other out too.
    // isHeld() holds a shared lock for an instant while it looks; a few short
    // retries wait that out, and a writer still holding it after them is real.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return Taken::Yes;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Taken::NotSupported;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Taken::HeldElsewhere;
}

bool WriteLock::isHeld(const QString& path) {
    // Non-blocking open: a FIFO under a log's name must not stop the caller.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = false;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
        ::flock(fd, LOCK_UN);
    else
        held = errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

#else

// Windows needs no lock of its own: Qt opens files without FILE_SHARE_DELETE,
// so the system itself refuses to remove or rename a file while it is open, and
// whoever tries is told so and passes it over.
WriteLock::Taken WriteLock::take(QFile& file) {
    Q_UNUSED(file)
    return Taken::Yes;
}

bool WriteLock::isHeld(const QString& path) {
    Q_UNUSED(path)
    return false;
}

#endif
