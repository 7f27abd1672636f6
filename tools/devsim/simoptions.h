#pragma once

#include "devsim/simfault.h"
#include "devsim/simproduct.h"

#include <QByteArray>
#include <QList>
#include <QString>

// How a SimulatedDevice behaves. The defaults are a quick, well-behaved device.
struct SimOptions {
    SimProduct product = SimProduct::Handheld;
    // The three characters the running application reports in its identify reply.
    QByteArray appVersion = "104";
    // The version of the firmware an update installs, "1.2.4": its start-up text ends
    // with "v1.2.4" and, once it runs, its identify reply carries "124".
    QString newVersion = QStringLiteral("1.2.4");
    int bootMajor = 2;
    int bootMinor = 5;
    // Every message takes its wire time at 38400 bit/s, 10 bits a byte, in both
    // directions, and reaches the other side as one chunk.
    bool pace = false;
    // How long the flash takes to erase a page and to write a row before the reply.
    int eraseMs = 0;
    int writeMs = 0;
    // From "R", or from the reset after an update, until the next program runs; bytes
    // arriving meanwhile are lost.
    int restartDelayMs = 50;
    // A command that stays incomplete this long after its last byte is discarded.
    int idleGapMs = 100;
    // The latency timer of an FTDI-type USB-serial adapter between the device and
    // the host, 1 to 255 ms; 0 leaves the adapter out and hands every message over
    // whole. With it, the device's bytes cross the line at 38400 bit/s into the
    // adapter's buffer, which reaches the host as one packet when the timer expires
    // or 62 bytes are waiting (see SimulatedDevice).
    int adapterLatencyMs = 0;
    // The start-up text the installed firmware prints after an update; it must end
    // with the version label ("v1.2.4"). Empty: a few lines ending with the label.
    QByteArray startupText;
    QList<SimFault> faults;
};
