#pragma once

#include "devsim/simoptions.h"
#include "useraction.h"

#include <QList>

#include <QString>

#include <optional>

class QCoreApplication;

// What the command line asks of a demo run.
struct DemoOptions {
    SimOptions device;
    QString firmware;
    bool autopilot = false;
    bool expanded = false;
    QString flashIn;
    QString flashOut;
    bool recovery = false;
    bool manual = false;
    int timeLimitSeconds = 120;
    // A device on this serial port instead of the built-in simulated one.
    QString port;
    QList<UserAction> actions;
};

// Whether this build carries the simulated device (it needs pseudo-terminals,
// so the Windows build has only --port).
constexpr bool demoHasSimulator() {
#ifdef TARNWICK_DEMO_SIMULATOR
    return true;
#else
    return false;
#endif
}

// Reads the command line; --help prints every option and ends the process.
// `headless`: there is no display, so the autopilot is implied. Gives nothing,
// and the reason in *error, for options that do not make a run.
std::optional<DemoOptions> readDemoOptions(const QCoreApplication& app, bool headless, QString* error);

// The sample firmware for the product: examples/<product>-1.2.4.hex in the
// source tree the demo was built from, else in or under the current directory.
QString sampleFirmware(SimProduct product);
