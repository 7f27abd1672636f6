#include "livereporter.h"

#include "engine/session/devicejob.h"
#include "engine/session/joboutcome.h"
#include "platform/console.h"
#include "terminaltext.h"

#include <algorithm>
#include <cmath>

LiveReporter::LiveReporter(QObject* parent)
    : QObject(parent) {
    m_redraw.setInterval(100);
    connect(&m_redraw, &QTimer::timeout, this, [this] {
        if (m_dirty)
            draw();
    });
}

void LiveReporter::begin(const QList<DeviceJob*>& jobs) {
    Reporter::begin(jobs);
    draw();
    m_redraw.start();
}

void LiveReporter::event(const DeviceJob&, Event what) {
    m_dirty = true;
    // Stages are worth showing at once; progress waits for the next redraw.
    if (what != Event::Progress)
        draw();
}

QString LiveReporter::line(const DeviceJob& job, qsizetype portWidth, qsizetype modelWidth) {
    const auto now = job.progress();
    const double fraction =
        now.commandsTotal > 0 ? static_cast<double>(now.commandsDone) / static_cast<double>(now.commandsTotal)
                              : 0;
    QString stage;
    bool bar = false;
    switch (job.stage()) {
    case DeviceJob::Stage::Waiting:
        stage = QStringLiteral("waiting");
        break;
    case DeviceJob::Stage::Probing:
    case DeviceJob::Stage::Probed:
        stage = QStringLiteral("identifying");
        break;
    case DeviceJob::Stage::Skipped:
        stage = QStringLiteral("no device");
        break;
    case DeviceJob::Stage::Restarting:
        stage = QStringLiteral("connecting");
        break;
    case DeviceJob::Stage::Writing:
        stage = QStringLiteral("writing");
        bar = true;
        break;
    case DeviceJob::Stage::Written:
        stage = QStringLiteral("starting");
        bar = true;
        break;
    case DeviceJob::Stage::Updated:
        stage = QStringLiteral("updated");
        bar = true;
        break;
    case DeviceJob::Stage::Failed:
        stage = QStringLiteral("failed");
        break;
    }
    QString text = job.displayName().leftJustified(portWidth) + QStringLiteral("  ") +
                   (job.model().isEmpty() ? QStringLiteral("?") : job.model()).leftJustified(modelWidth) +
                   QStringLiteral("  ") + stage.leftJustified(11) + QStringLiteral("  ");
    if (bar)
        text += Reporter::bar(fraction);
    if (job.stage() == DeviceJob::Stage::Writing) {
        const double left = job.secondsLeft();
        if (left >= 0)
            text += QStringLiteral("  %1:%2 left")
                        .arg(static_cast<int>(left) / 60)
                        .arg(static_cast<int>(left) % 60, 2, 10, QLatin1Char('0'));
    } else if (job.stage() == DeviceJob::Stage::Updated) {
        text += QStringLiteral("  %1  %2 s").arg(job.newVersion()).arg(job.seconds(), 0, 'f', 1);
    } else if (job.stage() == DeviceJob::Stage::Failed) {
        QString reason = joboutcome::reason(job);
        if (reason.size() > 72)
            reason = reason.left(71) + QChar(0x2026);
        text += QStringLiteral("status %1: %2").arg(code(joboutcome::status(job))).arg(reason);
    }
    return text;
}

void LiveReporter::terminalGone() {
    m_gone = true;
    m_redraw.stop();
}

void LiveReporter::draw() {
    if (m_gone)
        return;
    m_dirty = false;
    const int columns = terminalColumns();
    const auto jobs = visibleJobs();
    qsizetype portWidth = 4;
    qsizetype modelWidth = 5;
    for (const auto* job : jobs) {
        portWidth = std::max(portWidth, job->displayName().size());
        modelWidth = std::max(modelWidth, job->model().size());
    }
    QStringList lines;
    for (const auto* job : jobs)
        lines.append(terminaltext::cut(line(*job, portWidth, modelWidth), columns));
    console::out(redrawn(lines, m_linesDrawn));
    m_linesDrawn = lines.size();
}

void LiveReporter::end(int, const QString& file, bool interrupted) {
    m_redraw.stop();
    draw();
    console::out(QLatin1Char('\n') + summaryTable(m_jobs));
    const auto after = aftermath(m_jobs, file, interrupted);
    if (!after.isEmpty())
        console::err(after);
}
