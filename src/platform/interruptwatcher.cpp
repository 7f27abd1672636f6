#include "platform/interruptwatcher.h"

#include <QSocketNotifier>

#include <csignal>

#ifdef Q_OS_WIN
#include <QMetaObject>
#include <QPointer>

#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
QPointer<InterruptWatcher> watcher;

// Runs on a thread the console creates: hand the news to the watcher's thread.
BOOL WINAPI onConsoleControl(DWORD type) {
    if (!watcher)
        return FALSE;
    const int number = type == CTRL_C_EVENT ? SIGINT : SIGTERM;
    QMetaObject::invokeMethod(
        watcher.data(),
        [number] {
            if (watcher)
                Q_EMIT watcher->interrupted(number);
        },
        Qt::QueuedConnection);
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
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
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
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
#endif
}

void InterruptWatcher::readSocket() {
#ifndef Q_OS_WIN
    char byte = 0;
    while (::read(signalSockets[1], &byte, 1) == 1)
        Q_EMIT interrupted(static_cast<unsigned char>(byte));
#endif
}
