// tarnwick-station, the window, on a bench of paced simulated devices: the real
// program (offscreen) watching a folder of port links (TARNWICK_EXTRA_PORTS),
// every device plugged at the same moment, the time from the plug to the last
// record line for 16 devices against one alone, and the window's CPU while the
// 16 are written, while their verdicts are held, and with the bench empty.
// Every device's flash is checked byte for byte.
#include "devsim/simulateddevice.h"
#include "engine/station/stationprofile.h"
#include "gui/station/adminpin.h"
#include "markdowntable.h"
#include "processprobe.h"
#include "updatecheck.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

using processprobe::cpuSeconds;
using processprobe::loadAverage;

// Times the station program, run offscreen as a child process, as it updates paced simulated
// Handhelds whose terminals appear as links in a watched folder. runBench builds a temporary
// folder with a profile, an admin PIN and the port folder, opens the devices and starts the
// station. It then plugs every device by linking it in and waits for one record line per device.
// After that it checks each flash against its expected image and samples the station's CPU while
// the verdicts are held and again once the devices are unplugged. main runs it for one device and
// then for the requested count, and prints a table and a SUMMARY line comparing the two.
QElapsedTimer g_clock;

// Seconds since main started g_clock; every timing here is the difference of two calls.
double nowS() {
    return static_cast<double>(g_clock.nsecsElapsed()) / 1e9;
}

// Counts newline characters, so a record line still being written without its newline is not yet
// counted; a missing or unreadable file counts as 0.
int recordLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return static_cast<int>(file.readAll().count('\n'));
}

// One bench's outcome: ok is set only once every device's flash matches, problem carries the
// reason otherwise, and the timings stay 0 if setup failed or the records never all arrived.
struct Run {
    int devices = 0;
    bool ok = false;
    QString problem;
    double lastRecordS = 0;
    int exact = 0;
    double updateCpuS = 0;
    double heldCpuPercent = 0;
    double emptyCpuPercent = 0;
};

