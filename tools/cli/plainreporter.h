#pragma once

#include "reporter.h"

#include <QHash>

// Progress for a log file or a pipe: a line for each stage of each device and one
// every tenth of its commands, then the summary table.
class PlainReporter final : public Reporter {
public:
    void event(const DeviceJob& job, Event what) override;
    void end(int status, const QString& file, bool interrupted) override;

    // "writing 30 % (610/2031 commands)"
    static QString progressWords(const DeviceJob& job);

private:
    QHash<const DeviceJob*, int> m_tenths;
};
