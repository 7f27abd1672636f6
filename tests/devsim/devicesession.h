#pragma once

#include "devsim/simulateddevice.h"
#include "hostport.h"

#include <QByteArray>

#include <memory>

// One simulated device and the host's port on its terminal.
struct DeviceSession {
    std::unique_ptr<SimulatedDevice> device;
    std::unique_ptr<HostPort> host;

    // Opens the device (with the given flash, if any) and the host's port.
    bool start(const SimOptions& options, const QByteArray& flash = {});
    // Sends "R" and waits for the bootloader to run; clears what the host received.
    bool enterBootloader();
    // Sends one message and gives what came back first.
    QByteArray exchange(const QByteArray& message);

    static SimOptions optionsFor(SimProduct product);
    // Application area filled with 0x5A so that erases and writes show; the bootloader
    // and the vector entry are those of a shipped device, so the application runs.
    static QByteArray patternedFlash(SimProduct product);
};
