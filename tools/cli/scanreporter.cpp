#include "scanreporter.h"

#include "engine/session/devicejob.h"
#include "engine/session/joboutcome.h"
#include "jsonreporter.h"
#include "platform/console.h"

#include <algorithm>

void ScanReporter::event(const DeviceJob& job, Event what) {
    if (what == Event::Failed && joboutcome::status(job) != ExitStatus::Interrupted)
        console::err(job.displayName() + QStringLiteral(": ") + joboutcome::reason(job) + QLatin1Char('\n'));
    if (what == Event::Found && m_json)
        JsonReporter::write({{QStringLiteral("event"), QStringLiteral("found")},
                             {QStringLiteral("port"), job.displayName()},
                             {QStringLiteral("model"), job.model()},
                             {QStringLiteral("version"), job.versionBefore()}});
}

void ScanReporter::end(int status, const QString&, bool) {
    if (m_json) {
        const auto found =
            std::count_if(m_jobs.cbegin(), m_jobs.cend(), [](const DeviceJob* job) { return job->found(); });
        JsonReporter::write({{QStringLiteral("event"), QStringLiteral("summary")},
                             {QStringLiteral("found"), static_cast<qint64>(found)},
                             {QStringLiteral("status"), status}});
        return;
    }
    QString text;
    for (const auto* job : m_jobs) {
        if (job->found())
            text += job->displayName() + QLatin1Char('\t') + job->model() + QLatin1Char('\t') +
                    job->versionBefore() + QLatin1Char('\n');
    }
    console::out(text);
}

void ScanReporter::abandon(int status, const QString& message) {
    Reporter::abandon(status, message);
    if (m_json)
        JsonReporter::write({{QStringLiteral("event"), QStringLiteral("summary")},
                             {QStringLiteral("found"), 0},
                             {QStringLiteral("status"), status},
                             {QStringLiteral("error"), message}});
}
