#pragma once

#include "exitstatus.h"

#include <QString>

class DeviceJob;

// What a device's job came to, in the tool's terms: its exit status and the reason
// the summary and the JSON events give.
namespace joboutcome {
ExitStatus status(const DeviceJob& job);
QString reason(const DeviceJob& job);
} // namespace joboutcome
