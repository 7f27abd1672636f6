// The station's ledger: what an attempt comes to, its record line in both formats,
// and counters that a restart, a crash between the line and the counters, or a torn
// counters file leave right, with no seq ever given twice.

#include "engine/session/exitstatus.h"
#include "engine/session/joboutcome.h"
#include "engine/station/stationledger.h"
#include "engine/station/stationrecord.h"
#include "engine/station/stationslotkey.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#endif

namespace {

// Tests a station ledger that gives each flashing attempt a sequence number (seq), writes the
// attempt as one line to a record file in JSON Lines or CSV, and keeps running counts in
// counters.json inside a state folder. Each test builds attempt Facts with facts() and opens a
// ledger through the fixture's open() inside a fresh temporary folder made by init(). It then
// calls record() or resetCounters(), and checks the result by reading the record back with
// StationRecord::read or by reopening the ledger to see what a restart restores. Several tests
// rewrite or delete counters.json between two ledgers to reproduce what a crash would leave. On
// Unix, RecordTap puts a named pipe in place of the record so the counters file can be sampled as
// each line goes out.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates before writing, so a shorter torn copy wholly replaces the old content; false if the
// open fails or fewer bytes than given were written.
bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Every ledger here opens with this identity, and its values come back verbatim in the file,
// sha256, profile, station and version fields; the file name holds a slash and a space, so CSV
// quoting and the recovery command both meet them.
StationLedger::Identity identity() {
    StationLedger::Identity id;
    id.file = QStringLiteral("fw/handheld 1.2.4.hex");
    id.fileSha256 = QStringLiteral("ab12");
    id.profileSha256 = QStringLiteral("cd34");
    id.stationName = QStringLiteral("bench-1");
    id.toolVersion = QStringLiteral("1.2.0");
    return id;
}

// The explicit offset and milliseconds let the record's time field be compared as exact text;
// facts() adds `minute` minutes to it.
const QDateTime Start =
    QDateTime::fromString(QStringLiteral("2026-03-02T08:00:00.000+01:00"), Qt::ISODateWithMs);

// One attempt as a slot would hand it over, `minute` minutes into the shift.
StationLedger::Facts facts(const QString& slot, const QString& result, int minute = 0,
                           bool fromBootloader = false,
                           const QString& model = QStringLiteral("Orvane Handheld")) {
    StationLedger::Facts f;
    // A new UUID on each call, so no two attempts share an id; a unit's first attempt also lends
    // this id to the record's unit field.
    f.attempt.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    f.attempt.started = Start.addSecs(60 * minute);
    f.attempt.seconds = 12.34;
    f.attempt.model = model;
    f.attempt.fromBootloader = fromBootloader;
    // An attempt that starts in the bootloader carries no "before" version.
    f.attempt.before = fromBootloader ? QString() : QStringLiteral("v1.0.4");
    f.port = PortInfo{slot, QStringLiteral("ftdi_sio"), QStringLiteral("/dev/") + slot};
    f.port.serialNumber = QStringLiteral("0001");
    // Written to the record as four hex digits, "0403".
    f.port.vendorId = 0x0403;
    f.port.productId = 0x6001;
    f.port.usbLocation = QStringLiteral("1-1.2");
    // The slot name doubles as the slot key, so per-slot counts and flags below are looked up by
    // "a", "b" and so on.
    f.slotKey = slot;
    // Any result other than "updated" or "current" becomes a failure left in a partly written
    // bootloader with status NoAnswer, which lineInBothFormats sees as code 4 and state
    // "bootloader".
    if (result == QLatin1String("updated")) {
        f.attempt.verdict = StationAttempt::Verdict::Updated;
        f.attempt.after = QStringLiteral("v1.2.4");
        f.attempt.state = DeviceState::Updated;
    } else if (result == QLatin1String("current")) {
        f.attempt.verdict = StationAttempt::Verdict::Current;
        f.reason = QStringLiteral("already shows v1.2.4: not written");
    } else {
        f.attempt.verdict = StationAttempt::Verdict::Failed;
        f.attempt.state = DeviceState::BootloaderPartial;
        f.status = ExitStatus::NoAnswer;
        f.reason = QStringLiteral("no acknowledgement");
    }
    return f;
}

// Record lines hold every field as text, so entry.values, which are QVariants, are compared
// through their string form.
QString text(const QVariant& value) {
    return value.toString();
}

#ifdef Q_OS_UNIX
// A record that is a named pipe, read on a thread of its own: as each line arrives,
// the counters file is read as it is on disk at that moment, which shows what a
// crash right after the line would have left.
class RecordTap final {
public:
    // The fifo is made at the record's path before the ledger opens it, so the ledger writes into
    // the pipe instead of a file.
    RecordTap(const QString& fifo, const QString& counters)
        : m_fifo(QFile::encodeName(fifo))
        , m_counters(counters) {
        ::mkfifo(m_fifo.constData(), 0600);
        // Opening a FIFO for reading blocks until a writer appears; O_NONBLOCK lets this open
        // return at once, and it is cleared again after the writer end below exists so that read()
        // waits for data.
        m_read = ::open(m_fifo.constData(), O_RDONLY | O_NONBLOCK);
        // A writer of its own, so that the reader never sees the pipe's end between lines.
        m_keep = ::open(m_fifo.constData(), O_WRONLY);
        ::fcntl(m_read, F_SETFL, ::fcntl(m_read, F_GETFL) & ~O_NONBLOCK);
        // Started last, once both descriptors are open, because run() reads m_read straight away.
        m_thread = std::thread([this] { run(); });
    }
    ~RecordTap() { stop(); }
    // A failed mkfifo shows up here too, as a failed open.
    bool ready() const { return m_read >= 0 && m_keep >= 0; }
    // Sends "stop" through the tap's own writer so run() returns after every earlier line is
    // handled; the joinable check makes a second call, such as the destructor's, do nothing.
    void stop() {
        if (!m_thread.joinable())
            return;
        const char end[] = "stop\n";
        if (::write(m_keep, end, sizeof end - 1) < 0)
            return;
        m_thread.join();
        ::close(m_read);
        ::close(m_keep);
    }
    // Each line, and the counters file as it was when the line came.
    QList<QPair<QByteArray, QByteArray>> seen() {
        // run() appends from its own thread, so the list is copied under the same mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    // Gathers bytes until a newline, handles each whole line and keeps a partial one in the buffer
    // for the next read; read() returning zero or less ends the loop.
    void run() {
        QByteArray buffer;
        char chunk[4096];
        while (true) {
            const auto n = ::read(m_read, chunk, sizeof chunk);
            if (n <= 0)
                return;
            buffer.append(chunk, n);
            qsizetype end;
            while ((end = buffer.indexOf('\n')) >= 0) {
                const QByteArray line = buffer.left(end);
                buffer.remove(0, end + 1);
                if (line == "stop")
                    return;
                // Read right after the line is taken from the pipe, before the lock, so the sample
                // shows the counters as they are on disk then.
                const QByteArray counters = contentOf(m_counters);
                std::lock_guard<std::mutex> lock(m_mutex);
                m_seen.append({line, counters});
            }
        }
    }

    QByteArray m_fifo;
    QString m_counters;
    int m_read = -1;
    // The tap's own write end: while it is open the reader never gets end-of-file, even when the
    // ledger closes its end between lines.
    int m_keep = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    QList<QPair<QByteArray, QByteArray>> m_seen;
};
#endif

} // namespace

// Test fixture: init() runs before each test function and each data row, so every row gets an
// empty temporary folder and a state path "state" inside it that the ledger creates when it needs
// it.
class TestStationLedger final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_state = m_dir->filePath(QStringLiteral("state"));
    }

    void lineInBothFormats_data();
    void lineInBothFormats();
    void outcome_data();
    void outcome();
    void countsLastAcrossARestart();
    void afterACrash_data();
    void afterACrash();
    void seqFromTheRecordWithoutAStateFolder();
    void recordRotated();
    void recordThatIsNoFile();
    void seqOnDiskBeforeItsLine();
    void resetGoesIntoTheRecord_data();
    void resetGoesIntoTheRecord();
    void resetRefused();
    void unitsAndFlags_data();
    void unitsAndFlags();
    void unwritableRecord();
    void olderCsvKeepsItsColumns();
    void slotKeyByPath();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Logs the ledger's error and returns null when open() fails, so each test's QVERIFY on the
    // pointer stops there; empty record or state paths are passed straight through.
    std::unique_ptr<StationLedger> open(const QString& record, const QString& state) {
        auto ledger = std::make_unique<StationLedger>();
        QString error;
        if (!ledger->open(record, state, identity(), &error)) {
            qWarning() << error;
            return nullptr;
        }
        return ledger;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_state;
};

