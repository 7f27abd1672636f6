#pragma once

// How a demo run ended, as its exit status tells a script.
enum class DemoOutcome {
    Finished = 0,     // Finish Up was reached and the user pressed Finished
    Other = 1,        // anything else: a port that did not open, no device found, an interrupt ...
    FileRefused = 2,  // the firmware file was not accepted for the device
    WatchdogQuit = 3, // the device stopped answering and the application quit
    TimedOut = 4,     // the run did not end within the time limit
};

constexpr int exitStatus(DemoOutcome outcome) {
    return static_cast<int>(outcome);
}