Run runBench(int devices, const QString& file, int idleS) {
    Run run;
    run.devices = devices;
    QTemporaryDir folder;
    const QString ports = folder.filePath(QStringLiteral("ports"));
    const QString state = folder.filePath(QStringLiteral("state"));
    const QString record = folder.filePath(QStringLiteral("record.jsonl"));
    QDir().mkpath(ports);
    QDir().mkpath(state);
    StationProfile profile;
    profile.firmwareFile = file;
    // The profile watches every entry of the ports folder, so each link made below shows up as a
    // port.
    profile.portPatterns = {ports + QStringLiteral("/*")};
    profile.recordPath = record;
    const QString profilePath = folder.filePath(QStringLiteral("profile.json"));
    QString error;
    // Both the profile and the admin PIN must be written before the station starts; the first one
    // to fail leaves its message in error, and the PIN is not tried if the profile failed.
    if (!profile.save(profilePath, &error) ||
        !AdminPin(QDir(state).filePath(QStringLiteral("admin-pin.json")))
             .set(QStringLiteral("2580"), &error)) {
        run.problem = error;
        return run;
    }

    std::vector<std::unique_ptr<SimulatedDevice>> sims;
    std::vector<QByteArray> initial;
    // Every device is opened before the station starts, and its flash is copied now so the
    // expected image can be worked out from it after the update.
    for (int i = 0; i < devices; ++i) {
        SimOptions options;
        options.product = SimProduct::Handheld;
        options.pace = true;
        auto device = std::make_unique<SimulatedDevice>(options);
        if (!device->open(&error)) {
            run.problem = error;
            return run;
        }
        initial.push_back(device->flash());
        sims.push_back(std::move(device));
    }

    QProcess station;
    auto env = QProcessEnvironment::systemEnvironment();
    // The station gets the port folder, the offscreen platform and an XDG state folder inside the
    // temporary folder; its error output goes straight to this bench's stderr.
    env.insert(QStringLiteral("TARNWICK_EXTRA_PORTS"), ports);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), folder.filePath(QStringLiteral("xdg-state")));
    station.setProcessEnvironment(env);
    station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    station.start(QStringLiteral(TARNWICK_STATION),
                  {QStringLiteral("--state-folder"), state, QStringLiteral("--profile"), profilePath});
    // Without a started process there is no pid to sample, so the run ends here with its problem.
    if (!station.waitForStarted(10000)) {
        run.problem = QStringLiteral("tarnwick-station did not start");
        return run;
    }
    const qint64 pid = station.processId();
    // The window up and its station watching the folder.
    processprobe::waitUntil([] { return false; }, 2000, 5);

    const double cpuBefore = cpuSeconds(pid);
    const double plugged = nowS();
    // The links are named bay1 to bayN and are all made in one tight loop, which is what plugged
    // at the same moment means here.
    for (int i = 0; i < devices; ++i)
        QFile::link(sims[static_cast<std::size_t>(i)]->portName(),
                    QDir(ports).filePath(QStringLiteral("bay%1").arg(i + 1)));
    // Up to ten minutes for one record line per device, checked every 5 ms, so the measured time
    // is when the last line was seen, up to one poll period after it was written. On a timeout the
    // CPU measures are skipped.
    if (!processprobe::waitUntil([&] { return recordLines(record) >= devices; }, 600000, 5)) {
        run.problem = QStringLiteral("%1 of %2 records").arg(recordLines(record)).arg(devices);
    } else {
        run.lastRecordS = nowS() - plugged;
        run.updateCpuS = cpuSeconds(pid) - cpuBefore;
        for (int i = 0; i < devices; ++i) {
            const auto& device = *sims[static_cast<std::size_t>(i)];
            // The expected image comes from the device's flash before the update, the firmware
            // file and the product; a single differing byte leaves the device out of exact.
            if (device.flash() ==
                flashAfterUpdate(initial[static_cast<std::size_t>(i)], file, device.product()))
                ++run.exact;
        }
        // The verdicts held while the devices stay (each checked now and then).
        double start = cpuSeconds(pid);
        double at = nowS();
        // A predicate that never holds turns waitUntil into a plain wait of idleS seconds.
        processprobe::waitUntil([] { return false; }, idleS * 1000, 5);
        // CPU seconds over wall seconds, as a percentage: 0.3 s of CPU across a 10 s wait gives
        // 3.0 %.
        run.heldCpuPercent = 100 * (cpuSeconds(pid) - start) / (nowS() - at);
        // Removing the links unplugs every device; the two seconds after them let the station
        // react before the empty bench is measured.
        for (int i = 0; i < devices; ++i)
            QFile::remove(QDir(ports).filePath(QStringLiteral("bay%1").arg(i + 1)));
        processprobe::waitUntil([] { return false; }, 2000, 5);
        start = cpuSeconds(pid);
        at = nowS();
        processprobe::waitUntil([] { return false; }, idleS * 1000, 5);
        run.emptyCpuPercent = 100 * (cpuSeconds(pid) - start) / (nowS() - at);
        run.ok = run.exact == devices;
        if (!run.ok)
            run.problem = QStringLiteral("%1 of %2 exact").arg(run.exact).arg(devices);
    }
    // The station is killed and reaped before the temporary folder it uses is removed.
    station.kill();
    station.waitForFinished();
    return run;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    g_clock.start();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times tarnwick-station (offscreen) on paced simulated devices: 16 at once against one, "
        "and its CPU while writing, holding verdicts and idle."));
    parser.addHelpOption();
    const QCommandLineOption devicesOption(QStringLiteral("devices"), QStringLiteral("Devices at once."),
                                           QStringLiteral("N"), QStringLiteral("16"));
    const QCommandLineOption idleOption(QStringLiteral("idle"),
                                        QStringLiteral("Seconds of each idle measure."), QStringLiteral("S"),
                                        QStringLiteral("10"));
    parser.addOptions({devicesOption, idleOption});
    parser.process(app);
    // A value that is not a number parses as 0, so both values are at least 1.
    const int devices = std::max(1, parser.value(devicesOption).toInt());
    const int idle = std::max(1, parser.value(idleOption).toInt());
    const QString file = QStringLiteral(TARNWICK_SOURCE_DIR "/tests/data/firmware/handheld-max.hex");

    QTextStream out(stdout);
    out << "tarnwick-station, load average at the start: " << loadAverage() << '\n';
    out.flush();
    // The lone device runs first and is the reference every ratio divides by.
    const Run one = runBench(1, file, idle);
    out << "  one: " << one.lastRecordS << " s\n";
    out.flush();
    const Run many = runBench(devices, file, idle);
    out << "  " << devices << ": " << many.lastRecordS << " s\n\n";
    // A failed or zero-length single run gives a ratio of 0 instead of dividing by zero; 41.2 s
    // for 16 devices against 40.0 s alone gives 1.030.
    const double ratio = one.lastRecordS > 0 ? many.lastRecordS / one.lastRecordS : 0;

    out << "Paced Handhelds (38400 bit/s) written with handheld-max.hex through the window, plugged at once; "
           "load "
        << loadAverage() << "\n\n";
    MarkdownTable table({QStringLiteral("Devices"), QStringLiteral("Plug to the last record"),
                         QStringLiteral("Against one"), QStringLiteral("Window's CPU writing"),
                         QStringLiteral("CPU, verdicts held"), QStringLiteral("CPU, bench empty"),
                         QStringLiteral("Flash")});
    for (const auto* run : {&one, &many}) {
        table.addRow({QString::number(run->devices), QStringLiteral("%1 s").arg(run->lastRecordS, 0, 'f', 2),
                      QStringLiteral("%1 ×").arg(one.lastRecordS > 0 ? run->lastRecordS / one.lastRecordS : 0,
                                                 0, 'f', 3),
                      QStringLiteral("%1 s").arg(run->updateCpuS, 0, 'f', 2),
                      QStringLiteral("%1 %").arg(run->heldCpuPercent, 0, 'f', 1),
                      QStringLiteral("%1 %").arg(run->emptyCpuPercent, 0, 'f', 1),
                      run->ok ? QStringLiteral("%1 of %2 exact").arg(run->exact).arg(run->devices)
                              : QStringLiteral("FAILED: ") + run->problem});
    }
    table.print(out);
    // One tab-separated line: what was measured, the result, and the bound of 1.05 times one
    // device it is read against.
    out << QStringLiteral(
               "\nSUMMARY\ttarnwick-station, %1 paced Handhelds plugged at once\t%2 s to the last, %3 × "
               "one device\tat most 1.05 ×\n")
               .arg(devices)
               .arg(many.lastRecordS, 0, 'f', 2)
               .arg(ratio, 0, 'f', 3);
    // Exit code 1 when either bench failed or any flash was not exact.
    return one.ok && many.ok ? 0 : 1;
}