void TestStationLedger::lineInBothFormats_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("JSON Lines") << QStringLiteral("record.jsonl");
    QTest::newRow("CSV") << QStringLiteral("record.csv");
}

// Every field written is read back as it was given, and the line is there before
// record() returns and before the signal that forwarding hooks on.
void TestStationLedger::lineInBothFormats() {
    QFETCH(QString, name);
    const QString record = path(name);
    auto ledger = open(record, m_state);
    QVERIFY(ledger);
    QList<StationRecord::Line> seenAtSignal;
    // The handler reads the file while recorded is being emitted, so its result shows whether the
    // line is already on disk at that point.
    connect(ledger.get(), &StationLedger::recorded, this,
            [&] { seenAtSignal = StationRecord::read(record); });
    auto f = facts(QStringLiteral("ttyUSB0"), QStringLiteral("failed"));
    // A leading '=', a comma and double quotes all put CSV quoting to work.
    f.label = QStringLiteral("=left, \"front\"");
    f.log = QStringLiteral("/logs/a b.log");
    const auto entry = ledger->record(f);
    QVERIFY(entry.recorded);
    QCOMPARE(entry.seq, 1);
    QCOMPARE(entry.attemptId, f.attempt.id);
    QCOMPARE(seenAtSignal.size(), 1);

    const auto lines = StationRecord::read(record);
    QCOMPARE(lines.size(), 1);
    const auto& line = lines.first();
    // Each field the entry reports must match the text read back for it.
    for (const auto& [field, value] : entry.values)
        QCOMPARE(line.value(field), text(value));
    QCOMPARE(line.value(QStringLiteral("time")), QStringLiteral("2026-03-02T08:00:00.000+01:00"));
    // 12.34 seconds comes back as "12.3": one decimal place.
    QCOMPARE(line.value(QStringLiteral("seconds")), QStringLiteral("12.3"));
    QCOMPARE(line.value(QStringLiteral("vid")), QStringLiteral("0403"));
    QCOMPARE(line.value(QStringLiteral("serial")), QStringLiteral("0001"));
    QCOMPARE(line.value(QStringLiteral("attempt")), f.attempt.id);
    // This is the unit's first attempt, so the unit is named by this attempt's id.
    QCOMPARE(line.value(QStringLiteral("unit")), f.attempt.id);
    QCOMPARE(line.value(QStringLiteral("station")), QStringLiteral("bench-1"));
    QCOMPARE(line.value(QStringLiteral("seq")), QStringLiteral("1"));
    QCOMPARE(line.value(QStringLiteral("slot")), QStringLiteral("ttyUSB0"));
    QCOMPARE(line.value(QStringLiteral("label")), QStringLiteral("=left, \"front\""));
    QCOMPARE(line.value(QStringLiteral("profile")), QStringLiteral("cd34"));
    QCOMPARE(line.value(QStringLiteral("file")), QStringLiteral("fw/handheld 1.2.4.hex"));
    QCOMPARE(line.value(QStringLiteral("sha256")), QStringLiteral("ab12"));
    QCOMPARE(line.value(QStringLiteral("version")), QStringLiteral("1.2.0"));
    // Code 4 and state "bootloader" follow from the NoAnswer status and BootloaderPartial state
    // that the failed facts carry.
    QCOMPARE(line.value(QStringLiteral("code")), QStringLiteral("4"));
    QCOMPARE(line.value(QStringLiteral("state")), QStringLiteral("bootloader"));
    QCOMPARE(line.value(QStringLiteral("entry")), QStringLiteral("restart"));

    const QByteArray raw = contentOf(record);
    if (name.endsWith(QLatin1String(".csv"))) {
        // The header names every field once, and a label a spreadsheet could take for a
        // formula is kept as text.
        QVERIFY(raw.startsWith("\xEF\xBB\xBFtime,seconds,port,"));
        QVERIFY(raw.contains(",attempt,unit,station,seq,slot,label,profile\r\n"));
        // The label gets a leading apostrophe, its inner quotes doubled and the whole field
        // quoted.
        QVERIFY(raw.contains(",\"'=left, \"\"front\"\"\","));
        // In CSV the vid goes out as ="0403", while the read-back above gave "0403", so
        // StationRecord::read unwraps it.
        QVERIFY(raw.contains(",\"=\"\"0403\"\"\","));
    } else {
        // JSON Lines keeps seq and code as numbers, even though read() hands every field back as
        // text.
        const auto object = QJsonDocument::fromJson(raw).object();
        QVERIFY(object.value(QStringLiteral("seq")).isDouble());
        QVERIFY(object.value(QStringLiteral("code")).isDouble());
    }
}

