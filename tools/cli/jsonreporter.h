#pragma once

#include "reporter.h"

#include <QHash>
#include <QJsonObject>

// One JSON object a line on standard output, each with "event" and (but for the
// last, "summary") "port"; nothing else goes to standard output.
class JsonReporter final : public Reporter {
public:
    void event(const DeviceJob& job, Event what) override;
    void end(int status, const QString& file, bool interrupted) override;
    void abandon(int status, const QString& message) override;

    static void write(const QJsonObject& object);

private:
    QHash<const DeviceJob*, qint64> m_percent;
};
