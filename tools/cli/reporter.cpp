#include "reporter.h"

#include "engine/session/devicejob.h"
#include "engine/session/joboutcome.h"
#include "platform/console.h"
#include "platform/terminalscreen.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

void Reporter::abandon(int, const QString& message) {
    console::err(QStringLiteral("tarnwick-cli: ") + message + QLatin1Char('\n'));
}

QList<DeviceJob*> Reporter::visibleJobs() const {
    QList<DeviceJob*> shown;
    for (auto* job : m_jobs) {
        if (job->visible())
            shown.append(job);
    }
    return shown;
}

QString Reporter::shellQuoted(const QString& word) {
    return joboutcome::shellQuoted(word);
}

QString Reporter::recoveryCommand(const QString& file, const QString& port) {
    return joboutcome::recoveryCommand(file, port);
}

QString Reporter::versions(const DeviceJob& job) {
    const QString before = job.versionBefore().isEmpty() ? QStringLiteral("?") : job.versionBefore();
    if (job.stage() != DeviceJob::Stage::Updated)
        return before;
    QString text = before + QStringLiteral(" -> ") + job.newVersion();
    if (job.sameVersion())
        text += QStringLiteral(" (same)");
    return text;
}

QString Reporter::result(const DeviceJob& job) {
    if (job.stage() == DeviceJob::Stage::Updated)
        return QStringLiteral("updated");
    if (job.stage() == DeviceJob::Stage::Failed)
        return QStringLiteral("failed (%1): %2")
            .arg(code(joboutcome::status(job)))
            .arg(joboutcome::reason(job));
    return QStringLiteral("not finished");
}

QString Reporter::stateKey(DeviceState state) {
    return joboutcome::stateKey(state);
}

QString Reporter::redrawn(const QStringList& lines, qsizetype linesBefore) {
    QString text;
    // Back to the first line drawn last time.
    if (linesBefore > 0)
        text += QStringLiteral("\x1b[%1A").arg(linesBefore);
    for (const auto& line : lines)
        text += QStringLiteral("\r\x1b[2K") + line + QLatin1Char('\n');
    for (qsizetype extra = lines.size(); extra < linesBefore; ++extra)
        text += QStringLiteral("\r\x1b[2K\n");
    if (linesBefore > lines.size())
        text += QStringLiteral("\x1b[%1A").arg(linesBefore - lines.size());
    return text;
}

QString Reporter::erased(qsizetype linesBefore) {
    return linesBefore > 0 ? QStringLiteral("\x1b[%1A\r\x1b[J").arg(linesBefore) : QString();
}

int Reporter::terminalColumns() {
    constexpr int UsualColumns = 80;
    const int asked = terminalscreen::columns();
    return asked > 0 ? asked : UsualColumns;
}

QString Reporter::shownPath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString Reporter::bar(double fraction) {
    constexpr int BarWidth = 24;
    const int filled = static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * BarWidth));
    return QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
           QString(BarWidth - filled, QLatin1Char('-')) + QStringLiteral("] ") +
           QString::number(static_cast<int>(fraction * 100)).rightJustified(3) + QStringLiteral(" %");
}

QString Reporter::aftermath(const QList<DeviceJob*>& jobs, const QString& file, bool interrupted) {
    QString text;
    for (const auto* job : jobs) {
        if (!job->visible() || (job->stage() == DeviceJob::Stage::Updated && !interrupted))
            continue;
        const auto state = job->deviceState();
        if (interrupted || state != DeviceState::Untouched) {
            text += job->displayName() + QStringLiteral(": ") + deviceStateWords(state) + QLatin1Char('\n');
            if (deviceNeedsRecovery(state))
                text += QStringLiteral("  bring it back with: ") + recoveryCommand(file, job->displayName()) +
                        QLatin1Char('\n');
        }
        // What support asks for first.
        if (job->stage() == DeviceJob::Stage::Failed && !job->logPath().isEmpty())
            text += job->displayName() + QStringLiteral(": its log is ") + shownPath(job->logPath()) +
                    QLatin1Char('\n');
    }
    return text;
}

QString Reporter::summaryTable(const QList<DeviceJob*>& jobs) {
    QList<QStringList> rows{{QStringLiteral("PORT"), QStringLiteral("MODEL"), QStringLiteral("VERSION"),
                             QStringLiteral("TIME"), QStringLiteral("RESULT")}};
    for (const auto* job : jobs) {
        if (!job->visible())
            continue;
        rows.append(
            {job->displayName(), job->model().isEmpty() ? QStringLiteral("?") : job->model(), versions(*job),
             job->started() ? QStringLiteral("%1 s").arg(job->seconds(), 0, 'f', 1) : QStringLiteral("-"),
             result(*job)});
    }
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const auto& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row.at(i).size());
    }
    QString text;
    for (const auto& row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            // The result comes last and is left as long as it is.
            if (i + 1 < row.size())
                line += (i == 3 ? row.at(i).rightJustified(widths[i]) : row.at(i).leftJustified(widths[i])) +
                        QStringLiteral("  ");
            else
                line += row.at(i);
        }
        text += line + QLatin1Char('\n');
    }
    return text;
}