void TestStationLedger::outcome_data() {
    QTest::addColumn<int>("verdict");
    QTest::addColumn<DeviceState>("state");
    QTest::addColumn<FailureKind>("kind");
    QTest::addColumn<QString>("mismatch");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("stateKey");
    QTest::addColumn<bool>("recovery");

    using V = StationAttempt::Verdict;
    // The verdict is stored as int for the data column and cast back in outcome(); the last four
    // arguments are the expected result, exit code, state key and whether a recovery command is
    // given.
    const auto row = [](const char* name, V verdict, DeviceState state, FailureKind kind,
                        const char* mismatch, const char* result, int code, const char* key, bool recovery) {
        QTest::newRow(name) << static_cast<int>(verdict) << state << kind << QString::fromLatin1(mismatch)
                            << QString::fromLatin1(result) << code << QString::fromLatin1(key) << recovery;
    };
    // In these rows Untouched maps to "untouched", both bootloader states to "bootloader", and
    // Written or Updated to "written"; a recovery command comes only with "bootloader".
    row("updated", V::Updated, DeviceState::Updated, FailureKind::None, "", "updated", 0, "written", false);
    row("current", V::Current, DeviceState::Untouched, FailureKind::None, "", "current", 0, "untouched",
        false);
    row("port would not open", V::Failed, DeviceState::Untouched, FailureKind::PortNotOpened, "", "failed", 3,
        "untouched", false);
    row("no bootloader reply", V::Failed, DeviceState::BootloaderIntact, FailureKind::NoBootloaderReply, "",
        "failed", 4, "bootloader", true);
    row("no acknowledgement", V::Failed, DeviceState::BootloaderPartial, FailureKind::NoAcknowledgement, "",
        "failed", 4, "bootloader", true);
    row("port gone mid-write", V::Failed, DeviceState::BootloaderPartial, FailureKind::PortGone, "", "failed",
        4, "bootloader", true);
    row("no announcement", V::Failed, DeviceState::Written, FailureKind::NoAnnouncement, "", "failed", 4,
        "written", false);
    row("no whole label", V::Failed, DeviceState::Written, FailureKind::NoWholeLabel, "", "failed", 4,
        "written", false);
    row("error reply", V::Failed, DeviceState::BootloaderPartial, FailureKind::ErrorReply, "", "failed", 5,
        "bootloader", true);
    row("stopped mid-write", V::Failed, DeviceState::BootloaderPartial, FailureKind::Stopped, "", "failed",
        130, "bootloader", true);
    // Verdict Failed with device state Updated and no failure kind: the mismatch alone makes it
    // fail, with code 6, state "written" and the mismatch as its reason.
    row("another version announced", V::Failed, DeviceState::Updated, FailureKind::None,
        "announced v1.2.4, expected v1.3.0", "failed", 6, "written", false);
}

