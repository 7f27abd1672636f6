#include "updaterun.h"

#include "gui/frmagree.h"
#include "gui/window1.h"
#include "benchplatform.h"
#include "devicerunner.h"
#include "engine/firmware/hexfileloader.h"
#include "engine/firmware/producttable.h"
#include "engine/session/updatesession.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include <sys/resource.h>

namespace {

double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop until the window draws `page`, the application asks to
// quit, or the time limit passes; returns whether the page was reached.
bool runUntilPage(Window1& window, BenchPlatform& platform, std::int64_t page, int limitMs,
                  QElapsedTimer* clock = nullptr, qint64* reachedNs = nullptr) {
    if (window.WIZARD_PAGE == page)
        return true;
    QEventLoop loop;
    platform.onQuit = [&loop] { loop.quit(); };
    bool reached = false;
    QObject::connect(&window, &Window1::pageShown, &loop, [&](std::int64_t shown) {
        if (shown != page)
            return;
        if (clock != nullptr && reachedNs != nullptr)
            *reachedNs = clock->nsecsElapsed();
        reached = true;
        loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(limitMs);
    loop.exec();
    platform.onQuit = nullptr;
    return reached;
}

} // namespace

UpdateRun::Result UpdateRun::run(const Options& options) {
    Result result;
    const auto fail = [&result](const QString& why) {
        result.error = why;
        return result;
    };

    SimOptions simOptions;
    simOptions.product = options.product;
    simOptions.pace = options.paced;
    simOptions.adapterLatencyMs = options.adapterLatencyMs;
    DeviceRunner device(simOptions, options.deviceThread);
    QString error;
    if (!device.open(&error))
        return fail(QStringLiteral("simulated device: ") + error);

    BenchPlatform platform;
    platform.portList.add(device.portName(), QStringLiteral("devsim"));
    if (options.sessionOnly)
        return runSession(options, device, platform);
    Window1 window(platform);
    if (options.expanded)
        window.lblTitle_MouseDown(0, 0);
    window.show();

    window.cmdContinue_Action();
    window.agreementWindow()->PushButton1_Action();
    if (!runUntilPage(window, platform, 2, 15000))
        return fail(QStringLiteral("discovery did not find the device"));
    platform.fileChoices << options.firmware;
    window.cmdBrowse->click();
    if (window.WIZARD_PAGE != 3)
        return fail(QStringLiteral("the firmware file was refused: ") +
                    platform.messages.join(QLatin1Char(' ')));

    const qint64 bytesBefore = device.bytesMoved();
    const double windowCpuBefore = threadCpuSeconds();
    const double deviceCpuBefore = options.deviceThread ? device.cpuSeconds() : 0.0;
    QElapsedTimer clock;
    platform.serial->startMeasuring(options.paced);
    clock.start();
    window.cmdProgram->click();
    // The longest update needs 21 s of wire time; the watchdog ends a run that stalls.
    qint64 finishedNs = 0;
    if (!runUntilPage(window, platform, 4, 180000, &clock, &finishedNs))
        return fail(platform.quitCount > 0
                        ? QStringLiteral("the application quit: ") + platform.messages.join(QLatin1Char(' '))
                        : QStringLiteral("the run did not reach Finish Up"));
    const qint64 bytesInRun = device.bytesMoved() - bytesBefore;
    result.windowCpuSeconds = threadCpuSeconds() - windowCpuBefore;
    if (options.deviceThread)
        result.deviceCpuSeconds = device.cpuSeconds() - deviceCpuBefore;
    if (device.applicationVersion() != QByteArrayLiteral("124"))
        return fail(QStringLiteral("the device does not run the new firmware"));

    fillFigures(result, options, device, platform, finishedNs, bytesInRun);
    window.close();
    return result;
}

UpdateRun::Result UpdateRun::runSession(const Options& options, DeviceRunner& device,
                                        BenchPlatform& platform) {
    Result result;
    const auto loaded = HexFileLoader::load(options.firmware);
    const Product* product = loaded.ok && loaded.lines.size() >= 2
                                 ? ProductTable::find(loaded.lines.at(loaded.lines.size() - 2).mid(1))
                                 : nullptr;
    if (!product) {
        result.error = QStringLiteral("the firmware file names no product");
        return result;
    }
    UpdateSession session(platform);
    session.setImage(loaded.lines, *product);
    QEventLoop loop;
    qint64 finishedNs = 0;
    QElapsedTimer clock;
    QObject::connect(&session, &UpdateSession::finished, &loop, [&] {
        finishedNs = clock.nsecsElapsed();
        loop.quit();
    });
    QObject::connect(&session, &UpdateSession::failed, &loop, [&](const SessionFailure& failure) {
        result.error = failure.describe();
        loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);

    const qint64 bytesBefore = device.bytesMoved();
    const double cpuBefore = threadCpuSeconds();
    const double deviceCpuBefore = options.deviceThread ? device.cpuSeconds() : 0.0;
    platform.serial->startMeasuring(options.paced);
    clock.start();
    if (!session.start(platform.portList.ports.first(), UpdateSession::Entry::RestartDevice,
                       QStringLiteral("v1.0.4"))) {
        result.error = QStringLiteral("the port did not open: ") + session.openError();
        return result;
    }
    limit.start(180000);
    loop.exec();
    if (finishedNs == 0) {
        if (result.error.isEmpty())
            result.error = QStringLiteral("the session did not finish");
        return result;
    }
    const qint64 bytesInRun = device.bytesMoved() - bytesBefore;
    result.windowCpuSeconds = threadCpuSeconds() - cpuBefore;
    if (options.deviceThread)
        result.deviceCpuSeconds = device.cpuSeconds() - deviceCpuBefore;
    if (device.applicationVersion() != QByteArrayLiteral("124")) {
        result.error = QStringLiteral("the device does not run the new firmware");
        return result;
    }
    fillFigures(result, options, device, platform, finishedNs, bytesInRun);
    return result;
}

void UpdateRun::fillFigures(Result& result, const Options& options, DeviceRunner& device,
                            BenchPlatform& platform, qint64 finishedNs, qint64 bytesInRun) {
    const auto& figures = platform.serial->figures();
    result.ok = true;
    result.commands = device.commandCount();
    result.runSeconds = static_cast<double>(finishedNs) / 1e9;
    result.floorSeconds = wireSeconds(bytesInRun);
    result.exchangeSeconds = static_cast<double>(figures.lastReplyNs - figures.firstCommandNs) / 1e9;
    result.exchangeFloorSeconds = wireSeconds(figures.commandBytes + figures.replyBytes);
    if (options.adapterLatencyMs > 0) {
        const double period = options.adapterLatencyMs / 1000.0;
        for (const qint64 size : figures.commandSizes) {
            const double wire = wireSeconds(size + 1);
            result.adapterWaitSeconds += std::ceil(wire / period - 1e-9) * period - wire;
        }
    }
    result.events = figures.events;
    result.hostSeconds = static_cast<double>(figures.handlerNs) / 1e9;
    const auto stats = [](QList<qint64> values, double& median, double& mean) {
        if (values.isEmpty())
            return;
        double sum = 0;
        for (const auto v : values)
            sum += static_cast<double>(v);
        mean = sum / static_cast<double>(values.size()) / 1e3;
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        median = static_cast<double>(values.at(values.size() / 2)) / 1e3;
    };
    stats(figures.reactionNs, result.reactionMedianUs, result.reactionMeanUs);
    stats(figures.linkLatencyNs, result.latencyMedianUs, result.latencyMeanUs);
    double meanEventUs = 0;
    stats(figures.handlerTimesNs, result.medianEventUs, meanEventUs);
}
