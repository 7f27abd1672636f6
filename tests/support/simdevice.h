#pragma once

#include "devsim/simulateddevice.h"

#include <QByteArray>

#include <memory>

// A simulated device powered up on its pseudo-terminal, with the given flash or,
// when it is empty, as shipped; the boot rule decides whether its application
// or its bootloader runs. A device that cannot start ends the test run.
inline std::unique_ptr<SimulatedDevice> startDevice(const SimOptions& options, const QByteArray& flash = {}) {
    auto device = std::make_unique<SimulatedDevice>(options);
    QString error;
    if ((!flash.isEmpty() && !device->setFlash(flash, &error)) || !device->open(&error))
        qFatal("simulated device: %s", qPrintable(error));
    return device;
}
