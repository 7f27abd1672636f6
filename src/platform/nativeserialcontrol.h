#pragma once

#include "platform/serialcontrol.h"

#include <memory>

// The serial control this build uses for real ports: Qt's serial-port module
// on Linux and macOS, the Win32 communications API on Windows.
std::unique_ptr<SerialControl> createNativeSerialControl();
