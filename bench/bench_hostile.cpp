// Large and hostile input in the main window: how long the window is busy, and
// how much memory it takes, when the user picks a huge or malformed firmware
// file, and when a port floods it with bytes during discovery.
#include "devsim/simproduct.h"
#include "engine/firmware/producttable.h"
#include "engine/session/sessionseam.h"
#include "gui/frmagree.h"
#include "gui/textarea.h"
#include "gui/window1.h"
#include "markdowntable.h"
#include "peakmemory.h"
#include "platform/periodtimer.h"
#include "support/fakeplatform.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>

namespace {

constexpr qint64 MiB = 1024 * 1024;
// No handler may keep the window from answering the user for longer than this.
constexpr double HandlerLimitMs = 1000.0;

QString mib(qint64 kib) {
    return kib < 0 ? QStringLiteral("n/a") : QString::number(static_cast<double>(kib) / 1024.0, 'f', 1);
}

QString ms(qint64 ns) {
    return QString::number(static_cast<double>(ns) / 1e6, 'f', 2);
}

// Writes `size` bytes made of `pattern` repeated, in large blocks.
bool writeRepeated(const QString& path, const QByteArray& pattern, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block;
    while (block.size() < 1024 * 1024)
        block += pattern;
    for (qint64 left = size; left > 0;) {
        const qint64 n = std::min<qint64>(left, block.size());
        if (file.write(block.constData(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

// Everything the event loop has to do now, timed; the longest single turn.
qint64 drainEvents() {
    qint64 longest = 0;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        longest = std::max(longest, turn.nsecsElapsed());
    }
    return longest;
}

struct BrowseCase {
    QString label;
    QString path;
    // The model discovery found: the firmware check compares the file against it.
    QString model;
};

struct BrowseFigures {
    QString outcome;
    qint64 handlerNs = 0;
    qint64 turnNs = 0;
    qint64 residentBeforeKiB = -1;
    qint64 peakKiB = -1;
};

BrowseFigures browse(const BrowseCase& c) {
    BrowseFigures f;
    FakePlatform platform(1.0, false);
    Window1 window(platform);
    window.show();
    window.lblModel->setText(c.model);
    window.WIZARD_PAGE = 2;
    window.UpdateScreen();
    drainEvents();

    platform.fileChoices << c.path;
    PeakMemory::resetPeak();
    f.residentBeforeKiB = PeakMemory::residentKiB();
    QElapsedTimer clock;
    clock.start();
    window.cmdBrowse_Action();
    f.handlerNs = clock.nsecsElapsed();
    f.turnNs = drainEvents();
    f.peakKiB = PeakMemory::peakKiB();

    if (window.WIZARD_PAGE == 3) {
        f.outcome = QStringLiteral("loaded, %1 lines").arg(window.Listbox1->count());
    } else if (!platform.messages.isEmpty()) {
        // "This firmware file cannot be used: <the reason>."
        f.outcome = QStringLiteral("refused: ") + platform.messages.last().section(QStringLiteral(": "), 1);
    } else {
        f.outcome = QStringLiteral("not accepted: names no known processor");
    }
    return f;
}

struct FloodFigures {
    qint64 chunks = 0;
    qint64 totalNs = 0;
    qint64 longestHandlerNs = 0;
    qint64 longestTurnNs = 0;
    qint64 residentBeforeKiB = -1;
    qint64 peakKiB = -1;
    qint64 residentAfterKiB = -1;
    qsizetype logChars = 0;
    bool stillDiscovering = false;
    bool bufferEmpty = false;
};

FloodFigures flood(qint64 totalBytes, int chunkBytes) {
    FloodFigures f;
    // Discovery gives each port 2000 ms; stretched here so that the whole flood
    // arrives while the one port is still being probed.
    FakePlatform platform(100.0, false);
    platform.portList.add(QStringLiteral("/dev/ttyFLOOD0"), QStringLiteral("fake"));
    Window1 window(platform);
    window.show();
    window.cmdContinue_Action();
    window.agreementWindow()->PushButton1_Action();
    // What the automatic-start timer does when it fires.
    window.tmrAuto_Action();
    drainEvents();
    if (platform.serial == nullptr || !platform.serial->opened)
        return f;

    // Printable bytes, no line end and no "v": text that never completes a reply.
    QByteArray chunk;
    const QByteArray pattern("ABCDEFGHIJKLMNOPQRSTUWXYZ0123456789#@%&*");
    while (chunk.size() < chunkBytes)
        chunk += pattern;
    chunk.truncate(chunkBytes);

    PeakMemory::resetPeak();
    f.residentBeforeKiB = PeakMemory::residentKiB();
    QElapsedTimer total;
    total.start();
    for (qint64 sent = 0; sent < totalBytes; sent += chunk.size()) {
        QElapsedTimer call;
        call.start();
        platform.serial->receive(chunk);
        f.longestHandlerNs = std::max(f.longestHandlerNs, call.nsecsElapsed());
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        f.longestTurnNs = std::max(f.longestTurnNs, turn.nsecsElapsed());
        ++f.chunks;
    }
    f.totalNs = total.nsecsElapsed();
    f.peakKiB = PeakMemory::peakKiB();
    f.residentAfterKiB = PeakMemory::residentKiB();
    f.logChars = window.TextArea1->text().size();
    f.stillDiscovering = SessionSeam::discoverTimer(window.scan()).isEnabled() && window.WIZARD_PAGE == 1;
    f.bufferEmpty = SessionSeam::state(window.session()).InBuff.isEmpty();
    return f;
}

struct FileSpec {
    QString label;
    QString name;
    QByteArray pattern;
    qint64 size = 0;
};

// The hostile files, written into a directory, then the largest valid image of
// each product from the test data.
std::vector<FileSpec> hostileFiles() {
    const QByteArray record(":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\r\n");
    return {
        {QStringLiteral("50 MB of HEX records"), QStringLiteral("big.hex"), record, 50 * 1000 * 1000},
        {QStringLiteral("one 10 MB line"), QStringLiteral("line.hex"), QByteArray("0123456789ABCDEF"),
         10 * 1000 * 1000},
        {QStringLiteral("one 4 MiB line (the largest file read)"), QStringLiteral("line4.hex"),
         QByteArray("0123456789ABCDEF"), 4 * MiB},
        {QStringLiteral("4 MiB of 12-byte lines (the most lines read)"), QStringLiteral("lines.hex"),
         QByteArray(":00000001FF\n"), 4 * MiB},
    };
}

std::vector<BrowseCase> browseCases(const QString& dir) {
    std::vector<BrowseCase> cases;
    const QString handheld = simproduct::tableRow(SimProduct::Handheld).model;
    for (const auto& file : hostileFiles())
        cases.push_back({file.label, dir + QLatin1Char('/') + file.name, handheld});
    for (const auto product :
         {SimProduct::Handheld, SimProduct::RuveViroder, SimProduct::Pellix, SimProduct::Motor}) {
        cases.push_back({QStringLiteral("largest %1 image").arg(simproduct::name(product)),
                         QStringLiteral(TARNWICK_SOURCE_DIR "/tests/data/firmware/") +
                             simproduct::name(product) + QStringLiteral("-max.hex"),
                         simproduct::tableRow(product).model});
    }
    return cases;
}

// Runs this program again for one measurement, so that each starts from a fresh
// process and its peak memory is its own; returns the child's result line.
QStringList runChild(const QStringList& arguments, QTextStream& err) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit) {
        err << "bench_hostile: " << arguments.join(QLatin1Char(' ')) << " did not finish\n";
        return {};
    }
    for (const auto& line : QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("RESULT\t")))
            return line.split(QLatin1Char('\t')).mid(1);
    }
    err << "bench_hostile: " << arguments.join(QLatin1Char(' ')) << " gave no result\n";
    return {};
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times the window with huge files and a flooding port."));
    parser.addHelpOption();
    const QCommandLineOption floodOption(QStringLiteral("flood-mb"),
                                         QStringLiteral("Megabytes of flood (default 50)."),
                                         QStringLiteral("n"), QStringLiteral("50"));
    const QCommandLineOption chunkOption(QStringLiteral("chunk"),
                                         QStringLiteral("Bytes per data-available event (default 4096)."),
                                         QStringLiteral("n"), QStringLiteral("4096"));
    QCommandLineOption caseOption(QStringLiteral("case"), QStringLiteral("Internal: run one file case."),
                                  QStringLiteral("index"));
    QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Internal: where the files are."),
                                 QStringLiteral("path"));
    QCommandLineOption floodOnlyOption(QStringLiteral("flood-only"),
                                       QStringLiteral("Internal: run the flood."));
    caseOption.setFlags(QCommandLineOption::HiddenFromHelp);
    dirOption.setFlags(QCommandLineOption::HiddenFromHelp);
    floodOnlyOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({floodOption, chunkOption, caseOption, dirOption, floodOnlyOption});
    parser.process(app);
    QTextStream out(stdout);
    QTextStream err(stderr);
    bool ok = false;
    const qint64 floodMb = parser.value(floodOption).toLongLong(&ok);
    bool chunkOk = false;
    const int chunkBytes = parser.value(chunkOption).toInt(&chunkOk);
    if (!ok || floodMb < 1 || !chunkOk || chunkBytes < 1) {
        err << "bench_hostile: --flood-mb and --chunk take positive numbers\n";
        return 1;
    }

