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

// A station: the port list is read this often for ports that come and go;
inline constexpr int StationListPollMs = 200;
// a port that appears is left this long before its first probe, as a freshly
// plugged adapter may not be usable at once (and ModemManager may look at it);
inline constexpr int StationSettleMs = 1000;
// between two probes of a port (each lasting the discovery period), this pause.
inline constexpr int StationReprobeMs = 500;
} // namespace Timings
