#include "devsim/simulateddevice.h"
#include "devsim/startuptext.h"
#include "engine/firmware/producttable.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop picks the byte up and quits.
extern "C" void onTerminationSignal(int signal) {
    const char byte = static_cast<char>(signal);
    const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    static_cast<void>(ignored);
}

bool installSignalHandlers() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

int fail(const QString& message) {
    QTextStream(stderr) << "tarnwick-devsim: " << message << Qt::endl;
    return 2;
}

std::optional<int> milliseconds(const QCommandLineParser& parser, const QCommandLineOption& option,
                                int fallback) {
    if (!parser.isSet(option))
        return fallback;
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick-devsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays a Halvorn device (its application firmware and its PIC18 serial bootloader) on a "
        "pseudo-terminal. The terminal's path is printed on the first line of the output; open it as the "
        "serial port. Runs until interrupted (SIGINT or SIGTERM)."));
    parser.addHelpOption();
    const QCommandLineOption product(
        QStringLiteral("product"),
        QStringLiteral("The device to play: %1 (default %2).")
            .arg(ProductTable::keyList(QStringLiteral(" or ")), ProductTable::rows().front().key),
        ProductTable::keyList(QStringLiteral("|")).replace(QStringLiteral(", "), QStringLiteral("|")),
        ProductTable::rows().front().key);
    const QCommandLineOption appVersion(
        QStringLiteral("app-version"),
        QStringLiteral("Version of the running application firmware; the identify "
                       "reply carries its three characters (default 1.0.4)."),
        QStringLiteral("X.Y.Z"), QStringLiteral("1.0.4"));
    const QCommandLineOption newVersion(
        QStringLiteral("new-version"),
        QStringLiteral("Version of the firmware an update installs; its start-up "
                       "text ends with vX.Y.Z (default 1.2.4)."),
        QStringLiteral("X.Y.Z"), QStringLiteral("1.2.4"));
    const QCommandLineOption flashIn(
        QStringLiteral("flash-in"),
        QStringLiteral("Binary file with the initial flash (default: a shipped device "
                       "with a bootloader and a small application)."),
        QStringLiteral("FILE"));
    const QCommandLineOption flashOut(QStringLiteral("flash-out"),
                                      QStringLiteral("Binary file the whole flash is written to on exit."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption pace(
        QStringLiteral("pace"),
        QStringLiteral("Give every message its wire time at 38400 bit/s and deliver it as "
                       "one chunk."));
    const QCommandLineOption fault(
        QStringLiteral("fault"),
        QStringLiteral(
            "Misbehave on request (repeatable); N counts the bootloader's commands from 1: "
            "reply@N=N|V|P|U, corrupt@N, drop@N, delay@N=MS, split, garbage@N, double-version, silent, "
            "disconnect@N, no-announce. Without @N a fault hits every command; split=MS and "
            "double-version=MS set the "
            "gap between the pieces (default 10), garbage@N=HEX the noise bytes."),
        QStringLiteral("KIND[@N][=VALUE]"));
    const QCommandLineOption bootVersion(QStringLiteral("bootloader-version"),
                                         QStringLiteral("Version the bootloader reports (default 2.5)."),
                                         QStringLiteral("MAJOR.MINOR"), QStringLiteral("2.5"));
    const QCommandLineOption eraseMs(QStringLiteral("erase-ms"),
                                     QStringLiteral("Time the flash takes to erase a page (default 0)."),
                                     QStringLiteral("MS"));
    const QCommandLineOption writeMs(QStringLiteral("write-ms"),
                                     QStringLiteral("Time the flash takes to write a row (default 0)."),
                                     QStringLiteral("MS"));
    const QCommandLineOption restartDelay(
        QStringLiteral("restart-delay"),
        QStringLiteral("Time from \"R\", or from the reset after an update, until "
                       "the next program runs (default 50)."),
        QStringLiteral("MS"));
    const QCommandLineOption idleGap(
        QStringLiteral("idle-gap"),
        QStringLiteral("An incomplete command is discarded after this quiet time "
                       "(default 100)."),
        QStringLiteral("MS"));
    const QCommandLineOption adapterLatency(
        QStringLiteral("adapter-latency"),
        QStringLiteral("Put an FTDI-type USB-serial adapter between device and host, with this latency "
                       "timer (1 to 255): the device's bytes cross the line at 38400 bit/s and reach the "
                       "terminal in packets, when the timer expires or 62 bytes wait (default 0: no "
                       "adapter, every message whole)."),
        QStringLiteral("MS"));
    const QCommandLineOption startupText(
        QStringLiteral("startup-text"),
        QStringLiteral("The start-up text of the installed firmware, with \\r, \\n, \\\\ and \\xNN "
                       "escapes; it must end with the new version's label (default: a few lines ending "
                       "with it)."),
        QStringLiteral("TEXT"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Report modes and commands on the error output."));
    parser.addOptions({product, appVersion, newVersion, flashIn, flashOut, pace, fault, bootVersion, eraseMs,
                       writeMs, restartDelay, idleGap, adapterLatency, startupText, verbose});
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    SimOptions options;
    const auto productId = simproduct::parse(parser.value(product));
    if (!productId)
        return fail(QStringLiteral("unknown product \"%1\"").arg(parser.value(product)));
    options.product = *productId;
    const auto digits = simproduct::versionDigits(parser.value(appVersion));
    if (!digits)
        return fail(QStringLiteral("--app-version must look like 1.0.4"));
    options.appVersion = *digits;
    if (!simproduct::versionDigits(parser.value(newVersion)))
        return fail(QStringLiteral("--new-version must look like 1.2.4"));
    options.newVersion = parser.value(newVersion);
    options.pace = parser.isSet(pace);
    for (const auto& faultText : parser.values(fault)) {
        QString error;
        const auto parsed = parseFault(faultText, &error);
        if (!parsed)
            return fail(QStringLiteral("--fault %1: %2").arg(faultText, error));
        options.faults.append(*parsed);
    }
    const QStringList boot = parser.value(bootVersion).split(QLatin1Char('.'));
    bool majorOk = false;
    bool minorOk = false;
    if (boot.size() == 2) {
        options.bootMajor = boot.at(0).toInt(&majorOk);
        options.bootMinor = boot.at(1).toInt(&minorOk);
    }
    if (!majorOk || !minorOk)
        return fail(QStringLiteral("--bootloader-version must look like 2.5"));
    const auto erase = milliseconds(parser, eraseMs, options.eraseMs);
    const auto write = milliseconds(parser, writeMs, options.writeMs);
    const auto restart = milliseconds(parser, restartDelay, options.restartDelayMs);
    const auto idle = milliseconds(parser, idleGap, options.idleGapMs);
    if (!erase || !write || !restart || !idle)
        return fail(QStringLiteral("times must be whole milliseconds, 0 or more"));
    options.eraseMs = *erase;
    options.writeMs = *write;
    options.restartDelayMs = *restart;
    options.idleGapMs = *idle;
    const auto latency = milliseconds(parser, adapterLatency, 0);
    if (!latency || *latency > 255)
        return fail(QStringLiteral("--adapter-latency must be 0 (no adapter) or 1 to 255 milliseconds"));
    options.adapterLatencyMs = *latency;
    if (parser.isSet(startupText)) {
        QString why;
        const auto text = startuptext::parse(parser.value(startupText), options.newVersion, &why);
        if (!text)
            return fail(QStringLiteral("--startup-text: ") + why);
        options.startupText = *text;
    }

    SimulatedDevice device(options);
    QString error;
    if (parser.isSet(flashIn) && !device.loadFlash(parser.value(flashIn), &error))
        return fail(error);
    if (!installSignalHandlers())
        return fail(QStringLiteral("cannot install the signal handlers"));
    if (!device.open(&error))
        return fail(error);

    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });

    if (parser.isSet(verbose)) {
        QObject::connect(&device, &SimulatedDevice::modeChanged, &app, [](SimulatedDevice::Mode mode) {
            QTextStream(stderr) << (mode == SimulatedDevice::Mode::Application ? "application" : "bootloader")
                                << " running" << Qt::endl;
        });
        QObject::connect(
            &device, &SimulatedDevice::commandHandled, &app, [&device](int n, const QByteArray& reply) {
                QTextStream(stderr) << "command " << n << ' ' << device.commands().value(n - 1).toHex(' ')
                                    << " -> " << QString::fromLatin1(reply) << Qt::endl;
            });
        QObject::connect(&device, &SimulatedDevice::pollAnswered, &app,
                         [](int n) { QTextStream(stderr) << "poll " << n << " answered" << Qt::endl; });
        QObject::connect(&device, &SimulatedDevice::started, &app,
                         [] { QTextStream(stderr) << "application started" << Qt::endl; });
    }
    QObject::connect(&device, &SimulatedDevice::disconnected, &app,
                     [] { QTextStream(stderr) << "terminal closed" << Qt::endl; });

    // Whoever started us reads the path from a pipe, so it must not wait in a buffer.
    std::fprintf(stdout, "%s\n", device.portName().toLocal8Bit().constData());
    std::fflush(stdout);

    const int status = app.exec();
    if (parser.isSet(flashOut) && !device.dumpFlash(parser.value(flashOut), &error))
        return fail(error);
    return status;
}
