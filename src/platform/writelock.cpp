#include "platform/writelock.h"

#ifdef Q_OS_WIN
#include <QDir>

#include <io.h>
#include <windows.h>
#endif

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

#elif defined(Q_OS_WIN)

// Windows locks ranges of bytes, and a locked range cannot be read or written by
// anyone else: the lock is taken on one byte far beyond any log's end, so that the
// log itself stays readable (a user following it in an editor) while the lock still
// says who writes it. The system drops it when the file is closed.
namespace {

// The locked byte's place.
OVERLAPPED lockedByte() {
    OVERLAPPED where{};
    where.Offset = 0;
    where.OffsetHigh = 0x7fffffff;
    return where;
}

bool lockByte(HANDLE handle, DWORD flags) {
    OVERLAPPED where = lockedByte();
    return ::LockFileEx(handle, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) != 0;
}

void unlockByte(HANDLE handle) {
    OVERLAPPED where = lockedByte();
    ::UnlockFileEx(handle, 0, 1, 0, &where);
}

} // namespace

WriteLock::Taken WriteLock::take(QFile& file) {
    const int fd = file.handle();
    if (fd < 0)
        return Taken::NotSupported;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE)
        return Taken::NotSupported;
    // As on Unix: isHeld() holds a shared lock for an instant while it looks.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (lockByte(handle, LOCKFILE_EXCLUSIVE_LOCK))
            return Taken::Yes;
        if (::GetLastError() != ERROR_LOCK_VIOLATION)
            return Taken::NotSupported;
        ::Sleep(1);
    }
    return Taken::HeldElsewhere;
}

bool WriteLock::isHeld(const QString& path) {
    const HANDLE handle =
        ::CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    bool held = false;
    if (lockByte(handle, 0))
        unlockByte(handle);
    else
        held = ::GetLastError() == ERROR_LOCK_VIOLATION;
    ::CloseHandle(handle);
    return held;
}

#else

WriteLock::Taken WriteLock::take(QFile& file) {
    Q_UNUSED(file)
    return Taken::NotSupported;
}

bool WriteLock::isHeld(const QString& path) {
    Q_UNUSED(path)
    return false;
}

#endif
