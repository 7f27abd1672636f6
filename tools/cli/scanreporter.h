#pragma once

#include "reporter.h"

// `scan`: NAME<TAB>MODEL<TAB>VERSION for each device found, in port order, once
// every port has been probed; ports that could not be probed are told on standard
// error. With --json, a `found` object for each device as it answers, then a `summary`.
class ScanReporter final : public Reporter {
public:
    explicit ScanReporter(bool json)
        : m_json(json) {}
    void event(const DeviceJob& job, Event what) override;
    void end(int status, const QString& file, bool interrupted) override;
    void abandon(int status, const QString& message) override;

private:
    bool m_json = false;
};