// The outcome the record, the command-line tool and the window all show for each way
// an attempt can end.
void TestStationLedger::outcome() {
    QFETCH(int, verdict);
    QFETCH(DeviceState, state);
    QFETCH(FailureKind, kind);
    QFETCH(QString, mismatch);
    // Empty record and state paths: no file is written and nothing is kept between runs.
    auto ledger = open(QString(), QString());
    QVERIFY(ledger);
    // Starts from updated facts and overwrites verdict, state, mismatch and status with the row's
    // values.
    auto f = facts(QStringLiteral("ttyUSB0"), QStringLiteral("updated"));
    f.attempt.verdict = static_cast<StationAttempt::Verdict>(verdict);
    f.attempt.state = state;
    f.attempt.mismatch = mismatch;
    f.status = statusFor(kind);
    // The job's reason is given only when there is no mismatch; the check below expects the
    // mismatch text to become the reason otherwise.
    f.reason = mismatch.isEmpty() ? QStringLiteral("what the job said") : QString();
    const auto entry = ledger->record(f);
    QTEST(entry.result, "result");
    QTEST(entry.code, "code");
    QTEST(entry.state, "stateKey");
    QCOMPARE(entry.reason, mismatch.isEmpty() ? QStringLiteral("what the job said") : mismatch);
    QFETCH(bool, recovery);
    // The command as the tool gives it for this file and port (its quoting is the shell's).
    QCOMPARE(entry.recovery, recovery ? joboutcome::recoveryCommand(QStringLiteral("fw/handheld 1.2.4.hex"),
                                                                    QStringLiteral("ttyUSB0"))
                                      : QString());
    // Without a record file the attempt is still numbered, counted and announced.
    QVERIFY(entry.recorded);
    // Nothing on disk to continue from, so numbering starts at 1.
    QCOMPARE(entry.seq, 1);
    QCOMPARE(ledger->counts().total(), 1);
}

void TestStationLedger::countsLastAcrossARestart() {
    const QString record = path(QStringLiteral("record.jsonl"));
    StationLedger::Counts before;
    QDateTime since;
    {
        auto ledger = open(record, m_state);
        QVERIFY(ledger);
        // Trace: a passes; b fails and passes one minute later as the same unit; c is already
        // current. That gives updated 2, current 1, failed 1, units 3, and first-pass 2 (a and c).
        ledger->record(facts(QStringLiteral("a"), QStringLiteral("updated"), 0));
        ledger->record(facts(QStringLiteral("b"), QStringLiteral("failed"), 1));
        ledger->record(facts(QStringLiteral("b"), QStringLiteral("updated"), 2));
        ledger->record(facts(QStringLiteral("c"), QStringLiteral("current"), 3));
        before = ledger->counts();
        since = ledger->countingSince();
    }
    QCOMPARE(before.updated, 2);
    QCOMPARE(before.current, 1);
    QCOMPARE(before.failed, 1);
    QCOMPARE(before.units, 3);
    QCOMPARE(before.firstPass, 2);
    auto ledger = open(record, m_state);
    QVERIFY(ledger);
    // A second ledger on the same files restores the counts and the counting start exactly.
    QVERIFY(ledger->counts() == before);
    QCOMPARE(ledger->countingSince(), since);
    // b's failure and retry are one unit on slot b.
    QCOMPARE(ledger->slotCounts(QStringLiteral("b")).failed, 1);
    QCOMPARE(ledger->slotCounts(QStringLiteral("b")).units, 1);
    // Four attempts so far, so the next seq is 5.
    QCOMPARE(ledger->record(facts(QStringLiteral("a"), QStringLiteral("updated"), 4)).seq, 5);
    QVERIFY(ledger->takeWarnings().isEmpty());
}

void TestStationLedger::afterACrash_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("crash");
    QTest::addColumn<int>("counted");
    QTest::addColumn<bool>("warned");
    // Each of the four crash kinds runs once per record format; "counted" is how many attempts the
    // reopened ledger must count.
    for (const auto* name : {"record.jsonl", "record.csv"}) {
        const QString file = QString::fromLatin1(name);
        // The third line reached the disk; the counters had reserved its seq, not counted it.
        QTest::addRow("%s: line on disk, counters not updated", name)
            << file << QStringLiteral("uncounted") << 3 << false;
        // The third seq was reserved and the process died before its line.
        QTest::addRow("%s: seq reserved, no line", name) << file << QStringLiteral("unwritten") << 2 << false;
        // Half of the file is written back, so it no longer parses: the counters are rebuilt from
        // the record with a warning, and the unreadable file is kept aside under a new name.
        QTest::addRow("%s: counters file torn", name) << file << QStringLiteral("torn") << 3 << true;
        // With the file gone, the counters are rebuilt from the record and no warning is given.
        QTest::addRow("%s: counters file lost", name) << file << QStringLiteral("lost") << 3 << false;
    }
}

