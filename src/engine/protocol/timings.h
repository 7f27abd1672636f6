#pragma once

#include <QtGlobal>

// Every period and limit of the conversation with a device, in milliseconds
// unless named otherwise. Timers run them through the platform's time scale.
namespace Timings {
// Automatic mode: the scan starts this long after Device Discovery is shown.
inline constexpr int AutoPeriodMs = 100;
// Discovery: how long each port has to answer the identify query.
inline constexpr int DiscoverPeriodMs = 2000;
// The poll timer's layout period; never used, as a run sets the poll period first.
inline constexpr int ProgramLayoutPeriodMs = 2500;
// A run polls for the bootloader this often until it answers.
inline constexpr int ProgramPollPeriodMs = 250;
// The watchdog's layout period; never used, as a run sets its period first.
inline constexpr int WatchdogLayoutPeriodMs = 2000;
// The watchdog: time for the bootloader's first answer after the run starts,
inline constexpr int WatchdogFirstReplyMs = 5000;
// and for each acknowledgement after that.
inline constexpr int WatchdogCommandMs = 2000;
// No bootloader reply comes anywhere near this many bytes; bytes collected past
// it without the closing "K" are dropped.
inline constexpr qsizetype MaxPendingReply = 4096;

// A job that must end by itself (the command-line tool's and the station's): after
// the last command, the new firmware has this long to announce itself. A device
// restarts and prints its start-up text well within a second; a slow one has been
// seen taking 4 s. Past this, it is not coming: an operator learns it in seconds.
inline constexpr int AnnounceWaitMs = 10000;
// The announced label is final once the line has been quiet this long after a
// whole label: longer than an adapter's usual latency timer (16 ms), so the rest
// of a text that an adapter split cannot still be on its way.
inline constexpr int AnnounceQuietMs = 250;
// A bootloader answers its poll within milliseconds; a probe that asks it gives it this long.
inline constexpr int BootloaderProbeMs = 150;

// A station: where nothing tells it of ports that come and go, the port list is
// read this often;
inline constexpr int StationListPollMs = 200;
// a port that appears is left this long before its first probe, as a freshly
// plugged adapter may not be usable at once (and ModemManager may look at it);
inline constexpr int StationSettleMs = 1000;
// between two probes of a port, this pause, doubled after every probe that finds
// nothing up to the limit, so that a port with nothing on it is held only a small
// part of the time and another program can use it;
inline constexpr int StationReprobeMs = 500;
inline constexpr int StationReprobeMaxMs = 5000;
// a repeated probe of a silent port gives the identify query this long (a running
// device answers within milliseconds; the whole discovery period is for the first).
inline constexpr int StationQuickProbeMs = 250;
// A device with a result answers its check at once and the port is let go; the
// next check follows after this pause, which keeps the cadence of checks that
// held the port for the whole discovery period (2 s and the 500 ms pause).
inline constexpr int StationCheckPauseMs = 2500;
} // namespace Timings
