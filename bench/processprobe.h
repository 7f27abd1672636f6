#pragma once

// What the benchmarks read of the machine and of a tool's process, and how they wait
// on their own event loop (where the simulated devices live) for a condition.
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

#include <unistd.h>

namespace processprobe {

// The load average of the last 1, 5 and 15 minutes, as /proc gives it.
inline QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '));
}

// A process's CPU time so far, user and system, in seconds.
inline double cpuSeconds(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    // Past the command's name in parentheses: the state, then utime and stime at 12 and 13.
    const auto fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
}

// Turns this process's event loop until the condition holds, checking it every
// checkMs; a real event loop, so that paced devices and time stamps are served as
// soon as their events arrive.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs, int checkMs = 2) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    check.setInterval(checkMs);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

} // namespace processprobe
