#include "scanreporter.h"

#include "platform/console.h"
#include "devicejob.h"

void ScanReporter::event(const DeviceJob& job, Event what) {
    if (what == Event::Failed && job.status() != ExitStatus::Interrupted)
        console::err(job.displayName() + QStringLiteral(": ") + job.reason() + QLatin1Char('\n'));
}

void ScanReporter::end(int, const QString&, bool) {
    QString text;
    for (const auto* job : m_jobs) {
        if (job->found())
            text += job->displayName() + QLatin1Char('\t') + job->model() + QLatin1Char('\t') +
                    job->versionBefore() + QLatin1Char('\n');
    }
    console::out(text);
}
