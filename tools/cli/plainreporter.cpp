#include "plainreporter.h"

#include "engine/session/devicejob.h"
#include "platform/console.h"

QString PlainReporter::progressWords(const DeviceJob& job) {
    const auto now = job.progress();
    const auto percent = now.commandsTotal > 0 ? 100 * now.commandsDone / now.commandsTotal : 0;
    return QStringLiteral("writing %1 % (%2/%3 commands)")
        .arg(percent)
        .arg(now.commandsDone)
        .arg(now.commandsTotal);
}

void PlainReporter::event(const DeviceJob& job, Event what) {
    QString line;
    switch (what) {
    case Event::Found:
        line = QStringLiteral("found %1 %2").arg(job.model(), job.versionBefore());
        break;
    case Event::Started:
        line = job.versionBefore().isEmpty() ? QStringLiteral("polling its bootloader")
                                             : QStringLiteral("restarting into its bootloader");
        break;
    case Event::Connected:
        line = (job.bootloaderText().isEmpty() ? QStringLiteral("bootloader of an unknown type answered")
                                               : job.bootloaderText()) +
               QStringLiteral("; writing %1 commands").arg(job.progress().commandsTotal);
        break;
    case Event::Progress: {
        const auto now = job.progress();
        const int tenth =
            now.commandsTotal > 0 ? static_cast<int>(10 * now.commandsDone / now.commandsTotal) : 0;
        if (tenth <= m_tenths.value(&job, 0))
            return;
        m_tenths.insert(&job, tenth);
        line = progressWords(job);
        break;
    }
    case Event::Written:
        line = QStringLiteral("written; waiting for the new firmware to start");
        break;
    case Event::Finished:
        line = QStringLiteral("updated to %1 in %2 s").arg(job.newVersion()).arg(job.seconds(), 0, 'f', 1);
        break;
    case Event::Failed:
        line = result(job);
        break;
    }
    console::out(job.displayName() + QStringLiteral(": ") + line + QLatin1Char('\n'));
}

void PlainReporter::end(int, const QString& file, bool interrupted) {
    console::out(QLatin1Char('\n') + summaryTable(m_jobs));
    const auto after = aftermath(m_jobs, file, interrupted);
    if (!after.isEmpty())
        console::err(after);
}
