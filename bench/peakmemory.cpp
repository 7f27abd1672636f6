#include "peakmemory.h"

#include <QFile>

namespace {

qint64 statusField(const QByteArray& name) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = name + ':';
    for (const auto& line : status.readAll().split('\n')) {
        if (!line.startsWith(key))
            continue;
        bool ok = false;
        const qint64 kib = line.mid(key.size()).trimmed().split(' ').value(0).toLongLong(&ok);
        return ok ? kib : -1;
    }
    return -1;
}

} // namespace

qint64 PeakMemory::residentKiB() {
    return statusField("VmRSS");
}

qint64 PeakMemory::peakKiB() {
    return statusField("VmHWM");
}

bool PeakMemory::resetPeak() {
    // Writing 5 to clear_refs resets the peak resident size (Linux 4.0 onwards).
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}
