// tarnwick-cli updating a bench of N devices at once, paced at 38400 bit/s: the
// devices are simulated in this process, the tool runs as its own process, as a
// user runs it. One device's update is bound by the wire; N at once should take
// no longer, since the host's work per command is tiny beside a command's wire time.
#include "devsim/simulateddevice.h"
#include "markdowntable.h"
#include "processprobe.h"
#include "updatecheck.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTextStream>

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using processprobe::loadAverage;

struct Run {
    bool ok = false;
    bool exact = false;
    // The slowest device's update, from its session's start to its new firmware's announcement.
    double runSeconds = 0;
    // The tool's whole life, its 2 s identify probe included.
    double wallSeconds = 0;
    double cpuSeconds = 0;
    qint64 commands = 0;
    // The wire time of the slowest device's bytes, both ways, 10 bits a byte.
    double wireSeconds = 0;
};

double childCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Run updateBench(int devices, const QString& file) {
    std::vector<std::unique_ptr<SimulatedDevice>> bench;
    std::vector<QByteArray> initial;
    QStringList args{QStringLiteral("update"), file, QStringLiteral("--json")};
    for (int i = 0; i < devices; ++i) {
        SimOptions options;
        options.product = SimProduct::Handheld;
        options.pace = true;
        auto device = std::make_unique<SimulatedDevice>(options);
        if (!device->open())
            return {};
        initial.push_back(device->flash());
        args << QStringLiteral("--port") << device->portName();
        bench.push_back(std::move(device));
    }

    Run run;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QSignalSpy finished(&process, &QProcess::finished);
    const double cpuBefore = childCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(TARNWICK_CLI), args);
    if (!finished.wait(600000))
        return {};
    run.wallSeconds = clock.elapsed() / 1000.0;
    run.cpuSeconds = childCpuSeconds() - cpuBefore;
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;

    const auto lines = process.readAllStandardOutput().split('\n');
    for (const auto& line : lines) {
        const auto event = QJsonDocument::fromJson(line).object();
        const auto kind = event.value(QStringLiteral("event")).toString();
        if (kind == QLatin1String("finished"))
            run.runSeconds = std::max(run.runSeconds, event.value(QStringLiteral("seconds")).toDouble());
        else if (kind == QLatin1String("progress") && event.value(QStringLiteral("done")).toInteger() ==
                                                          event.value(QStringLiteral("total")).toInteger())
            run.commands += event.value(QStringLiteral("total")).toInteger();
    }
    run.exact = true;
    for (int i = 0; i < devices; ++i) {
        const auto& device = *bench.at(static_cast<std::size_t>(i));
        run.exact = run.exact && device.flash() == flashAfterUpdate(initial.at(static_cast<std::size_t>(i)),
                                                                    file, device.product());
        run.wireSeconds = std::max(
            run.wireSeconds, static_cast<double>(device.bytesReceived() + device.bytesSent()) * 10 / 38400);
    }
    return run;
}

Run median(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.runSeconds < b.runSeconds; });
    return runs.at(runs.size() / 2);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Times tarnwick-cli updating 1, 2, 4 and 8 paced simulated Handhelds at once."));
    parser.addHelpOption();
    const QCommandLineOption repeatOption(QStringLiteral("repeat"),
                                          QStringLiteral("Runs per bench size (median)."),
                                          QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption devicesOption(QStringLiteral("devices"),
                                           QStringLiteral("Bench sizes, comma-separated."),
                                           QStringLiteral("LIST"), QStringLiteral("1,2,4,8"));
    parser.addOption(repeatOption);
    parser.addOption(devicesOption);
    parser.process(app);
    const int repeat = std::max(1, parser.value(repeatOption).toInt());
    const QString file = QStringLiteral(TARNWICK_SOURCE_DIR "/tests/data/firmware/handheld-max.hex");

    QTextStream out(stdout);
    out << "tarnwick-cli, paced Handheld updates of the largest image, " << repeat
        << (repeat == 1 ? " run" : " runs (median)")
        << " per size; load average at the start: " << loadAverage() << '\n';
    out.flush();
    MarkdownTable table({QStringLiteral("Devices"), QStringLiteral("Update (slowest device)"),
                         QStringLiteral("Against one device"), QStringLiteral("Wire time"),
                         QStringLiteral("Whole tool, probe included"), QStringLiteral("Tool's CPU"),
                         QStringLiteral("CPU per command"), QStringLiteral("Beyond one device, per command"),
                         QStringLiteral("Flash")});
    double single = 0;
    Run one;
    QStringList summary;
    const auto sizes = parser.value(devicesOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    int status = 0;
    for (const auto& size : sizes) {
        const int devices = size.toInt();
        std::vector<Run> runs;
        for (int i = 0; i < repeat; ++i)
            runs.push_back(updateBench(devices, file));
        const Run run = median(runs);
        if (!run.ok || !run.exact)
            status = 1;
        if (devices == 1 || single == 0) {
            single = run.runSeconds;
            one = run;
        }
        // The tool's start, the file's checks and the probe cost the same for any bench;
        // what each further device's commands add is the host's share of a command.
        const qint64 extraCommands = run.commands - one.commands;
        const QString extra = extraCommands > 0
                                  ? QStringLiteral("%1 µs").arg(
                                        (run.cpuSeconds - one.cpuSeconds) * 1e6 / extraCommands, 0, 'f', 0)
                                  : QStringLiteral("-");
        const double ratio = single > 0 ? run.runSeconds / single : 0;
        table.addRow({QString::number(devices), QStringLiteral("%1 s").arg(run.runSeconds, 0, 'f', 2),
                      QStringLiteral("%1 ×").arg(ratio, 0, 'f', 3),
                      QStringLiteral("%1 s").arg(run.wireSeconds, 0, 'f', 2),
                      QStringLiteral("%1 s").arg(run.wallSeconds, 0, 'f', 2),
                      QStringLiteral("%1 s").arg(run.cpuSeconds, 0, 'f', 2),
                      run.commands > 0
                          ? QStringLiteral("%1 µs").arg(run.cpuSeconds * 1e6 / run.commands, 0, 'f', 0)
                          : QStringLiteral("-"),
                      extra,
                      !run.ok     ? QStringLiteral("tool failed")
                      : run.exact ? QStringLiteral("exact")
                                  : QStringLiteral("WRONG")});
        summary << QStringLiteral(
                       "SUMMARY\ttarnwick-cli, %1 paced Handheld updates at once\t%2 s, %3 × one device; "
                       "%4 µs of the tool's CPU a command\tat most 1.05 ×")
                       .arg(devices)
                       .arg(run.runSeconds, 0, 'f', 2)
                       .arg(ratio, 0, 'f', 3)
                       .arg(run.commands > 0 ? run.cpuSeconds * 1e6 / run.commands : 0, 0, 'f', 0);
        out << "  " << devices << " device(s): " << run.runSeconds << " s\n";
        out.flush();
    }
    out << '\n';
    table.print(out);
    out << '\n' << summary.join(QLatin1Char('\n')) << '\n';
    return status;
}
