#pragma once

#include <QtGlobal>

// This process's resident memory as Linux reports it in /proc/self/status.
class PeakMemory final {
public:
    // VmRSS and VmHWM in KiB, or -1 where the system does not report them.
    static qint64 residentKiB();
    static qint64 peakKiB();
    // Starts the peak afresh from the present resident size; false where the
    // system does not allow it, and the peak then covers the whole process.
    static bool resetPeak();
};