    QTextStream result(stdout);
    if (parser.isSet(caseOption)) {
        const auto cases = browseCases(parser.value(dirOption));
        const auto index = parser.value(caseOption).toULongLong();
        if (index >= cases.size())
            return 1;
        const auto f = browse(cases.at(index));
        result << "RESULT\t" << f.outcome << '\t' << f.handlerNs << '\t' << f.turnNs << '\t'
               << f.residentBeforeKiB << '\t' << f.peakKiB << Qt::endl;
        return 0;
    }
    if (parser.isSet(floodOnlyOption)) {
        const FloodFigures f = flood(floodMb * 1000 * 1000, chunkBytes);
        result << "RESULT\t" << f.chunks << '\t' << f.totalNs << '\t' << f.longestHandlerNs << '\t'
               << f.longestTurnNs << '\t' << f.residentBeforeKiB << '\t' << f.peakKiB << '\t'
               << f.residentAfterKiB << '\t' << f.logChars << '\t' << int(f.stillDiscovering) << '\t'
               << int(f.bufferEmpty) << Qt::endl;
        return 0;
    }

    QTemporaryDir dir;
    if (!dir.isValid()) {
        err << "bench_hostile: no temporary directory\n";
        return 1;
    }
    err << "writing the files..." << Qt::endl;
    for (const auto& file : hostileFiles()) {
        if (!writeRepeated(dir.filePath(file.name), file.pattern, file.size)) {
            err << "bench_hostile: cannot write " << dir.filePath(file.name) << '\n';
            return 1;
        }
    }

