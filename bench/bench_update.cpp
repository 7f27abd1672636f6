// A whole firmware update through the real main window against the simulated
// device, timed. With the link paced at 38400 bit/s: the run from Program to
// Finish Up against the wire time of the bytes it moved. Unpaced: the host's
// own time per command.
#include "markdowntable.h"
#include "processprobe.h"
#include "updaterun.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

using processprobe::loadAverage;

// Runs whole firmware updates of simulated devices through UpdateRun, once per case and
// repetition, and reports the median run of each case. main turns the options into a list of
// cases: paced runs per product and view, unpaced Handheld runs, the session alone, and paced
// Handheld runs through modelled adapters. Each case runs the requested number of times, with its
// progress on stderr, and fills one of three tables according to its kind. The tables and then one
// SUMMARY line per reported case go to stdout, and any failed run makes the exit code 1.
struct Case {
    SimProduct product = SimProduct::Handheld;
    bool expanded = false;
    bool paced = true;
    // Through a modelled USB-serial adapter with this latency timer; 0: none.
    int latencyMs = 0;
    // The update session alone, without the window.
    bool sessionOnly = false;
};

// What a paced run cannot avoid besides the wire time: the first poll goes out one poll
// period after Program, and the device restarts before it announces its new firmware.
constexpr double PollPeriodSeconds = 0.250;
constexpr double RestartSeconds = 0.050;

// Takes a ratio, so 0.0523 reads 5.23 %.
QString percent(double value) {
    return QString::number(value * 100.0, 'f', 2) + QStringLiteral(" %");
}

QString seconds(double value) {
    return QString::number(value, 'f', 3);
}

// A plus sign only for zero or more; negative values already carry their minus.
QString signedPercent(double value) {
    return (value >= 0 ? QStringLiteral("+") : QString()) + percent(value);
}

QString micros(double value) {
    return QString::number(value, 'f', 1);
}

QString viewName(bool expanded) {
    return expanded ? QStringLiteral("expanded") : QStringLiteral("normal");
}

// The run whose time is the median of the repetitions.
UpdateRun::Result median(std::vector<UpdateRun::Result> runs) {
    // Runs are ordered by time beyond their floor, not by raw time, and the middle index is taken,
    // so of four runs the third-fastest is reported. The vector is the function's own copy, and
    // the caller never passes an empty one.
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) {
        return a.runSeconds - a.floorSeconds < b.runSeconds - b.floorSeconds;
    });
    return runs.at(runs.size() / 2);
}

} // namespace

