#include "appendfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <system_error>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// New: made by this open or not at all, so that we know it is ours.
enum class Creation { None, New, Any };

QString systemWords(int error) {
    return QString::fromStdString(std::generic_category().message(error));
}

#ifdef Q_OS_WIN

using Stat = struct _stat64;

std::wstring nativeName(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

bool statPath(const QString& path, Stat* info) {
    return ::_wstat64(nativeName(path).c_str(), info) == 0;
}

bool isRegularFile(const Stat& info) {
    return (info.st_mode & _S_IFMT) == _S_IFREG;
}

bool isFolder(const Stat& info) {
    return (info.st_mode & _S_IFMT) == _S_IFDIR;
}

// The C runtime's share mode lets others read and write while we hold the file; we
// hold it only for one line, so a program replacing it waits that long at most.
int openPath(const QString& path, Creation creation, bool readable) {
    int flags = _O_APPEND | _O_BINARY | _O_NOINHERIT | (readable ? _O_RDWR : _O_WRONLY);
    if (creation != Creation::None)
        flags |= _O_CREAT;
    if (creation == Creation::New)
        flags |= _O_EXCL;
    int fd = -1;
    const errno_t failed =
        ::_wsopen_s(&fd, nativeName(path).c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (failed) {
        errno = failed;
        return -1;
    }
    return fd;
}

int openDevice(const QString& path) {
    return openPath(path, Creation::None, false);
}

#else

using Stat = struct stat;

bool statPath(const QString& path, Stat* info) {
    return ::stat(QFile::encodeName(path).constData(), info) == 0;
}

bool isRegularFile(const Stat& info) {
    return S_ISREG(info.st_mode);
}

bool isFolder(const Stat& info) {
    return S_ISDIR(info.st_mode);
}

int openPath(const QString& path, Creation creation, bool readable) {
    int flags = O_APPEND | O_CLOEXEC | O_NOCTTY | (readable ? O_RDWR : O_WRONLY);
    if (creation != Creation::None)
        flags |= O_CREAT;
    if (creation == Creation::New)
        flags |= O_EXCL;
    int fd;
    do
        fd = ::open(QFile::encodeName(path).constData(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A pipe with nobody reading it fails at once (ENXIO) instead of hanging the
// station in open(); once open, the writes block as usual.
int openDevice(const QString& path) {
    int fd;
    do
        fd = ::open(QFile::encodeName(path).constData(),
                    O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

#endif

bool statHandle(int fd, Stat* info) {
#ifdef Q_OS_WIN
    return ::_fstat64(fd, info) == 0;
#else
    return ::fstat(fd, info) == 0;
#endif
}

} // namespace

AppendFile::~AppendFile() {
    close();
}

bool AppendFile::fail() {
    m_error = systemWords(errno);
    return false;
}

bool AppendFile::open(const QString& path) {
    close();
    m_created = false;
    m_regular = false;
    m_readable = false;
    m_sizeAtOpen = 0;
    m_error.clear();

    Stat info{};
    const bool exists = statPath(path, &info);
    if (exists && isFolder(info)) {
        // Said in the same words everywhere: Windows would answer "Permission denied".
        errno = EISDIR;
        return fail();
    }
    if (exists && !isRegularFile(info)) {
        // A device or a pipe: opened for writing alone, as reading one
        // would change what it is (a pipe's reader sees its end when we close).
        m_fd = openDevice(path);
    } else {
        bool writeOnly = false;
        if (!exists) {
            m_fd = openPath(path, Creation::New, true);
            m_created = m_fd >= 0;
        }
        if (m_fd < 0 && (exists || errno == EEXIST)) {
            m_fd = openPath(path, Creation::None, true);
            // A link to a file not made yet: an exclusive create refuses to follow it.
            if (m_fd < 0 && errno == ENOENT)
                m_fd = openPath(path, Creation::Any, true);
            // A file we may write but not read still takes lines; only its tail is unknown.
            if (m_fd < 0 && errno == EACCES) {
                m_fd = openPath(path, Creation::None, false);
                writeOnly = true;
            }
        }
        m_readable = m_fd >= 0 && !writeOnly;
    }
    if (m_fd < 0)
        return fail();

    if (!statHandle(m_fd, &info)) {
        fail();
        close();
        return false;
    }
    m_regular = isRegularFile(info);
    m_sizeAtOpen = m_regular ? static_cast<qint64>(info.st_size) : 0;
    return true;
}

void AppendFile::close() {
    if (m_fd < 0)
        return;
#ifdef Q_OS_WIN
    ::_close(m_fd);
#else
    ::close(m_fd);
#endif
    m_fd = -1;
}

std::optional<char> AppendFile::lastByte() const {
    if (m_fd < 0 || !m_regular || !m_readable || m_sizeAtOpen <= 0)
        return std::nullopt;
    char byte = 0;
#ifdef Q_OS_WIN
    // Writes in append mode go to the end wherever this leaves the position.
    if (::_lseeki64(m_fd, m_sizeAtOpen - 1, SEEK_SET) < 0 || ::_read(m_fd, &byte, 1) != 1)
        return std::nullopt;
#else
    ssize_t read;
    do
        read = ::pread(m_fd, &byte, 1, m_sizeAtOpen - 1);
    while (read < 0 && errno == EINTR);
    if (read != 1)
        return std::nullopt;
#endif
    return byte;
}

qint64 AppendFile::write(const QByteArray& bytes) {
    if (m_fd < 0) {
        m_error = systemWords(EBADF);
        return 0;
    }
    qint64 done = 0;
    while (done < bytes.size()) {
        const auto rest = bytes.size() - done;
#ifdef Q_OS_WIN
        const int written =
            ::_write(m_fd, bytes.constData() + done, static_cast<unsigned>(qMin<qint64>(rest, 1 << 30)));
#else
        const ssize_t written = ::write(m_fd, bytes.constData() + done, static_cast<size_t>(rest));
#endif
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail();
            break;
        }
        if (written == 0) {
            // The system took nothing and gave no reason: as good as an I/O error.
            m_error = systemWords(EIO);
            break;
        }
        done += written;
    }
    return done;
}

bool AppendFile::sync() {
    if (m_fd < 0) {
        m_error = systemWords(EBADF);
        return false;
    }
#ifdef Q_OS_WIN
    if (::_commit(m_fd) == 0)
        return true;
#else
    int synced;
    do
        synced = ::fsync(m_fd);
    while (synced < 0 && errno == EINTR);
    if (synced == 0)
        return true;
#endif
    // A pipe, a terminal or /dev/null has no disk to reach: what was written is
    // as far as it goes.
    if (!m_regular && (errno == EINVAL || errno == EBADF || errno == ENOTSUP || errno == EROFS))
        return true;
    return fail();
}

bool AppendFile::truncate(qint64 size) {
    if (m_fd < 0) {
        m_error = systemWords(EBADF);
        return false;
    }
#ifdef Q_OS_WIN
    const errno_t failed = ::_chsize_s(m_fd, size);
    if (failed) {
        errno = failed;
        return fail();
    }
#else
    int cut;
    do
        cut = ::ftruncate(m_fd, static_cast<off_t>(size));
    while (cut < 0 && errno == EINTR);
    if (cut < 0)
        return fail();
#endif
    return sync();
}

void AppendFile::syncFolder(const QString& path) {
#ifdef Q_OS_WIN
    // NTFS journals a new name with the file's metadata; there is no folder to sync.
    Q_UNUSED(path);
#else
    const auto folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    int synced;
    do
        synced = ::fsync(fd);
    while (synced < 0 && errno == EINTR);
    ::close(fd);
#endif
}