// The record line is the master: whatever a crash left of the counters, they come
// back matching the record's lines, each counted once, and the next seq is new.
void TestStationLedger::afterACrash() {
    QFETCH(QString, name);
    QFETCH(QString, crash);
    const QString record = path(name);
    // counters.json sits directly in the state folder.
    const QString stateFile = QDir(m_state).filePath(QStringLiteral("counters.json"));
    QByteArray afterTwo;
    {
        auto ledger = open(record, m_state);
        QVERIFY(ledger);
        ledger->record(facts(QStringLiteral("a"), QStringLiteral("updated"), 0));
        ledger->record(facts(QStringLiteral("b"), QStringLiteral("failed"), 1));
        // Snapshot after two attempts; writing it back later rolls the counters to before the
        // third.
        afterTwo = contentOf(stateFile);
        // For "unwritten" the third attempt is never made, so its line never reaches the record.
        if (crash != QLatin1String("unwritten"))
            ledger->record(facts(QStringLiteral("c"), QStringLiteral("updated"), 2));
    }
    auto state = QJsonDocument::fromJson(afterTwo).object();
    // The snapshot must count exactly the two attempts made before it.
    QCOMPARE(state.value(QStringLiteral("counted")).toInteger(), 2);
    if (crash == QLatin1String("uncounted") || crash == QLatin1String("unwritten")) {
        // Claims seq 3 as given out but not counted: for "uncounted" its line is in the record,
        // for "unwritten" it is not.
        state.insert(QStringLiteral("reserved"), 3);
        QVERIFY(writeFile(stateFile, QJsonDocument(state).toJson()));
    } else if (crash == QLatin1String("torn")) {
        QVERIFY(writeFile(stateFile, afterTwo.left(afterTwo.size() / 2)));
    } else {
        QVERIFY(QFile::remove(stateFile));
    }

    auto ledger = open(record, m_state);
    QVERIFY(ledger);
    QFETCH(int, counted);
    // Trace: three lines on disk give 3 in every case but "unwritten", where only two exist.
    QCOMPARE(ledger->counts().total(), counted);
    QCOMPARE(ledger->counts().failed, 1);
    QCOMPARE(ledger->slotCounts(QStringLiteral("b")).failed, 1);
    QFETCH(bool, warned);
    // Only the torn file produces a warning.
    QCOMPARE(!ledger->takeWarnings().isEmpty(), warned);
    if (warned)
        QCOMPARE(QDir(m_state).entryList({QStringLiteral("counters.json.unreadable-*")}).size(), 1);
    // Seq 3 was given (whether its line got out or not): never again.
    QCOMPARE(ledger->record(facts(QStringLiteral("d"), QStringLiteral("updated"), 3)).seq, 4);
    QCOMPARE(ledger->counts().total(), counted + 1);

    // And once more from the start: the counters written after the repair hold.
    const auto repaired = ledger->counts();
    // Destroying the ledger first, so the new one reads only what was written to disk.
    ledger.reset();
    ledger = open(record, m_state);
    QVERIFY(ledger->counts() == repaired);
    // The fourth seq was just given out, so lastSeq is 4.
    QCOMPARE(ledger->lastSeq(), 4);
}

