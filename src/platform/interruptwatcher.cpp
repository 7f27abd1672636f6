#include "platform/interruptwatcher.h"

#include <QSocketNotifier>

#include <csignal>

#ifdef Q_OS_WIN
#include <QMetaObject>
#include <QPointer>
#include <QSemaphore>

#include <memory>

#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
QPointer<InterruptWatcher> watcher;

// The system ends the process 5 s after a console's close event at most, and at
// once when the handler returns: the main thread is given this long to stop the
// devices and record them, then the handler returns whatever became of it.
constexpr int ClosingGraceMs = 4000;

// Runs on a thread the console creates: hand the news to the watcher's thread.
BOOL WINAPI onConsoleControl(DWORD type) {
    if (!watcher)
        return FALSE;
    const bool closing = type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
    const int number = type == CTRL_C_EVENT ? SIGINT : SIGTERM;
    const auto kind = closing ? InterruptWatcher::Kind::Closing : InterruptWatcher::Kind::Interrupt;
    // Shared with the main thread's side, which may still run after a wait that gave up.
    const auto handled = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        watcher.data(),
        [number, kind, handled] {
            if (watcher) {
                Q_EMIT watcher->interrupted(number);
                Q_EMIT watcher->stopRequested(kind);
            }
            handled->release();
        },
        Qt::QueuedConnection);
    if (closing)
        handled->tryAcquire(1, ClosingGraceMs);
    return TRUE;
}
#else
int signalSockets[2] = {-1, -1};

// Only async-signal-safe work here.
extern "C" void onTerminationSignal(int signalNumber) {
    const char byte = static_cast<char>(signalNumber);
    const ssize_t written = ::write(signalSockets[0], &byte, 1);
    static_cast<void>(written);
}

constexpr int Watched[] = {SIGINT, SIGTERM, SIGHUP};
// False when the tool was started with SIGHUP ignored (nohup), which it leaves as it found it.
bool hangUpWatched = false;
#endif

} // namespace

InterruptWatcher::InterruptWatcher(QObject* parent)
    : QObject(parent) {}

InterruptWatcher::~InterruptWatcher() {
#ifdef Q_OS_WIN
    if (watcher == this) {
        SetConsoleCtrlHandler(onConsoleControl, FALSE);
        watcher = nullptr;
    }
#else
    if (m_notifier == nullptr)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : Watched) {
        if (number != SIGHUP || hangUpWatched)
            ::sigaction(number, &action, nullptr);
    }
    delete m_notifier;
    m_notifier = nullptr;
    ::close(signalSockets[0]);
    ::close(signalSockets[1]);
    signalSockets[0] = signalSockets[1] = -1;
#endif
}

bool InterruptWatcher::install() {
#ifdef Q_OS_WIN
    watcher = this;
    return SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
#else
    if (m_notifier != nullptr)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalSockets) != 0)
        return false;
    for (const int socket : signalSockets) {
        ::fcntl(socket, F_SETFD, FD_CLOEXEC);
        ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
    }
    m_notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InterruptWatcher::readSocket);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool installed = true;
    for (const int number : Watched) {
        // Started under nohup (SIGHUP ignored), the tool keeps ignoring it as asked.
        struct sigaction before {};
        if (number == SIGHUP && ::sigaction(SIGHUP, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        const bool set = ::sigaction(number, &action, nullptr) == 0;
        if (number == SIGHUP)
            hangUpWatched = set;
        installed = set && installed;
    }
    return installed;
#endif
}

void InterruptWatcher::readSocket() {
#ifndef Q_OS_WIN
    char byte = 0;
    while (::read(signalSockets[1], &byte, 1) == 1) {
        const int number = static_cast<unsigned char>(byte);
        Q_EMIT interrupted(number);
        Q_EMIT stopRequested(number == SIGHUP ? Kind::HangUp : Kind::Interrupt);
    }
#endif
}
