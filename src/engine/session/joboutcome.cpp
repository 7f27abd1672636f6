#include "joboutcome.h"

#include "engine/session/devicejob.h"
#include "platform/portdiagnosis.h"

#include <QRegularExpression>

namespace joboutcome {

ExitStatus status(const DeviceJob& job) {
    switch (job.end()) {
    case JobEnd::None:
    case JobEnd::Updated:
    case JobEnd::Skipped:
    case JobEnd::Current:
        return ExitStatus::Updated;
    case JobEnd::NoSuchPort:
    case JobEnd::ProbeFailed:
    case JobEnd::OtherProduct:
        return ExitStatus::NoDevice;
    case JobEnd::Interrupted:
        return ExitStatus::Interrupted;
    case JobEnd::RunFailed:
        return statusFor(job.failure().kind);
    }
    return ExitStatus::NoAnswer;
}

QString reason(const DeviceJob& job) {
    const auto notOpened = [&job](const QString& text, int code) {
        return QStringLiteral("could not open the port: ") +
               PortDiagnosis::explain(job.port().systemLocation, text, code);
    };
    switch (job.end()) {
    case JobEnd::None:
    case JobEnd::Updated:
    case JobEnd::Skipped:
        return QString();
    case JobEnd::Current:
        return job.detail();
    case JobEnd::NoSuchPort:
        return QStringLiteral("no serial port of that name ('tarnwick-cli ports' lists them)");
    case JobEnd::ProbeFailed:
        if (job.probeResult().kind == ProbeResult::Kind::PortNotOpened)
            return notOpened(job.probeResult().openError, job.probeResult().openErrorCode);
        return QStringLiteral(
            "no device answered the identify query (a device waiting in its bootloader needs --recovery)");
    case JobEnd::OtherProduct:
    case JobEnd::Interrupted:
        return job.detail();
    case JobEnd::RunFailed:
        if (job.failure().kind == FailureKind::PortNotOpened)
            return notOpened(job.failure().detail, job.failure().errorCode);
        return job.failure().describe();
    }
    return QString();
}

QString stateKey(DeviceState state) {
    switch (state) {
    case DeviceState::Untouched:
        return QStringLiteral("untouched");
    case DeviceState::BootloaderIntact:
    case DeviceState::BootloaderPartial:
        return QStringLiteral("bootloader");
    case DeviceState::Written:
        return QStringLiteral("written");
    case DeviceState::Updated:
        return QStringLiteral("updated");
    }
    return QString();
}

QString shellQuoted(const QString& word) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=+,@%-]+$"));
    if (plain.match(word).hasMatch())
        return word;
#ifdef Q_OS_WIN
    return QLatin1Char('"') + word + QLatin1Char('"');
#else
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
#endif
}

QString recoveryCommand(const QString& file, const QString& port) {
    return QStringLiteral("tarnwick-cli update %1 --recovery --port %2")
        .arg(shellQuoted(file), shellQuoted(port));
}

} // namespace joboutcome