// Without a state folder, counters and numbering come from the record itself.
void TestStationLedger::seqFromTheRecordWithoutAStateFolder() {
    const QString record = path(QStringLiteral("record.csv"));
    {
        // Empty state path: no counters file, everything comes from the record.
        auto ledger = open(record, QString());
        QVERIFY(ledger);
        ledger->record(facts(QStringLiteral("a"), QStringLiteral("updated"), 0));
        ledger->record(facts(QStringLiteral("a"), QStringLiteral("failed"), 1));
    }
    auto ledger = open(record, QString());
    QVERIFY(ledger);
    QCOMPARE(ledger->counts().updated, 1);
    QCOMPARE(ledger->counts().failed, 1);
    // Two lines in the record, so numbering goes on at 3.
    QCOMPARE(ledger->record(facts(QStringLiteral("a"), QStringLiteral("updated"), 2)).seq, 3);
    // No folder of any kind was created in the temporary directory.
    QVERIFY(QDir(m_dir->path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

// The operator moves the day's record away (or a spreadsheet replaces it): the
// counters and the numbering go on from the state folder, and a seq reserved by a
// crash whose line went with the old file is not given again.
void TestStationLedger::recordRotated() {
    const QString record = path(QStringLiteral("record.jsonl"));
    const QString stateFile = QDir(m_state).filePath(QStringLiteral("counters.json"));
    {
        auto ledger = open(record, m_state);
        QVERIFY(ledger);
        ledger->record(facts(QStringLiteral("a"), QStringLiteral("updated"), 0));
        ledger->record(facts(QStringLiteral("a"), QStringLiteral("updated"), 1));
    }
    auto state = QJsonDocument::fromJson(contentOf(stateFile)).object();
    // Claims seq 3 as given out although only two lines were written.
    state.insert(QStringLiteral("reserved"), 3);
    QVERIFY(writeFile(stateFile, QJsonDocument(state).toJson()));
    // The record is moved aside, so the ledger below finds no record at this path.
    QVERIFY(QFile::rename(record, path(QStringLiteral("monday.jsonl"))));
    auto ledger = open(record, m_state);
    QVERIFY(ledger);
    // Counts come from the state folder, as no record is there to read.
    QCOMPARE(ledger->counts().updated, 2);
    // Reserved 3 outweighs the two counted lines, so the next seq is 4, never 3.
    QCOMPARE(ledger->record(facts(QStringLiteral("a"), QStringLiteral("updated"), 2)).seq, 4);
    // The new record holds only the line just written.
    QCOMPARE(StationRecord::read(record).size(), 1);
}

// A record that is a device or a pipe cannot be read back: the state folder alone
// keeps the numbering, and a folder that cannot be made costs a warning, no more.
void TestStationLedger::recordThatIsNoFile() {
#ifdef Q_OS_UNIX
    // Writes to /dev/null succeed and reading it gives nothing, so across the two runs the seq can
    // come only from the state folder.
    const QString device = QStringLiteral("/dev/null");
    // Each run opens a new ledger: run 1 gives seq 1, run 2 gives seq 2 with total 2.
    for (int run = 1; run <= 2; ++run) {
        auto ledger = open(device, m_state);
        QVERIFY(ledger);
        QCOMPARE(ledger->record(facts(QStringLiteral("a"), QStringLiteral("updated"), run)).seq, run);
        QCOMPARE(ledger->counts().total(), run);
    }
    // A plain file named "plain" makes the state path "plain/state" impossible to create.
    QVERIFY(writeFile(path(QStringLiteral("plain")), {}));
    auto ledger = open(path(QStringLiteral("record.jsonl")), path(QStringLiteral("plain/state")));
    QVERIFY(ledger);
    // One warning for the missing state folder, and the ledger still opens.
    QCOMPARE(ledger->takeWarnings().size(), 1);
    // The attempt is still written to the record.
    QVERIFY(ledger->record(facts(QStringLiteral("a"), QStringLiteral("updated"))).recorded);
#else
    QSKIP("no device to write to");
#endif
}

// Whenever a line is out, the counters file on disk already holds its seq as
// given: a crash at that moment cannot lead to the seq being given again.
void TestStationLedger::seqOnDiskBeforeItsLine() {
#ifdef Q_OS_UNIX
    const QString fifo = path(QStringLiteral("record.jsonl"));
    // The tap is made before the ledger opens, so the ledger finds a pipe with a reader already on
    // it.
    RecordTap tap(fifo, QDir(m_state).filePath(QStringLiteral("counters.json")));
    QVERIFY(tap.ready());
    auto ledger = open(fifo, m_state);
    QVERIFY(ledger);
    for (int i = 0; i < 5; ++i)
        ledger->record(facts(QStringLiteral("a"), QStringLiteral("updated"), i));
    QString error;
    // The reset writes a sixth line, which must obey the same rule.
    QVERIFY(ledger->resetCounters(QStringLiteral("shift change"), &error));
    // Stopping first makes sure every line has been handled before seen() is taken.
    tap.stop();
    const auto seen = tap.seen();
    // Five attempts plus one reset line.
    QCOMPARE(seen.size(), 6);
    for (const auto& [line, counters] : seen) {
        const qint64 seq = QJsonDocument::fromJson(line).object().value(QStringLiteral("seq")).toInteger();
        const qint64 reserved =
            QJsonDocument::fromJson(counters).object().value(QStringLiteral("reserved")).toInteger();
        // The seq reserved on disk when the line arrived is never behind the line's own seq.
        QVERIFY2(reserved >= seq, qPrintable(QStringLiteral("line %1, counters %2").arg(seq).arg(reserved)));
    }
#else
    QSKIP("no named pipes");
#endif
}

void TestStationLedger::resetGoesIntoTheRecord_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("keepState");
    QTest::newRow("JSON Lines, counters kept") << QStringLiteral("record.jsonl") << true;
    QTest::newRow("CSV, counters kept") << QStringLiteral("record.csv") << true;
    QTest::newRow("JSON Lines, counters rebuilt from the record") << QStringLiteral("record.jsonl") << false;
    QTest::newRow("CSV, counters rebuilt from the record") << QStringLiteral("record.csv") << false;
}

void TestStationLedger::resetGoesIntoTheRecord() {
    QFETCH(QString, name);
    QFETCH(bool, keepState);
    const QString record = path(name);
    {
        auto ledger = open(record, m_state);
        QVERIFY(ledger);
        // Three failures in a row on slot a flag it.
        for (int i = 0; i < 3; ++i)
            ledger->record(facts(QStringLiteral("a"), QStringLiteral("failed"), 0));
        QVERIFY(ledger->slotFlagged(QStringLiteral("a")));
        QSignalSpy spy(ledger.get(), &StationLedger::recorded);
        // One second of slack, so a counting start stored at coarser precision still passes.
        const auto before = QDateTime::currentDateTime().addSecs(-1);
        QString error;
        // The reset is announced once, clears counts and the flag, and restarts the counting time.
        QVERIFY(ledger->resetCounters(QStringLiteral("new cable on slot a"), &error));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(ledger->counts().total(), 0);
        QVERIFY(!ledger->slotFlagged(QStringLiteral("a")));
        QVERIFY(ledger->countingSince() >= before);
        // An attempt after the reset, so the reopened ledger has something to count.
        ledger->record(facts(QStringLiteral("b"), QStringLiteral("updated"), 30));
    }
    const auto lines = StationRecord::read(record);
    // Three failures, the reset line and the attempt after it.
    QCOMPARE(lines.size(), 5);
    // The reset line takes a seq of its own, 4, between the attempts.
    const auto& reset = lines.at(3);
    QCOMPARE(reset.value(QStringLiteral("result")), QStringLiteral("reset"));
    QCOMPARE(reset.value(QStringLiteral("reason")), QStringLiteral("new cable on slot a"));
    QCOMPARE(reset.value(QStringLiteral("seq")), QStringLiteral("4"));
    QCOMPARE(reset.value(QStringLiteral("station")), QStringLiteral("bench-1"));
    // The reset line also carries a UUID in its attempt field.
    QVERIFY(!QUuid::fromString(reset.value(QStringLiteral("attempt"))).isNull());
    QCOMPARE(lines.at(4).value(QStringLiteral("seq")), QStringLiteral("5"));

    // Without the state folder, the counters are rebuilt from the record and must start again at
    // its reset line.
    if (!keepState)
        QVERIFY(QDir(m_state).removeRecursively());
    auto ledger = open(record, m_state);
    QVERIFY(ledger);
    // Only the attempt after the reset counts, whichever way the counters are restored.
    QCOMPARE(ledger->counts().total(), 1);
    QCOMPARE(ledger->counts().updated, 1);
    QCOMPARE(ledger->lastSeq(), 5);
}

void TestStationLedger::resetRefused() {
    const QString record = path(QStringLiteral("record.jsonl"));
    auto ledger = open(record, m_state);
    QVERIFY(ledger);
    ledger->record(facts(QStringLiteral("a"), QStringLiteral("updated")));
    QString error;
    // A reason that is only whitespace is refused with an error, and the counts stay as they were.
    QVERIFY(!ledger->resetCounters(QStringLiteral("  "), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(ledger->counts().total(), 1);
    // A record that would not take the reset line: the counters stay as they were.
    QVERIFY(QFile::remove(record));
    // A folder at the record's path makes the reset line impossible to write.
    QVERIFY(QDir().mkpath(record));
    error.clear();
    QVERIFY(!ledger->resetCounters(QStringLiteral("end of shift"), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(ledger->counts().total(), 1);
}

void TestStationLedger::unitsAndFlags_data() {
    // Steps "slot result minute [boot] [model]"; then the counts and the flagged slots.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("units");
    QTest::addColumn<int>("firstPass");
    QTest::addColumn<QStringList>("flagged");
    // Rows show that a failure followed by a retry on the same slot two minutes later is one unit,
    // but twenty minutes later or with another model it is a new one.
    QTest::newRow("two units, both pass")
        << QStringList{"a updated 0", "b updated 0"} << 2 << 2 << QStringList{};
    QTest::newRow("plugged in again after a failure")
        << QStringList{"a failed 0", "a updated 2"} << 1 << 0 << QStringList{};
    QTest::newRow("next unit long after a failure")
        << QStringList{"a failed 0", "a updated 20"} << 2 << 1 << QStringList{};
    QTest::newRow("another model after a failure")
        << QStringList{"a failed 0", "a updated 1 - Pellix"} << 2 << 1 << QStringList{};
    // Coming back in its bootloader keeps it the same unit even 300 minutes after the failure.
    QTest::newRow("back in its bootloader, hours later")
        << QStringList{"a failed 0", "a updated 300 boot"} << 1 << 0 << QStringList{};
    // A unit that arrives in its bootloader is counted as a unit but not as a first pass.
    QTest::newRow("a returned unit waiting in its bootloader")
        << QStringList{"a updated 0 boot"} << 1 << 0 << QStringList{};
    QTest::newRow("a failure on another slot is another unit")
        << QStringList{"a failed 0", "b updated 1"} << 2 << 1 << QStringList{};
    QTest::newRow("current counts as a pass") << QStringList{"a current 0"} << 1 << 1 << QStringList{};
    // Failures 30 minutes apart are separate units, so a's three plus b's one make 4 units.
    QTest::newRow("three failures in a row flag the slot")
        << QStringList{"a failed 0", "a failed 30", "a failed 60", "b failed 60"} << 4 << 0
        << QStringList{"a"};
    // The pass at minute 90 is a new unit that passes first time, so first-pass is 1 and the flag
    // is gone.
    QTest::newRow("a pass clears the flag")
        << QStringList{"a failed 0", "a failed 30", "a failed 60", "a updated 90"} << 4 << 1 << QStringList{};
}

void TestStationLedger::unitsAndFlags() {
    QFETCH(QStringList, steps);
    const QString record = path(QStringLiteral("record.jsonl"));
    auto ledger = open(record, m_state);
    QVERIFY(ledger);
    for (const auto& step : steps) {
        // Steps are split on single spaces: slot, result, minute, then the optional bootloader
        // mark and model; "-" only fills the fourth place so that a model can follow.
        const auto parts = step.split(QLatin1Char(' '));
        const bool boot = parts.size() > 3 && parts.at(3) == QLatin1String("boot");
        const QString model = parts.size() > 4 ? parts.at(4) : QStringLiteral("Orvane Handheld");
        ledger->record(facts(parts.at(0), parts.at(1), parts.at(2).toInt(), boot, model));
    }
    QTEST(ledger->counts().units, "units");
    QTEST(ledger->counts().firstPass, "firstPass");
    QFETCH(QStringList, flagged);
    for (const auto& slot : {QStringLiteral("a"), QStringLiteral("b")})
        QCOMPARE(ledger->slotFlagged(slot), flagged.contains(slot));

    // The record tells units apart as the counters did, and a restart keeps the flag.
    const auto lines = StationRecord::read(record);
    // Each unit keeps one unit id across its attempts, so the distinct ids in the record match the
    // units counted.
    QSet<QString> distinct;
    for (const auto& line : lines)
        distinct.insert(line.value(QStringLiteral("unit")));
    QTEST(static_cast<int>(distinct.size()), "units");
    const auto counts = ledger->counts();
    // Reopening must restore both the counts and the flags from disk.
    ledger.reset();
    ledger = open(record, m_state);
    QVERIFY(ledger->counts() == counts);
    for (const auto& slot : {QStringLiteral("a"), QStringLiteral("b")})
        QCOMPARE(ledger->slotFlagged(slot), flagged.contains(slot));
}

// A record that cannot take a line: the attempt says so, with the system's words,
// and nothing is announced as recorded.
void TestStationLedger::unwritableRecord() {
    const QString record = path(QStringLiteral("record.jsonl"));
    auto ledger = open(record, m_state);
    QVERIFY(ledger);
    QVERIFY(QFile::remove(record));
    // A directory of the same name makes appending a line fail.
    QVERIFY(QDir().mkpath(record));
    QSignalSpy spy(ledger.get(), &StationLedger::recorded);
    const auto entry = ledger->record(facts(QStringLiteral("a"), QStringLiteral("updated")));
    QVERIFY(!entry.recorded);
    // notRecorded holds the error text.
    QVERIFY(!entry.notRecorded.isEmpty());
    QCOMPARE(spy.size(), 0);
    // Its seq is spent all the same.
    QVERIFY(QDir(record).removeRecursively());
    // Seq 1 was spent on the attempt that got no line, so this one gets 2.
    QCOMPARE(ledger->record(facts(QStringLiteral("a"), QStringLiteral("updated"), 1)).seq, 2);
}

// A CSV file begun before records had their newer columns takes lines under its own
// header, and says once which fields it cannot hold.
void TestStationLedger::olderCsvKeepsItsColumns() {
    const QString record = path(QStringLiteral("old.csv"));
    // Only five columns and one line are in this older file.
    QVERIFY(writeFile(record, "\xEF\xBB\xBFtime,seconds,port,result,code\r\n"
                              "2026-03-01T08:00:00.000+01:00,10.0,a,updated,0\r\n"));
    auto ledger = open(record, m_state);
    QVERIFY(ledger);
    const auto warnings = ledger->takeWarnings();
    // One warning lists the fields the old header cannot hold, seq among them.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(QLatin1String("seq")), qPrintable(warnings.first()));
    // Its old line is counted as this station's.
    QCOMPARE(ledger->counts().updated, 1);
    // The new line gets only the old header's five fields, so it ends ",b,failed,4" with no seq or
    // slot key.
    ledger->record(facts(QStringLiteral("b"), QStringLiteral("failed"), 1));
    const QByteArray raw = contentOf(record);
    QVERIFY(raw.endsWith(",b,failed,4\r\n"));
    // Header, old line and new line: no second header is written.
    QCOMPARE(raw.count('\n'), 3);
}

// udev's by-path links, as the folder of links a test makes.
void TestStationLedger::slotKeyByPath() {
#ifndef Q_OS_UNIX
    QSKIP("by-path links are symbolic links");
#endif
    // A folder of links made by the test takes the place of the system's by-path folder.
    const QString byPath = path(QStringLiteral("by-path"));
    QVERIFY(QDir().mkpath(byPath));
    // An empty file plays the device that the link points to.
    const QString device = path(QStringLiteral("ttyUSB3"));
    QVERIFY(writeFile(device, {}));
    const QString link = QDir(byPath).filePath(QStringLiteral("pci-0000:00:14.0-usb-0:1.2:1.0-port0"));
    QVERIFY(QFile::link(device, link));
    const PortInfo linked{QStringLiteral("ttyUSB3"), QStringLiteral("ftdi_sio"), device};
    // A port named after its device resolves to the link whose target is the port's path.
    QCOMPARE(stationSlotKey(linked, byPath), link);
    const PortInfo namedByLink{link, QStringLiteral("ftdi_sio"), device};
    // A port already named by its link keeps that link.
    QCOMPARE(stationSlotKey(namedByLink, byPath), link);
    const PortInfo unlinked{QStringLiteral("ttyACM0"), QStringLiteral("cdc_acm"),
                            path(QStringLiteral("ttyACM0"))};
    // With no link pointing at the port, the port name is the key.
    QCOMPARE(stationSlotKey(unlinked, byPath), QStringLiteral("ttyACM0"));
    // Without a by-path folder, the key is the port name itself.
    QCOMPARE(stationSlotKey(linked, QString()), QStringLiteral("ttyUSB3"));
}

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestStationLedger)
#include "tst_stationledger.moc"
