#include "platform/terminalscreen.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace terminalscreen {

int columns() {
#ifdef Q_OS_WIN
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return 0;
    // The window, not the buffer: the buffer is often far wider than what shows.
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
    struct winsize size {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
#endif
}

void letGo() {
#ifdef Q_OS_WIN
    // A console being closed takes the process with it a moment later; nothing to redirect.
#else
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return;
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        // A hung-up terminal answers isatty() with EIO rather than "a terminal";
        // the streams that go elsewhere keep their file or pipe.
        errno = 0;
        if (::isatty(stream) == 1 || errno == EIO)
            ::dup2(null, stream);
    }
    ::close(null);
#endif
}

} // namespace terminalscreen
