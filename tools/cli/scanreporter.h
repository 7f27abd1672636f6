#pragma once

#include "reporter.h"

// `scan`: NAME<TAB>MODEL<TAB>VERSION for each device found, in port order, once
// every port has been probed; ports that could not be probed are told on standard error.
class ScanReporter final : public Reporter {
public:
    void event(const DeviceJob& job, Event what) override;
    void end(int status, const QString& file, bool interrupted) override;
};
