#pragma once

// Where a session's one piece of background work stands. A device scan and a
// programming run each own the session (and the window that shows it) while they last: every handler that
// could change the loaded file, the page, the port or the product asks this
// first.
enum class RunPhase {
    Idle,            // nothing under way: the user may navigate
    Scanning,        // a device scan, from its start until its last port is done
    Polling,         // Program opened the port; polling for the bootloader
    Running,         // the bootloader answered; erase and write commands under way
    LastCommandSent, // the vector row went out; waiting for the new firmware to announce itself
    Done,            // the new firmware announced itself: Finish Up
    Failed,          // the run ended without the new firmware: the watchdog ran out, or it was stopped
};