int main(int argc, char** argv) {
    // Offscreen unless the environment already names a platform, so setting QT_QPA_PLATFORM lets a
    // run be watched on screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times whole updates of the simulated devices."));
    parser.addHelpOption();
    const QCommandLineOption pacedOption(QStringLiteral("paced"),
                                         QStringLiteral("Only the runs at 38400 bit/s."));
    const QCommandLineOption unpacedOption(
        QStringLiteral("unpaced"), QStringLiteral("Only the runs without pacing (host time per command)."));
    const QCommandLineOption productOption(
        QStringLiteral("product"), QStringLiteral("Only this product: handheld, ruveviroder, pellix, motor."),
        QStringLiteral("name"));
    const QCommandLineOption viewOption(QStringLiteral("view"),
                                        QStringLiteral("Only this view: normal or expanded."),
                                        QStringLiteral("view"));
    const QCommandLineOption firmwareOption(
        QStringLiteral("firmware"), QStringLiteral("The HEX file (default: the product's largest image)."),
        QStringLiteral("file"));
    const QCommandLineOption repeatOption(
        QStringLiteral("repeat"), QStringLiteral("Runs per case; the median is reported (default 1)."),
        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption deviceThreadOption(
        QStringLiteral("device-thread"),
        QStringLiteral("Run the simulated device on a thread of its own instead of in the window's event "
                       "loop (where tarnwick-demo runs it)."));
    const QCommandLineOption adapterOption(
        QStringLiteral("adapter"),
        QStringLiteral("Only the paced Handheld runs through a USB-serial adapter with a 1 ms and a 16 ms "
                       "latency timer."));
    parser.addOptions({pacedOption, unpacedOption, productOption, viewOption, firmwareOption, repeatOption,
                       deviceThreadOption, adapterOption});
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    // Neither --paced nor --unpaced, or both, selects both kinds of run; one alone selects only
    // that kind.
    const bool wantPaced = parser.isSet(pacedOption) || !parser.isSet(unpacedOption);
    const bool wantUnpaced = parser.isSet(unpacedOption) || !parser.isSet(pacedOption);
    std::optional<SimProduct> onlyProduct;
    if (parser.isSet(productOption)) {
        // simproduct::parse gives no value for an unknown name, and that ends the program before
        // any run.
        onlyProduct = simproduct::parse(parser.value(productOption));
        if (!onlyProduct) {
            err << "bench_update: unknown product " << parser.value(productOption) << '\n';
            return 1;
        }
    }
    const QString onlyView = parser.value(viewOption);
    if (!onlyView.isEmpty() && onlyView != QStringLiteral("normal") &&
        onlyView != QStringLiteral("expanded")) {
        err << "bench_update: the view is normal or expanded\n";
        return 1;
    }
    bool repeatOk = false;
    // Anything that is not a whole number of at least 1, such as 0 or a word, is refused.
    const int repeat = parser.value(repeatOption).toInt(&repeatOk);
    if (!repeatOk || repeat < 1) {
        err << "bench_update: --repeat takes a positive number\n";
        return 1;
    }

    // The load average is read before any case runs, so the report shows what the runs started
    // under.
    const QString loadAtStart = loadAverage();

    // The Handheld in both views; the other products in the normal view.
    std::vector<Case> cases;
    // Paced cases come before unpaced ones, and the products in list order, which is also the
    // order of the rows and SUMMARY lines.
    for (const bool paced : {true, false}) {
        if ((paced && !wantPaced) || (!paced && !wantUnpaced))
            continue;
        for (const auto product :
             {SimProduct::Handheld, SimProduct::RuveViroder, SimProduct::Pellix, SimProduct::Motor}) {
            // With --product only that product runs; without it, every product runs paced but only
            // the Handheld runs unpaced.
            if (onlyProduct ? product != *onlyProduct : (!paced && product != SimProduct::Handheld))
                continue;
            for (const bool expanded : {false, true}) {
                // With --view only that view runs; without it, only the Handheld also gets the
                // expanded view. With no options, the paced cases are the Handheld normal and
                // expanded and then the other three products normal.
                if (!onlyView.isEmpty() ? viewName(expanded) != onlyView
                                        : (expanded && product != SimProduct::Handheld))
                    continue;
                // Brace initialisation leaves latencyMs at 0 and sessionOnly false for these
                // cases.
                cases.push_back({product, expanded, paced});
            }
        }
        // The engine's own reaction, for comparison with the window's.
        if (!paced && (!onlyProduct || *onlyProduct == SimProduct::Handheld) && onlyView.isEmpty())
            cases.push_back({SimProduct::Handheld, false, false, 0, true});
    }

    // The adapter runs: the largest Handheld image, the normal view.
    const bool onlyAdapter = parser.isSet(adapterOption);
    // --adapter drops every case built above, whatever else was asked for, and keeps only the
    // adapter runs.
    if (onlyAdapter)
        cases.clear();
    // Without --adapter, the adapter runs still join any paced selection that allows the Handheld
    // in its normal view.
    if (onlyAdapter || (wantPaced && (!onlyProduct || *onlyProduct == SimProduct::Handheld) &&
                        onlyView != QStringLiteral("expanded"))) {
        // A 1 ms and a 16 ms latency timer, both through the window, then the session alone at 1
        // ms when no view was named.
        for (const int latency : {1, 16})
            cases.push_back({SimProduct::Handheld, false, true, latency});
        if (onlyView.isEmpty())
            cases.push_back({SimProduct::Handheld, false, true, 1, true});
    }

    MarkdownTable adapterTable({QStringLiteral("Latency timer (ms), front end"), QStringLiteral("Commands"),
                                QStringLiteral("Run (s)"), QStringLiteral("Floor (s)"),
                                QStringLiteral("Floor + fixed waits (s)"), QStringLiteral("Overhead"),
                                QStringLiteral("Adapter's least wait (s)"),
                                QStringLiteral("Beyond the adapter's wait")});
    MarkdownTable pacedTable({QStringLiteral("Product, view"), QStringLiteral("Commands"),
                              QStringLiteral("Run (s)"), QStringLiteral("Floor (s)"),
                              QStringLiteral("Overhead"), QStringLiteral("Outside the exchange (s)"),
                              QStringLiteral("Exchange overhead"), QStringLiteral("Host reaction (µs)"),
                              QStringLiteral("Link latency (µs)")});
    MarkdownTable unpacedTable(
        {QStringLiteral("Product, view"), QStringLiteral("Commands"), QStringLiteral("Exchange (s)"),
         QStringLiteral("Per command (µs)"), QStringLiteral("Receive path per reply, mean/median (µs)"),
         QStringLiteral("Receive events"), QStringLiteral("Window CPU per command (µs)"),
         QStringLiteral("Host reaction per command, median/mean (µs)")});
    QStringList summary;
    int failures = 0;
    for (const auto& c : cases) {
        // The label names the view, or says session alone for the cases that run without the
        // window.
        const QString label = simproduct::name(c.product) + QStringLiteral(", ") +
                              (c.sessionOnly ? QStringLiteral("session alone")
                                             : viewName(c.expanded) + QStringLiteral(" view"));
        UpdateRun::Options options;
        options.product = c.product;
        options.expanded = c.expanded;
        options.paced = c.paced;
        options.adapterLatencyMs = c.latencyMs;
        options.sessionOnly = c.sessionOnly;
        // The device-thread choice applies to every case alike.
        options.deviceThread = parser.isSet(deviceThreadOption);
        // Without --firmware, each case uses the test image named after its product followed by
        // -max.hex.
        options.firmware = parser.isSet(firmwareOption)
                               ? parser.value(firmwareOption)
                               : QStringLiteral(TARNWICK_SOURCE_DIR "/tests/data/firmware/") +
                                     simproduct::name(c.product) + QStringLiteral("-max.hex");
        std::vector<UpdateRun::Result> runs;
        for (int i = 0; i < repeat; ++i) {
            // Progress and each run's figures go to stderr, so stdout holds only the report.
            err << (c.paced ? "paced " : "unpaced ") << label;
            if (c.latencyMs > 0)
                err << ", " << c.latencyMs << " ms adapter";
            err << " (" << (i + 1) << '/' << repeat << ")..." << Qt::endl;
            auto result = UpdateRun::run(options);
            // A failed run counts one failure and stops that case's repetitions; the runs that
            // succeeded before it are still reported.
            if (!result.ok) {
                err << "  failed: " << result.error << Qt::endl;
                ++failures;
                break;
            }
            err << "  run " << seconds(result.runSeconds) << " s, floor " << seconds(result.floorSeconds)
                << " s; exchange " << seconds(result.exchangeSeconds) << " s, floor "
                << seconds(result.exchangeFloorSeconds) << " s; host reaction median/mean "
                << micros(result.reactionMedianUs) << '/' << micros(result.reactionMeanUs)
                << " µs; link latency median/mean " << micros(result.latencyMedianUs) << '/'
                << micros(result.latencyMeanUs) << " µs; CPU window " << seconds(result.windowCpuSeconds)
                << " s, device " << seconds(result.deviceCpuSeconds) << " s" << Qt::endl;
            runs.push_back(result);
        }
        // A case whose first run failed gets no row and no SUMMARY line.
        if (runs.empty())
            continue;
        const auto r = median(runs);
        // Adapter cases are tested first, so although they are paced they go to the adapter table
        // and never to the paced one.
        if (c.latencyMs > 0) {
            // The reference adds the fixed waits to the wire-time floor: a 10.000 s floor gives
            // 10.300 s, and a 10.815 s run against it is 5.0 % overhead.
            const double reference = r.floorSeconds + PollPeriodSeconds + RestartSeconds;
            const double overhead = r.runSeconds / reference - 1.0;
            // The adapter's least wait as a share of the reference, for the summary only.
            const double adapterShare = r.adapterWaitSeconds / reference;
            // With 0.400 s of adapter wait, the example above becomes 10.815 / 10.700 − 1, about
            // 1.1 % beyond the adapter.
            const double beyond = r.runSeconds / (reference + r.adapterWaitSeconds) - 1.0;
            adapterTable.addRow(
                {QString::number(c.latencyMs) + QStringLiteral(", ") +
                     (c.sessionOnly ? QStringLiteral("session alone") : QStringLiteral("window")),
                 QString::number(r.commands), seconds(r.runSeconds), seconds(r.floorSeconds),
                 seconds(reference), percent(overhead), seconds(r.adapterWaitSeconds), percent(beyond)});
            // Only the 1 ms line carries a target; the 16 ms line is marked as having none.
            summary << QStringLiteral("SUMMARY\tPaced update through a USB-serial adapter, %1 ms latency "
                                      "timer, %2\t%3 s for %4 s of wire time and fixed waits: %5 (the "
                                      "adapter's timer alone %6, beyond it %7)\t%8")
                           .arg(c.latencyMs)
                           .arg(label, seconds(r.runSeconds), seconds(reference), signedPercent(overhead),
                                signedPercent(adapterShare), signedPercent(beyond),
                                c.latencyMs == 1
                                    ? QStringLiteral("within 6 %; beyond the adapter's wait 1.5 %")
                                    : QStringLiteral("- (a driver that ignores low latency)"));
        } else if (c.paced) {
            // The run is measured against the wire time of every byte alone, so the fixed waits
            // count as overhead here; the exchange ratio leaves them out by timing only the span
            // from the first erase to the last acknowledgement.
            const double overhead = r.runSeconds / r.floorSeconds - 1.0;
            const double exchange = r.exchangeSeconds / r.exchangeFloorSeconds - 1.0;
            pacedTable.addRow({label, QString::number(r.commands), seconds(r.runSeconds),
                               seconds(r.floorSeconds), percent(overhead),
                               seconds(r.runSeconds - r.exchangeSeconds), percent(exchange),
                               micros(r.reactionMeanUs), micros(r.latencyMeanUs)});
            summary << QStringLiteral(
                           "SUMMARY\tPaced update, %1\t%2 s for a %3 s floor: %4 (command exchange %5)"
                           "\twithin 2 % of the floor")
                           .arg(label, seconds(r.runSeconds), seconds(r.floorSeconds),
                                signedPercent(overhead), signedPercent(exchange));
        } else {
            // Mean exchange time per command: 2.0 s over 4000 commands is 500.0 µs.
            const double perCommandUs = r.exchangeSeconds / r.commands * 1e6;
            // Host time per receive event, with the count taken as at least 1, so a run with no
            // events reports the host time itself instead of dividing by zero.
            const double receiveUs =
                r.hostSeconds / static_cast<double>(std::max<std::int64_t>(1, r.events)) * 1e6;
            unpacedTable.addRow({label, QString::number(r.commands), seconds(r.exchangeSeconds),
                                 micros(perCommandUs),
                                 micros(receiveUs) + QLatin1Char('/') + micros(r.medianEventUs),
                                 QString::number(r.events), micros(r.windowCpuSeconds / r.commands * 1e6),
                                 micros(r.reactionMedianUs) + QLatin1Char('/') + micros(r.reactionMeanUs)});
            summary << QStringLiteral(
                           "SUMMARY\tHost time per command, %1, unpaced\t%2 µs a command; the receive "
                           "path %3 µs a reply; reply in to next command out %4 µs (median)\t-")
                           .arg(label, micros(perCommandUs), micros(receiveUs), micros(r.reactionMedianUs));
        }
    }

    out << "\nLoad average when the runs started: " << loadAtStart << "\n";
    // A table is printed with its explanation only when some case put a row in it.
    if (!pacedTable.isEmpty()) {
        out << "\nPaced link, 38400 bit/s: Program to Finish Up against the wire time of every byte the "
               "device\n"
               "received and sent. Outside the exchange: before the first erase (the first poll goes out\n"
               "250 ms after Program) and after the last acknowledgement (the device restarts, 50 ms, and\n"
               "announces its firmware). Exchange: first erase sent to last acknowledgement received, "
               "against\n"
               "the wire time of those commands and replies. Per command, means: the window's reaction "
               "(reply\n"
               "received to next command handed to the port) and the link's latency beyond the wire "
               "time.\n\n";
        pacedTable.print(out);
    }
    if (!adapterTable.isEmpty()) {
        out << "\nPaced link through a modelled FTDI-type USB-serial adapter (replies reach the window in\n"
               "packets when its latency timer expires or 62 bytes wait), largest Handheld image, normal\n"
               "view: Program to Finish Up against the wire time plus the protocol's fixed waits (one\n"
               "poll period, 250 ms, and the device's restart, 50 ms). The adapter's least wait: each\n"
               "exchange rounded up to whole timer periods, what the timer adds even to a host and link\n"
               "without delay of their own; beyond it: the run against floor, fixed waits and that wait.\n\n";
        adapterTable.print(out);
    }
    if (!unpacedTable.isEmpty()) {
        out << "\nUnpaced link: the command exchange per command (window, pseudo-terminal hops and the "
               "device\n"
               "on its own thread), and the window's own receive path for each reply\n\n";
        unpacedTable.print(out);
    }
    out << '\n';
    // The SUMMARY lines come last, in the order their cases ran.
    for (const auto& line : summary)
        out << line << '\n';
    out.flush();
    // Exit code 1 when any case had a failed run, even if its other repetitions succeeded.
    return failures == 0 ? 0 : 1;
}
