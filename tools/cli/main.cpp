#include "clioptions.h"
#include "engine/session/exitstatus.h"
#include "jsonreporter.h"
#include "livereporter.h"
#include "plainreporter.h"
#include "platform/console.h"
#include "platform/interruptwatcher.h"
#include "platform/portnames.h"
#include "reportcommand.h"
#include "scanreporter.h"
#include "stationcommand.h"
#include "updatecommand.h"

#include "platform/systemportlist.h"

#include <QCoreApplication>

#include <csignal>

#include <memory>

namespace {

int listPorts() {
    SystemPortList list;
    PortNames::addExtraPorts(list);
    QString text;
    const auto ports = list.all();
    for (const auto& port : ports)
        text += port.name + QLatin1Char('\t') + port.driverName + QLatin1Char('\n');
    console::out(text);
    return 0;
}

std::unique_ptr<Reporter> reporterFor(const CliOptions& options) {
    if (options.command == CliOptions::Command::Scan)
        return std::make_unique<ScanReporter>(options.json);
    if (options.json)
        return std::make_unique<JsonReporter>();
    if (console::outIsTerminal())
        return std::make_unique<LiveReporter>();
    return std::make_unique<PlainReporter>();
}

} // namespace

int main(int argc, char* argv[]) {
#ifdef SIGPIPE
    // A reader that goes away (`| head`) must not kill the tool halfway through
    // writing a device's flash: the devices are finished, the lines are lost.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARNWICK_VERSION));

    const auto options = CliOptions::parse(QCoreApplication::arguments().mid(1));
    if (!options.error.isEmpty()) {
        console::err(QStringLiteral("tarnwick-cli: ") + options.error + QLatin1Char('\n') +
                     CliOptions::usageLines() + QStringLiteral("Try 'tarnwick-cli --help'.\n"));
        return code(ExitStatus::Usage);
    }
    switch (options.command) {
    case CliOptions::Command::Help:
        console::out(CliOptions::usage());
        return 0;
    case CliOptions::Command::Version:
        console::out(QStringLiteral("tarnwick-cli " TARNWICK_VERSION "\n"));
        return 0;
    case CliOptions::Command::Ports:
        return listPorts();
    case CliOptions::Command::None:
        return code(ExitStatus::Usage);
    case CliOptions::Command::Report:
        return runReport(options);
    case CliOptions::Command::Scan:
    case CliOptions::Command::Update:
    case CliOptions::Command::Station:
        break;
    }

    InterruptWatcher interrupts;
    if (!interrupts.install())
        console::err(QStringLiteral("tarnwick-cli: Ctrl+C will not stop the devices in order: the signal "
                                    "handlers could not be installed.\n"));
    if (options.command == CliOptions::Command::Station) {
        StationCommand station(options);
        QObject::connect(&interrupts, &InterruptWatcher::stopRequested, &station, &StationCommand::stop);
        QObject::connect(&station, &StationCommand::done, &app,
                         [](int status) { QCoreApplication::exit(status); });
        if (!station.prepare())
            return station.status();
        station.start();
        return QCoreApplication::exec();
    }

    const auto reporter = reporterFor(options);
    UpdateCommand command(options, reporter.get());
    QObject::connect(&interrupts, &InterruptWatcher::stopRequested, &command, &UpdateCommand::stop);
    QObject::connect(&command, &UpdateCommand::done, &app,
                     [](int status) { QCoreApplication::exit(status); });
    if (!command.prepare())
        return command.status();
    command.start();
    return QCoreApplication::exec();
}