    QStringList summary;
    bool slow = false;
    const auto overLimit = [](qint64 ns) { return static_cast<double>(ns) / 1e6 > HandlerLimitMs; };
    MarkdownTable files({QStringLiteral("File chosen"), QStringLiteral("Outcome"),
                         QStringLiteral("cmdBrowse_Action (ms)"),
                         QStringLiteral("Longest event-loop turn after (ms)"),
                         QStringLiteral("RSS before (MiB)"), QStringLiteral("Peak RSS (MiB)")});
    const auto cases = browseCases(dir.path());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        err << "browse: " << cases.at(i).label << "..." << Qt::endl;
        const auto r = runChild(
            {QStringLiteral("--case"), QString::number(i), QStringLiteral("--dir"), dir.path()}, err);
        if (r.size() < 5)
            return 1;
        QString outcome = r.at(0);
        if (outcome.size() > 60)
            outcome = outcome.left(57) + QStringLiteral("...");
        slow = slow || overLimit(r.at(1).toLongLong()) || overLimit(r.at(2).toLongLong());
        files.addRow({cases.at(i).label, outcome, ms(r.at(1).toLongLong()), ms(r.at(2).toLongLong()),
                      mib(r.at(3).toLongLong()), mib(r.at(4).toLongLong())});
        summary << QStringLiteral("SUMMARY\tBrowse: %1\t%2 in %3 ms; peak RSS %4 MiB\tunder 1 s")
                       .arg(cases.at(i).label,
                            r.at(0).section(QLatin1Char(','), 0, 0).section(QLatin1Char(':'), 0, 0),
                            ms(std::max(r.at(1).toLongLong(), r.at(2).toLongLong())),
                            mib(r.at(4).toLongLong()));
    }

    err << "flood: " << floodMb << " MB in " << chunkBytes << "-byte chunks..." << Qt::endl;
    const auto r =
        runChild({QStringLiteral("--flood-only"), QStringLiteral("--flood-mb"), QString::number(floodMb),
                  QStringLiteral("--chunk"), QString::number(chunkBytes)},
                 err);
    if (r.size() < 10 || r.at(0).toLongLong() == 0) {
        err << "bench_hostile: the flood did not run (discovery did not open the port)\n";
        return 1;
    }
    slow = slow || overLimit(r.at(2).toLongLong()) || overLimit(r.at(3).toLongLong());
    MarkdownTable floodTable({QStringLiteral("Flood during discovery"), QStringLiteral("Total (s)"),
                              QStringLiteral("Longest handler call (ms)"),
                              QStringLiteral("Longest event-loop turn (ms)"),
                              QStringLiteral("RSS before (MiB)"), QStringLiteral("Peak RSS (MiB)"),
                              QStringLiteral("RSS after (MiB)"), QStringLiteral("Log kept (chars)")});
    floodTable.addRow(
        {QStringLiteral("%1 MB, %2 events of %3 bytes").arg(floodMb).arg(r.at(0)).arg(chunkBytes),
         QString::number(r.at(1).toDouble() / 1e9, 'f', 1), ms(r.at(2).toLongLong()),
         ms(r.at(3).toLongLong()), mib(r.at(4).toLongLong()), mib(r.at(5).toLongLong()),
         mib(r.at(6).toLongLong()), r.at(7)});

    out << "\nFirmware files chosen with Browse (a fresh process and window each)\n\n";
    files.print(out);
    out << "\nBytes without line ends from the port while discovery probes it\n\n";
    floodTable.print(out);
    out << "\nDiscovery still probing after the flood: " << (r.at(8) == QStringLiteral("1") ? "yes" : "no")
        << "; receive buffer empty: " << (r.at(9) == QStringLiteral("1") ? "yes" : "no") << '\n';
    out << "Every handler call and event-loop turn under " << HandlerLimitMs
        << " ms: " << (slow ? "NO" : "yes") << "\n\n";
    summary << QStringLiteral(
                   "SUMMARY\tFlood of %1 MB without line ends during discovery\tlongest handler call %2 ms, "
                   "longest event-loop turn %3 ms; RSS %4 MiB before, peak %5 MiB\tunder 1 s; memory bounded")
                   .arg(QString::number(floodMb), ms(r.at(2).toLongLong()), ms(r.at(3).toLongLong()),
                        mib(r.at(4).toLongLong()), mib(r.at(5).toLongLong()));
    for (const auto& line : summary)
        out << line << '\n';
    return slow ? 2 : 0;
}
