#include "demooptions.h"

#include "devsim/startuptext.h"
#include "engine/firmware/producttable.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

bool fail(QString* error, const QString& text) {
    if (error != nullptr)
        *error = text;
    return false;
}

} // namespace

QString sampleFirmware(SimProduct product) {
    const QString file = simproduct::name(product) + QStringLiteral("-1.2.4.hex");
    const QStringList candidates{
        QStringLiteral(TARNWICK_SOURCE_DIR "/examples/") + file,
        QDir::current().filePath(QStringLiteral("examples/") + file),
        QDir::current().filePath(file),
    };
    for (const auto& path : candidates) {
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

std::optional<DemoOptions> readDemoOptions(const QCoreApplication& app, bool headless, QString* error) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Opens the Tarnwick main window with a simulated device attached as one more serial port, so that a "
        "whole firmware update can be watched without hardware. Without a display it runs offscreen on "
        "autopilot.\n\n"
        "On autopilot it prints, one line each: PAGE: <title> when the wizard reaches a page, MESSAGE: "
        "<text> "
        "for each message box, LOG: <line> for each activity-log line (bytes outside printable ASCII as "
        "\\xNN), "
        "DEVICE: <model> | <version label> as Finish Up shows them once the run reached it, and with "
        "--pace RUN: and FLOOR: at the end. Exit status: 0 finished, 2 the file was refused, 3 the "
        "application quit after the watchdog, 4 nothing ended the run within the time limit, 1 anything "
        "else."));
    parser.addHelpOption();
    const QCommandLineOption product(
        QStringLiteral("product"),
        QStringLiteral("The simulated device: %1 (default %2).")
            .arg(ProductTable::keyList(QStringLiteral(" or ")), ProductTable::rows().front().key),
        ProductTable::keyList(QStringLiteral("|")).replace(QStringLiteral(", "), QStringLiteral("|")),
        ProductTable::rows().front().key);
    const QCommandLineOption appVersion(
        QStringLiteral("app-version"),
        QStringLiteral(
            "Version of the device's running firmware, as its identify reply gives it (default 1.0.4)."),
        QStringLiteral("X.Y.Z"), QStringLiteral("1.0.4"));
    const QCommandLineOption newVersion(
        QStringLiteral("new-version"),
        QStringLiteral("Version the device announces after the update (default 1.2.4)."),
        QStringLiteral("X.Y.Z"), QStringLiteral("1.2.4"));
    const QCommandLineOption firmware(
        QStringLiteral("firmware"),
        QStringLiteral("The open-file dialog returns FILE instead of asking (default on autopilot: "
                       "examples/<product>-1.2.4.hex)."),
        QStringLiteral("FILE"));
    const QCommandLineOption autopilot(
        QStringLiteral("autopilot"),
        QStringLiteral("Press what a user would press, answer every message box with OK, and exit with the "
                       "run's outcome."));
    const QCommandLineOption expanded(
        QStringLiteral("expanded"), QStringLiteral("Start in the expanded view, with the developer panel."));
    const QCommandLineOption flashIn(
        QStringLiteral("flash-in"),
        QStringLiteral(
            "Binary file with the device's flash before the run (default: a device as shipped; with "
            "--recovery or --manual, one whose update was interrupted, waiting in its bootloader)."),
        QStringLiteral("FILE"));
    const QCommandLineOption flashOut(
        QStringLiteral("flash-out"),
        QStringLiteral("Binary file the device's whole flash is written to when the demo ends, whatever the "
                       "outcome."),
        QStringLiteral("FILE"));
    const QCommandLineOption pace(
        QStringLiteral("pace"),
        QStringLiteral(
            "Run the simulated link at 38400 bit/s; at the end print the run's time from Program to "
            "Finish Up (RUN:) and the wire time of the bytes it carried, 10 bits a byte (FLOOR:)."));
    const QCommandLineOption fault(
        QStringLiteral("fault"),
        QStringLiteral(
            "A misbehaviour of the simulated device (repeatable); N counts the bootloader's commands "
            "from 1: reply@N=N|V|P|U, corrupt@N, drop@N, delay@N=MS, split, garbage@N, double-version, "
            "silent, disconnect@N."),
        QStringLiteral("KIND[@N][=VALUE]"));
    const QCommandLineOption recovery(
        QStringLiteral("recovery"),
        QStringLiteral(
            "On autopilot, when the scan finds nothing, press Recovery, pick the simulated port and go "
            "on."));
    const QCommandLineOption manual(
        QStringLiteral("manual"),
        QStringLiteral(
            "On autopilot, widen the window, pick the simulated port and the product, press \"Manual "
            "Flash\" and go on (only for the products the panel lists: %1).")
            .arg(ProductTable::manualPanelNames().join(QStringLiteral(", "))));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Drive the window against a device on serial port NAME (COM5, /dev/ttyUSB0, a "
                       "tarnwick-devsim terminal) instead of the built-in simulated device; the port is "
                       "added to the port list when the system does not list it. The options that "
                       "describe the simulated device do not apply.%1")
            .arg(demoHasSimulator() ? QString()
                                    : QStringLiteral(" This build has no simulated device: --port is "
                                                     "required.")),
        QStringLiteral("NAME"));
    const QCommandLineOption timeLimit(
        QStringLiteral("time-limit"),
        QStringLiteral("On autopilot, give up with status 4 when the run has not ended after SECONDS "
                       "(default 120)."),
        QStringLiteral("SECONDS"), QStringLiteral("120"));
    const QCommandLineOption adapterLatency(
        QStringLiteral("adapter-latency"),
        QStringLiteral("Put an FTDI-type USB-serial adapter with this latency timer (1 to 255) between the "
                       "simulated device and the window: the device's bytes arrive in packets, at 38400 "
                       "bit/s (default 0: no adapter)."),
        QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption startupText(
        QStringLiteral("startup-text"),
        QStringLiteral("The start-up text the device prints after the update, with \\r, \\n, \\\\ and "
                       "\\xNN escapes; it must end with the new version's label."),
        QStringLiteral("TEXT"));
    const QCommandLineOption act(
        QStringLiteral("act"),
        QStringLiteral(
            "On autopilot, do what a user would do at a moment of the run (repeatable, done in the order "
            "given, each once its moment has come). MOMENT: page=N (the wizard first reaches page N, 0 to "
            "4), "
            "scan (a device scan has just started), command=N (the reply to the bootloader's command N has "
            "just been handled). ACTION: a control's name (cmdBack, cmdContinue, cmdBrowse, cmdProgram, "
            "cmdRecovery, PB1, cmdAuto, pbHello, cmdClose) for a mouse click at its centre, made only where "
            "a user could click it; close-progress, the progress window's close button; "
            "key=Tab|Backtab|Space|Return|Escape, a key press to whatever has the focus; file=PATH, what the "
            "open-file dialog returns from then on; plug=PATH, a serial port at PATH appears first in the "
            "system's port list from then on; unplug=NAME, that port leaves the list. Each prints ACT: "
            "<action> done or ACT: <action> skipped "
            "(<why>)."),
        QStringLiteral("MOMENT:ACTION"));
    parser.addOptions({product, appVersion, newVersion, firmware, autopilot, expanded, flashIn, flashOut,
                       pace, fault, recovery, manual, port, timeLimit, act});
    parser.addOptions({adapterLatency, startupText});
    parser.process(app);

    DemoOptions options;
    if (!parser.positionalArguments().isEmpty()) {
        fail(error, QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().constFirst()));
        return std::nullopt;
    }
    const auto productId = simproduct::parse(parser.value(product));
    if (!productId) {
        fail(error, QStringLiteral("unknown product \"%1\"").arg(parser.value(product)));
        return std::nullopt;
    }
    options.device.product = *productId;
    const auto digits = simproduct::versionDigits(parser.value(appVersion));
    if (!digits) {
        fail(error, QStringLiteral("--app-version must look like 1.0.4"));
        return std::nullopt;
    }
    options.device.appVersion = *digits;
    if (!simproduct::versionDigits(parser.value(newVersion))) {
        fail(error, QStringLiteral("--new-version must look like 1.2.4"));
        return std::nullopt;
    }
    options.device.newVersion = parser.value(newVersion);
    options.device.pace = parser.isSet(pace);
    for (const auto& text : parser.values(fault)) {
        QString why;
        const auto parsed = parseFault(text, &why);
        if (!parsed) {
            fail(error, QStringLiteral("--fault %1: %2").arg(text, why));
            return std::nullopt;
        }
        options.device.faults.append(*parsed);
    }

    options.port = parser.value(port).trimmed();
    if (parser.isSet(port) && options.port.isEmpty()) {
        fail(error, QStringLiteral("--port needs the name of a serial port"));
        return std::nullopt;
    }
    if (!options.port.isEmpty()) {
        for (const auto* simulatorOnly :
             {&appVersion, &newVersion, &pace, &fault, &flashIn, &flashOut, &adapterLatency, &startupText}) {
            if (parser.isSet(*simulatorOnly)) {
                fail(error,
                     QStringLiteral("--%1 describes the simulated device; it does not apply with --port")
                         .arg(simulatorOnly->names().constFirst()));
                return std::nullopt;
            }
        }
    } else if (!demoHasSimulator()) {
        fail(error, QStringLiteral("this build has no simulated device; give --port NAME"));
        return std::nullopt;
    }

    bool latencyOk = false;
    options.device.adapterLatencyMs = parser.value(adapterLatency).toInt(&latencyOk);
    if (!latencyOk || options.device.adapterLatencyMs < 0 || options.device.adapterLatencyMs > 255) {
        fail(error, QStringLiteral("--adapter-latency must be 0 (no adapter) or 1 to 255 milliseconds"));
        return std::nullopt;
    }
    if (parser.isSet(startupText)) {
        QString why;
        const auto text = startuptext::parse(parser.value(startupText), options.device.newVersion, &why);
        if (!text) {
            fail(error, QStringLiteral("--startup-text: ") + why);
            return std::nullopt;
        }
        options.device.startupText = *text;
    }

    options.autopilot = headless || parser.isSet(autopilot);
    options.expanded = parser.isSet(expanded);
    options.flashIn = parser.value(flashIn);
    options.flashOut = parser.value(flashOut);
    options.recovery = parser.isSet(recovery);
    options.manual = parser.isSet(manual);
    if (options.recovery && options.manual) {
        fail(error,
             QStringLiteral("--recovery and --manual are two different ways through the wizard; give one"));
        return std::nullopt;
    }
    const Product& played = simproduct::tableRow(options.device.product);
    if (options.manual && played.manualPanelPosition == 0) {
        fail(error,
             QStringLiteral("--manual cannot program the %1: the manual flash panel's product list has "
                            "only %2")
                 .arg(played.name, ProductTable::manualPanelNames().join(QStringLiteral(", "))));
        return std::nullopt;
    }
    for (const auto& text : parser.values(act)) {
        QString why;
        const auto parsed = UserAction::parse(text, &why);
        if (!parsed) {
            fail(error, QStringLiteral("--act %1: %2").arg(text, why));
            return std::nullopt;
        }
        options.actions.append(*parsed);
    }
    if (!options.actions.isEmpty() && !options.autopilot) {
        fail(error, QStringLiteral("--act is for the autopilot; give --autopilot"));
        return std::nullopt;
    }
    bool ok = false;
    options.timeLimitSeconds = parser.value(timeLimit).toInt(&ok);
    if (!ok || options.timeLimitSeconds <= 0 || options.timeLimitSeconds > 24 * 3600) {
        fail(error, QStringLiteral("--time-limit must be a whole number of seconds from 1 to 86400"));
        return std::nullopt;
    }

    // A --firmware file that cannot be read is the window's to refuse, as it
    // refuses any file the dialog gives it.
    options.firmware = parser.value(firmware);
    if (options.firmware.isEmpty() && options.autopilot) {
        options.firmware = sampleFirmware(options.device.product);
        if (options.firmware.isEmpty()) {
            fail(error,
                 QStringLiteral("no sample firmware examples/%1-1.2.4.hex here or in %2; give --firmware")
                     .arg(simproduct::name(options.device.product), QStringLiteral(TARNWICK_SOURCE_DIR)));
            return std::nullopt;
        }
    }
    if (!options.firmware.isEmpty())
        options.firmware = QFileInfo(options.firmware).absoluteFilePath();
    return options;
}
