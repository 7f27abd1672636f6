#include "gui/tarnwick.h"
#include "gui/window1.h"
#include "autopilot.h"
#include "demooptions.h"
#include "demooutcome.h"
#include "demooutput.h"
#include "demoplatform.h"
#include "demoreporter.h"
#include "engine/firmware/producttable.h"
#include "platform/interruptwatcher.h"
#include "platform/portlist.h"
#include "useractions.h"

#include <QGuiApplication>

#include <memory>
#include <optional>

#ifdef TARNWICK_DEMO_SIMULATOR
#include "devsim/simulateddevice.h"
#endif
#ifndef Q_OS_WIN
#endif

namespace {

bool noDisplay() {
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

DemoOutcome outcomeOf(const std::optional<DemoOutcome>& verdict, const DemoPlatform& platform,
                      const DemoReporter& reporter) {
    if (verdict)
        return *verdict;
    if (platform.quitAfterWatchdog())
        return DemoOutcome::WatchdogQuit;
    if (platform.hasQuit() && reporter.finishUpReached() && reporter.finishedPressed())
        return DemoOutcome::Finished;
    return DemoOutcome::Other;
}

Autopilot::Route routeOf(const DemoOptions& options) {
    if (options.manual)
        return Autopilot::Route::Manual;
    if (options.recovery)
        return Autopilot::Route::Recovery;
    return Autopilot::Route::Wizard;
}

// The product as the manual flash panel lists it; empty when the panel does not list it.
QString manualPanelName(SimProduct product) {
    const Product& row = simproduct::tableRow(product);
    return row.manualPanelPosition > 0 ? row.name : QString();
}

// The name the port list shows for --port: the system's own entry when it lists
// the port (by name or by path), else the name as given, added to the list.
QString bindPort(DemoPlatform& platform, const QString& requested) {
    auto& ports = platform.ports();
    for (int i = 0; i < ports.count(); ++i) {
        const auto port = ports.at(i);
        if (port.name.compare(requested, Qt::CaseInsensitive) == 0 || port.systemLocation == requested)
            return port.name;
    }
    platform.systemPorts().addExtraPort(PortInfo{requested, QStringLiteral("serial"), requested});
    return requested;
}

} // namespace

int main(int argc, char** argv) {
    // Without a display the window is drawn offscreen, and only the autopilot can press its buttons.
    if (noDisplay() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    Tarnwick app(argc, argv);
    const QString platformName = QGuiApplication::platformName();
    const bool headless = noDisplay() || platformName == QStringLiteral("offscreen") ||
                          platformName == QStringLiteral("minimal");

    QString error;
    const auto options = readDemoOptions(app, headless, &error);
    if (!options) {
        demooutput::printError(error);
        return exitStatus(DemoOutcome::Other);
    }

    InterruptWatcher interrupts;
    if (!interrupts.install()) {
        demooutput::printError(QStringLiteral("cannot install the signal handlers"));
        return exitStatus(DemoOutcome::Other);
    }

    DemoPlatform platform(options->autopilot, options->firmware);
    QString devicePort;
    DemoReporter::ByteCounter linkBytes;
#ifdef TARNWICK_DEMO_SIMULATOR
    std::unique_ptr<SimulatedDevice> device;
    if (options->port.isEmpty()) {
        device = std::make_unique<SimulatedDevice>(options->device);
        // Recovery and the manual flash panel are for a device that waits in its
        // bootloader, as an interrupted update leaves it.
        if (options->flashIn.isEmpty() && (options->recovery || options->manual))
            device->setFlash(SimulatedDevice::bootloaderOnlyFlash(options->device.product));
        if (!options->flashIn.isEmpty() && !device->loadFlash(options->flashIn, &error)) {
            demooutput::printError(QStringLiteral("--flash-in ") + error);
            return exitStatus(DemoOutcome::Other);
        }
        if (!device->open(&error)) {
            demooutput::printError(QStringLiteral("simulated device: ") + error);
            return exitStatus(DemoOutcome::Other);
        }
        platform.addSimulatedPort(device->portName());
        devicePort = device->portName();
        linkBytes = [&device] { return device->bytesReceived() + device->bytesSent(); };
    }
#endif
    if (!options->port.isEmpty())
        devicePort = bindPort(platform, options->port);

    Window1 window(platform);
    if (options->expanded)
        window.setContentWidth(Window1::ExpandedWidth);
    window.show();

    DemoReporter reporter(window, linkBytes);
    reporter.printBuildTexts();
    std::optional<DemoOutcome> verdict;
    const auto end = [&verdict](DemoOutcome outcome) {
        if (!verdict)
            verdict = outcome;
        QCoreApplication::exit(exitStatus(outcome));
    };
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, &app, [&end](int signalNumber) {
        demooutput::printError(QStringLiteral("interrupted by signal %1").arg(signalNumber));
        end(DemoOutcome::Other);
    });

    std::optional<Autopilot> autopilot;
    if (options->autopilot) {
        Autopilot::Plan plan;
        plan.route = routeOf(*options);
        plan.portPath = devicePort;
        plan.productName = manualPanelName(options->device.product);
        plan.timeLimitSeconds = options->timeLimitSeconds;
        autopilot.emplace(window, platform, plan);
        QObject::connect(&*autopilot, &Autopilot::gaveUp, &app, end);
        autopilot->start();
    }
    std::optional<UserActions> actions;
    if (!options->actions.isEmpty()) {
#ifdef TARNWICK_DEMO_SIMULATOR
        actions.emplace(window, device.get(), platform, options->actions);
#else
        actions.emplace(window, nullptr, platform, options->actions);
#endif
        actions->start();
    }

    app.exec();

    reporter.printDevice();
    const DemoOutcome outcome = outcomeOf(verdict, platform, reporter);
    if (options->device.pace)
        reporter.printPace();
    int status = exitStatus(outcome);
#ifdef TARNWICK_DEMO_SIMULATOR
    if (device && !options->flashOut.isEmpty() && !device->dumpFlash(options->flashOut, &error)) {
        demooutput::printError(QStringLiteral("--flash-out ") + error);
        // A run that finished but left no dump has not given its caller what it asked for.
        if (outcome == DemoOutcome::Finished)
            status = exitStatus(DemoOutcome::Other);
    }
#endif
    return status;
}
