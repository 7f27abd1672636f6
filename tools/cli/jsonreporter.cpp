#include "jsonreporter.h"

#include "engine/session/devicejob.h"
#include "engine/session/joboutcome.h"
#include "platform/console.h"

#include <QJsonDocument>

void JsonReporter::write(const QJsonObject& object) {
    console::out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
}

void JsonReporter::event(const DeviceJob& job, Event what) {
    QJsonObject object{{QStringLiteral("port"), job.displayName()}};
    const auto now = job.progress();
    switch (what) {
    case Event::Found:
        object.insert(QStringLiteral("event"), QStringLiteral("found"));
        object.insert(QStringLiteral("model"), job.model());
        object.insert(QStringLiteral("version"), job.versionBefore());
        break;
    case Event::Connected:
        object.insert(QStringLiteral("event"), QStringLiteral("connected"));
        object.insert(QStringLiteral("bootloader"), job.bootloaderText());
        break;
    case Event::Progress:
    case Event::Finished: {
        // A line per whole percent is plenty for any progress bar a script draws;
        // the last acknowledgement is always told, whatever the percentage.
        const qint64 percent = now.commandsTotal > 0 ? 100 * now.commandsDone / now.commandsTotal : 0;
        if (percent > m_percent.value(&job, -1) ||
            (what == Event::Finished && m_percent.value(&job, -1) < 100)) {
            m_percent.insert(&job, percent);
            write({{QStringLiteral("event"), QStringLiteral("progress")},
                   {QStringLiteral("port"), job.displayName()},
                   {QStringLiteral("done"), static_cast<qint64>(now.commandsDone)},
                   {QStringLiteral("total"), static_cast<qint64>(now.commandsTotal)}});
        }
        if (what == Event::Progress)
            return;
        object.insert(QStringLiteral("event"), QStringLiteral("finished"));
        object.insert(QStringLiteral("version"), job.newVersion());
        object.insert(QStringLiteral("seconds"), job.seconds());
        if (!job.logPath().isEmpty())
            object.insert(QStringLiteral("log"), shownPath(job.logPath()));
        break;
    }
    case Event::Failed:
        object.insert(QStringLiteral("event"), QStringLiteral("failed"));
        object.insert(QStringLiteral("code"), code(joboutcome::status(job)));
        object.insert(QStringLiteral("reason"), joboutcome::reason(job));
        object.insert(QStringLiteral("state"), stateKey(job.deviceState()));
        if (job.recoveryNeeded())
            object.insert(QStringLiteral("recovery"), recoveryCommand(m_file, job.displayName()));
        if (!job.logPath().isEmpty())
            object.insert(QStringLiteral("log"), shownPath(job.logPath()));
        break;
    case Event::Started:
    case Event::Written:
        return;
    }
    write(object);
}

void JsonReporter::end(int status, const QString& file, bool interrupted) {
    int updated = 0;
    int failed = 0;
    for (const auto* job : m_jobs) {
        if (!job->visible())
            continue;
        if (job->stage() == DeviceJob::Stage::Updated)
            ++updated;
        else
            ++failed;
    }
    write({{QStringLiteral("event"), QStringLiteral("summary")},
           {QStringLiteral("updated"), updated},
           {QStringLiteral("failed"), failed},
           {QStringLiteral("status"), status}});
    const auto after = aftermath(m_jobs, file, interrupted);
    if (!after.isEmpty())
        console::err(after);
}

void JsonReporter::abandon(int status, const QString& message) {
    Reporter::abandon(status, message);
    write({{QStringLiteral("event"), QStringLiteral("summary")},
           {QStringLiteral("updated"), 0},
           {QStringLiteral("failed"), 0},
           {QStringLiteral("status"), status},
           {QStringLiteral("error"), message}});
}
