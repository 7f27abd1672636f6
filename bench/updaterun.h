#pragma once

#include "devsim/simproduct.h"

#include <QString>

#include <cstdint>

class BenchPlatform;
class DeviceRunner;

// One whole firmware update through the real main window against a simulated
// device on a pseudo-terminal, timed: Introduction, discovery, the file, then
// Program to Finish Up with the system's own timer periods.
class UpdateRun final {
public:
    struct Options {
        SimProduct product = SimProduct::Handheld;
        QString firmware;
        bool expanded = false;
        // The link takes each message's wire time at 38400 bit/s, 10 bits a byte.
        bool paced = true;
        // The device runs on a thread of its own rather than in the window's event
        // loop, where tarnwick-demo runs it.
        bool deviceThread = false;
        // An FTDI-type USB-serial adapter with this latency timer between device and
        // window (0: none, every message whole).
        int adapterLatencyMs = 0;
        // An update session alone, without the window: the engine's own share.
        bool sessionOnly = false;
    };

    struct Result {
        bool ok = false;
        QString error;
        int commands = 0;
        // Program to Finish Up, and the wire time of every byte the device
        // received and sent in that span.
        double runSeconds = 0;
        double floorSeconds = 0;
        // From the first erase command leaving the window to the last reply
        // reaching it, and the wire time of those commands and replies: the
        // part of the run that the host and the link's pacing decide alone.
        double exchangeSeconds = 0;
        double exchangeFloorSeconds = 0;
        // Through an adapter: the least its latency timer adds to the exchange. A
        // one-byte reply leaves the adapter on the timer's first expiry after it
        // arrived, and the timer runs on from the packet that carried the reply
        // before, so each exchange takes its wire time rounded up to whole timer
        // periods even when host and link add nothing. Tarnwick's share of the run
        // is what the run takes beyond the wire time, the fixed waits and this.
        double adapterWaitSeconds = 0;
        // Time spent inside the window's receive path during the run.
        std::int64_t events = 0;
        double hostSeconds = 0;
        double medianEventUs = 0;
        // CPU time the window's thread and the device's thread used in the run.
        double windowCpuSeconds = 0;
        double deviceCpuSeconds = 0;
        // Per command: the host's reaction to a reply, and the link's latency
        // beyond the wire time; medians and means in microseconds.
        double reactionMedianUs = 0;
        double reactionMeanUs = 0;
        double latencyMedianUs = 0;
        double latencyMeanUs = 0;
    };

    static Result run(const Options& options);

private:
    static Result runSession(const Options& options, DeviceRunner& device, BenchPlatform& platform);
    static void fillFigures(Result& result, const Options& options, DeviceRunner& device,
                            BenchPlatform& platform, qint64 finishedNs, qint64 bytesInRun);

public:
    static constexpr double BitsPerSecond = 38400.0;
    static constexpr double BitsPerByte = 10.0;
    static double wireSeconds(std::int64_t bytes) {
        return static_cast<double>(bytes) * BitsPerByte / BitsPerSecond;
    }
};
