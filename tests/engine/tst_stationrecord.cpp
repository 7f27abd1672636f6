/*
 * Exercises StationRecord, which appends one line per attempt to a file and writes CSV or JSON
 * Lines as the name asks. Every test gets a fresh temporary folder from init, opens a record on a
 * path there, appends lists of field values and compares the file's bytes with content built by
 * hand. For CSV the header is spelled out in full while rows come from csvRow in the order of
 * StationRecord::fields(), so a header and a field list that disagree fail csvField.
 * MessageCapture takes over Qt's message handler so that tests can require silence, and on Unix
 * FileSizeLimit makes writes fail partway through a line. The cases cover cell quoting, a single
 * header across reopenings, torn last lines, files renamed or replaced between lines, and full
 * disks, pipes and folders.
 */
#include "engine/station/stationrecord.h"

#include <QtTest>

#include <cstring>
#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using Values = QList<QPair<QString, QVariant>>;

// The UTF-8 byte-order mark at the start of each new CSV record; JSON Lines files never get one.
const QByteArray bom("\xEF\xBB\xBF");
// Written out here rather than taken from fields(), so that a column moved or lost shows.
const QByteArray csvHeader = bom + "time,seconds,port,serial,vid,pid,location,model,before,after,result,code,"
                                   "reason,state,entry,file,sha256,version,log,attempt,unit,station,seq,slot,"
                                   "label,profile\r\n";

// An unreadable or missing file reads as empty, which the empty-file cases rely on.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// True only when the file opened and every byte was written.
bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A CSV row with every column empty but the given ones, whose text is as expected.
QByteArray csvRow(const QList<QPair<QString, QString>>& cells) {
    // Builds one cell for each of the 26 columns in fields() order, filling named ones with text
    // as given and leaving the rest empty; with 26 cells a row holding only port reads ,,ttyUSB1
    // followed by 23 more commas and CRLF. Text is not quoted here, so callers pass the already
    // quoted form they expect.
    QStringList row;
    for (const auto& name : StationRecord::fields()) {
        QString cell;
        for (const auto& [field, text] : cells) {
            if (field == name)
                cell = text;
        }
        row.append(cell);
    }
    return row.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

QString systemWords(int error) {
    // The record's errorString is compared with this text, so failures must report the C library's
    // own message for the errno.
    return QString::fromLocal8Bit(std::strerror(error));
}

// Every message Qt would print while it lives, whatever its level.
class MessageCapture final {
public:
    MessageCapture() {
        // The list is static because the handler is a plain function with no object; clearing it
        // keeps messages from an earlier capture out, and only one capture may live at a time.
        s_messages.clear();
        // The previous handler is kept so the destructor can put it back, even when a failed check
        // returns early.
        m_previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture() { qInstallMessageHandler(m_previous); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QStringList messages() const { return s_messages; }

private:
    // Type and context are dropped: a debug line counts as much as a warning.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        s_messages.append(message);
    }

    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

#ifdef Q_OS_UNIX
// Files this process writes may not grow past a size: a write that crosses it is cut
// short and the next one fails with EFBIG, exactly as on a disk that fills up mid-line.
class FileSizeLimit final {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of ending the
        // whole test process.
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        // Only the soft limit changes; if setrlimit fails nothing is limited, which callers check
        // through isSet.
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool isSet() const { return m_set; }
    // Safe to call twice: m_set makes the second call, from the destructor, do nothing.
    void lift() {
        if (!m_set)
            return;
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
        m_set = false;
    }

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = SIG_DFL;
    bool m_set = false;
};

// How many of this process's descriptors refer to the path (Linux's /proc).
int descriptorsOn(const QString& path) {
    // canonicalFilePath resolves links, matching how /proc/self/fd entries name their files.
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    const auto entries = QDir(QStringLiteral("/proc/self/fd"))
                             .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const auto& entry : entries) {
        if (entry.symLinkTarget() == target)
            ++count;
    }
    return count;
}
#endif

// Holds a time with its offset, a fractional seconds value and an integer code, so text, double
// and int values all reach the writer.
const Values firstAttempt{{QStringLiteral("time"), QStringLiteral("2024-03-09T07:05:03.042+05:30")},
                          {QStringLiteral("seconds"), 22.4},
                          {QStringLiteral("port"), QStringLiteral("ttyUSB0")},
                          {QStringLiteral("result"), QStringLiteral("updated")},
                          {QStringLiteral("code"), 0}};
// No time or seconds here, so CSV gets empty cells there and JSON leaves the keys out.
const Values secondAttempt{{QStringLiteral("port"), QStringLiteral("ttyUSB1")},
                           {QStringLiteral("result"), QStringLiteral("failed")},
                           {QStringLiteral("code"), 4},
                           {QStringLiteral("reason"), QStringLiteral("No response from device")}};

// The same values as firstAttempt in their written form: 22.4 stays 22.4 and the code 0 becomes
// the cell 0.
const QByteArray firstCsv = csvRow({{QStringLiteral("time"), QStringLiteral("2024-03-09T07:05:03.042+05:30")},
                                    {QStringLiteral("seconds"), QStringLiteral("22.4")},
                                    {QStringLiteral("port"), QStringLiteral("ttyUSB0")},
                                    {QStringLiteral("result"), QStringLiteral("updated")},
                                    {QStringLiteral("code"), QStringLiteral("0")}});
const QByteArray secondCsv = csvRow({{QStringLiteral("port"), QStringLiteral("ttyUSB1")},
                                     {QStringLiteral("result"), QStringLiteral("failed")},
                                     {QStringLiteral("code"), QStringLiteral("4")},
                                     {QStringLiteral("reason"), QStringLiteral("No response from device")}});
// QJsonObject orders its keys by name.
const QByteArray firstJson =
    R"({"code":0,"port":"ttyUSB0","result":"updated","seconds":22.4,"time":"2024-03-09T07:05:03.042+05:30"})"
    "\n";
// Keys again in name order; fields not given are absent rather than empty.
const QByteArray secondJson =
    R"({"code":4,"port":"ttyUSB1","reason":"No response from device","result":"failed"})"
    "\n";

} // namespace

class TestStationRecord : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function and every data row, so each gets an empty folder; the old
    // folder is removed as the pointer is replaced.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void csvField_data();
    void csvField();
    void csvStartsWithOneHeader_data();
    void csvStartsWithOneHeader();
    void jsonLinesAsGiven();
    void tornTailIsEndedFirst_data();
    void tornTailIsEndedFirst();
    void followsThePathNamed_data();
    void followsThePathNamed();
    void linkToAFileNotMadeYet();
    void fullDevice();
    void fileFillsUpMidLine_data();
    void fileFillsUpMidLine();
    void unusualPathsPrintNothing_data();
    void unusualPathsPrintNothing();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestStationRecord::csvField_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("written");

    // Wraps the value as a QString QVariant, so every row built through it goes through the text
    // path, not the number path.
    const auto text = [](const char* name, const QString& field, const QString& value,
                         const QString& written) {
        QTest::newRow(name) << field << QVariant(value) << written;
    };
    text("plain", QStringLiteral("model"), QStringLiteral("Orvane Handheld"),
         QStringLiteral("Orvane Handheld"));
    text("comma quoted", QStringLiteral("reason"), QStringLiteral("no reply, gave up"),
         QStringLiteral("\"no reply, gave up\""));
    text("quotes doubled", QStringLiteral("reason"), QStringLiteral("said \"hi\""),
         QStringLiteral("\"said \"\"hi\"\"\""));
    text("line break quoted", QStringLiteral("reason"), QStringLiteral("one\ntwo"),
         QStringLiteral("\"one\ntwo\""));
    text("non-ASCII as it is", QStringLiteral("file"), QStringLiteral("/home/jörg/прошивка/Ωmega.hex"),
         QStringLiteral("/home/jörg/прошивка/Ωmega.hex"));
    // A dash later in the text is left as it is; only a leading one counts.
    text("dash inside is no formula", QStringLiteral("location"), QStringLiteral("1-1.2"),
         QStringLiteral("1-1.2"));

    text("= neutralised", QStringLiteral("serial"), QStringLiteral("=HYPERLINK(\"http://x\")"),
         QStringLiteral("\"'=HYPERLINK(\"\"http://x\"\")\""));
    // The apostrophe cell is quoted even with no comma or quote in it, so each neutralised cell is
    // quoted.
    text("+ neutralised", QStringLiteral("serial"), QStringLiteral("+1+2"), QStringLiteral("\"'+1+2\""));
    text("- neutralised", QStringLiteral("reason"), QStringLiteral("-2+3"), QStringLiteral("\"'-2+3\""));
    text("@ neutralised", QStringLiteral("model"), QStringLiteral("@SUM(A1)"),
         QStringLiteral("\"'@SUM(A1)\""));
    // Leading tab and carriage return are treated like = and get the same prefix and quotes.
    text("tab neutralised", QStringLiteral("file"), QStringLiteral("\t=1"), QStringLiteral("\"'\t=1\""));
    text("carriage return neutralised", QStringLiteral("reason"), QStringLiteral("\r=1"),
         QStringLiteral("\"'\r=1\""));
    text("neutralised with comma", QStringLiteral("serial"), QStringLiteral("=1,=2"),
         QStringLiteral("\"'=1,=2\""));

    // vid and pid are written as a quoted ="..." so a spreadsheet keeps the leading zero; 0403
    // becomes "=""0403""".
    text("vid kept as text", QStringLiteral("vid"), QStringLiteral("0403"),
         QStringLiteral("\"=\"\"0403\"\"\""));
    text("pid kept as text", QStringLiteral("pid"), QStringLiteral("6001"),
         QStringLiteral("\"=\"\"6001\"\"\""));
    text("hex vid too", QStringLiteral("vid"), QStringLiteral("1A86"), QStringLiteral("\"=\"\"1A86\"\"\""));
    // An empty vid stays an empty cell, without the ="" form.
    text("no vid", QStringLiteral("vid"), QString(), QString());
    // Serials made only of digits, or like 1E5 readable as a number, get the same ="..." form so
    // they are not read as numbers.
    text("digit serial kept whole", QStringLiteral("serial"), QStringLiteral("0001"),
         QStringLiteral("\"=\"\"0001\"\"\""));
    text("long digit serial kept whole", QStringLiteral("serial"), QStringLiteral("12345678901234567890"),
         QStringLiteral("\"=\"\"12345678901234567890\"\"\""));
    text("exponent-like serial kept whole", QStringLiteral("serial"), QStringLiteral("1E5"),
         QStringLiteral("\"=\"\"1E5\"\"\""));
    // A serial that cannot be read as a number is written plainly.
    text("alphanumeric serial as it is", QStringLiteral("serial"), QStringLiteral("A10KZ3B5"),
         QStringLiteral("A10KZ3B5"));

    // A double is written in its short form, 22.4 and not a long expansion.
    QTest::newRow("seconds a number")
        << QStringLiteral("seconds") << QVariant(22.4) << QStringLiteral("22.4");
    QTest::newRow("code a number") << QStringLiteral("code") << QVariant(6) << QStringLiteral("6");
    // A negative number given as a number is written plainly, unlike the text -2+3 above.
    QTest::newRow("negative number not neutralised")
        << QStringLiteral("code") << QVariant(qint64(-1)) << QStringLiteral("-1");
    text("entry written", QStringLiteral("entry"), QStringLiteral("bootloader"),
         QStringLiteral("bootloader"));
}

// Each rule through a real record, so that what reaches the file is what is checked.
void TestStationRecord::csvField() {
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    QFETCH(QString, written);

    const auto file = path(QStringLiteral("record.csv"));
    StationRecord record;
    QVERIFY2(record.open(file), qPrintable(record.errorString()));
    // append takes field and value pairs and returns false with errorString set on failure.
    QVERIFY2(record.append({{field, value}}), qPrintable(record.errorString()));
    // Compared as QString so that a mismatch prints readable text.
    QCOMPARE(QString::fromUtf8(contentOf(file)), QString::fromUtf8(csvHeader + csvRow({{field, written}})));
}

void TestStationRecord::csvStartsWithOneHeader_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // A new or empty file gets the header once, before the first line.
    QTest::newRow("new file") << false << QByteArray() << csvHeader + firstCsv + secondCsv;
    QTest::newRow("empty file") << true << QByteArray() << csvHeader + firstCsv + secondCsv;
    // A file that already has content gets no second header.
    QTest::newRow("earlier record") << true << csvHeader + firstCsv
                                    << csvHeader + firstCsv + firstCsv + secondCsv;
    // A record begun before the byte-order mark was written gets none in its middle.
    const QByteArray older = csvHeader.mid(bom.size()) + firstCsv;
    // The mark is only written on a file with no content, so an older record without it gets lines
    // and no mark.
    QTest::newRow("older record without a mark") << true << older << older + firstCsv + secondCsv;
}

void TestStationRecord::csvStartsWithOneHeader() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    // Upper-case extension, still written as CSV.
    const auto file = path(QStringLiteral("Record.CSV"));
    if (exists)
        QVERIFY(writeFile(file, before));
    StationRecord record;
    QVERIFY2(record.open(file), qPrintable(record.errorString()));
    QVERIFY(record.append(firstAttempt));
    // The station started again on the same record.
    StationRecord again;
    QVERIFY(again.open(file));
    QVERIFY(again.append(secondAttempt));
    QCOMPARE(contentOf(file), after);
}

// JSON Lines are for programs: no mark, nothing neutralised, vid as given.
void TestStationRecord::jsonLinesAsGiven() {
    const auto file = path(QStringLiteral("record.jsonl"));
    StationRecord record;
    QVERIFY2(record.open(file), qPrintable(record.errorString()));
    QVERIFY(record.append(firstAttempt));
    QVERIFY(record.append({{QStringLiteral("vid"), QStringLiteral("0403")},
                           {QStringLiteral("serial"), QStringLiteral("=1+2")},
                           {QStringLiteral("reason"), QStringLiteral("-ölçü, \"x\"")},
                           {QStringLiteral("entry"), QStringLiteral("restart")},
                           {QStringLiteral("code"), 6}}));
    // Compared byte for byte: the non-ASCII text stays raw UTF-8, the inner quotes are escaped as
    // \", and vid, = and - stay as given.
    QCOMPARE(contentOf(file), firstJson + R"({"code":6,"entry":"restart","reason":"-ölçü, \"x\"",)"
                                          R"("serial":"=1+2","vid":"0403"})"
                                          "\n");
}

void TestStationRecord::tornTailIsEndedFirst_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // A JSON line cut short gets \n before the next line; CSV gets \r\n, as the following rows
    // show.
    QTest::newRow("json cut short") << QStringLiteral("r.jsonl") << QByteArray(R"({"code":0,"po)")
                                    << QByteArray(R"({"code":0,"po)") + "\n" + secondJson;
    QTest::newRow("csv cut short") << QStringLiteral("r.csv") << csvHeader + "2024-03-09,22"
                                   << csvHeader + "2024-03-09,22\r\n" + secondCsv;
    // chopped(1) leaves a lone CR, so only the LF is added, not a second CR.
    QTest::newRow("csv cut between CR and LF")
        << QStringLiteral("r.csv") << csvHeader + firstCsv.chopped(1) << csvHeader + firstCsv + secondCsv;
    // chopped(2) drops the whole CRLF, which is added back in full.
    QTest::newRow("csv saved without its last break")
        << QStringLiteral("r.csv") << csvHeader + firstCsv.chopped(2) << csvHeader + firstCsv + secondCsv;
}

// Whatever left the end of the file without its line break (a crash mid-line, a line
// that could not be cut back, a program saving it so), the next line is its own.
void TestStationRecord::tornTailIsEndedFirst() {
    QFETCH(QString, name);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    const auto file = path(name);
    QVERIFY(writeFile(file, before));
    StationRecord record;
    QVERIFY2(record.open(file), qPrintable(record.errorString()));
    // Opening leaves the file as it was; the missing break is added only with the next line.
    QCOMPARE(contentOf(file), before);
    QVERIFY(record.append(secondAttempt));
    QCOMPARE(contentOf(file), after);
}

enum class Change { Renamed, Deleted, Replaced };

void TestStationRecord::followsThePathNamed_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<Change>("change");
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<QByteArray>("atPath");

    // A copy is made because replace works in place and firstCsv is const; the changed port stands
    // for an edit made while the station ran.
    const QByteArray edited = csvHeader + QByteArray(firstCsv).replace("ttyUSB0", "ttyUSB9");
    const auto csv = QStringLiteral("r.csv");
    const auto json = QStringLiteral("r.jsonl");
    // After a rename or delete the path holds a new record: header first, then the new line.
    QTest::newRow("csv renamed") << csv << Change::Renamed << QByteArray() << csvHeader + secondCsv;
    QTest::newRow("csv deleted") << csv << Change::Deleted << QByteArray() << csvHeader + secondCsv;
    QTest::newRow("csv replaced") << csv << Change::Replaced << edited << edited + secondCsv;
    // A replacement without its last break gets one before the next line.
    QTest::newRow("csv replaced without its last break")
        << csv << Change::Replaced << edited.chopped(2) << edited + secondCsv;
    // An empty replacement is treated as a new record and gets its header.
    QTest::newRow("csv replaced by an empty file")
        << csv << Change::Replaced << QByteArray() << csvHeader + secondCsv;
    QTest::newRow("json renamed") << json << Change::Renamed << QByteArray() << secondJson;
    QTest::newRow("json replaced") << json << Change::Replaced << QByteArray("{}\n") << "{}\n" + secondJson;
}

void TestStationRecord::followsThePathNamed() {
    QFETCH(QString, name);
    QFETCH(Change, change);
    QFETCH(QByteArray, replacement);
    QFETCH(QByteArray, atPath);

    const auto file = path(name);
    const auto old = file + QStringLiteral(".old");
    // After a rename, the moved file must still hold just the first line.
    const QByteArray first = name.endsWith(QStringLiteral(".csv")) ? csvHeader + firstCsv : firstJson;
    StationRecord record;
    QVERIFY2(record.open(file), qPrintable(record.errorString()));
    QVERIFY(record.append(firstAttempt));
#ifdef Q_OS_LINUX
    // Nothing is held between lines, which on Windows would refuse the rename.
    QCOMPARE(descriptorsOn(file), 0);
#endif
    switch (change) {
    case Change::Renamed:
        QVERIFY(QFile::rename(file, old));
        break;
    case Change::Deleted:
        QVERIFY(QFile::remove(file));
        break;
    case Change::Replaced: {
        // As a spreadsheet or an editor saves: a new file renamed over the old one.
        QSaveFile save(file);
        QVERIFY(save.open(QIODevice::WriteOnly));
        QCOMPARE(save.write(replacement), replacement.size());
        QVERIFY(save.commit());
        break;
    }
    }
    // The line must land at the path as it is now, not in the file opened first.
    QVERIFY2(record.append(secondAttempt), qPrintable(record.errorString()));
    QCOMPARE(contentOf(file), atPath);
    if (change == Change::Renamed)
        QCOMPARE(contentOf(old), first);
}

// A record named through a link whose file is not there yet gets the file made.
void TestStationRecord::linkToAFileNotMadeYet() {
#ifndef Q_OS_UNIX
    QSKIP("needs symbolic links");
#else
    const auto target = path(QStringLiteral("target.csv"));
    const auto link = path(QStringLiteral("link.csv"));
    // QFile::link makes link point at target, which does not exist yet.
    QVERIFY(QFile::link(target, link));
    StationRecord record;
    QVERIFY2(record.open(link), qPrintable(record.errorString()));
    QVERIFY(record.append(firstAttempt));
    // The link must stay a link; the file is made at its target, not put in its place.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(contentOf(target), csvHeader + firstCsv);
#endif
}

// A disk with no room at all: the line fails with the system's words, the failure
// is not kept, and Qt says nothing on the operator's screen.
void TestStationRecord::fullDevice() {
    // Writes to /dev/full fail with ENOSPC.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("this system has no /dev/full");
    MessageCapture messages;
    StationRecord record;
    // The name has no .csv ending, so opening writes nothing and succeeds.
    QVERIFY2(record.open(QStringLiteral("/dev/full")), qPrintable(record.errorString()));
    // Two rounds show a failure is not remembered: each append tries again, fails the same way and
    // leaves the record open.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QVERIFY(!record.append(firstAttempt));
        QCOMPARE(record.errorString(), systemWords(ENOSPC));
        QVERIFY(record.isOpen());
    }
    // A CSV record there cannot even take its header, so the station refuses to start.
    const auto link = path(QStringLiteral("full.csv"));
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), link));
    StationRecord csv;
    // Through a .csv name, open must write the header, so it fails with the same system words.
    QVERIFY(!csv.open(link));
    QCOMPARE(csv.errorString(), systemWords(ENOSPC));
    // Neither the open nor the failed appends made Qt print anything.
    QCOMPARE(messages.messages(), QStringList());
}

void TestStationRecord::fileFillsUpMidLine_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("csv") << QStringLiteral("r.csv") << csvHeader + firstCsv
                         << csvHeader + firstCsv + secondCsv;
    QTest::newRow("json") << QStringLiteral("r.jsonl") << firstJson << firstJson + secondJson;
}

// The disk fills up halfway through a line: what was written is cut back off, and
// once there is room again the next line lands whole on a line of its own.
void TestStationRecord::fileFillsUpMidLine() {
#ifndef Q_OS_UNIX
    QSKIP("a file size limit needs setrlimit");
#else
    QFETCH(QString, name);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    const auto file = path(name);
    MessageCapture messages;
    StationRecord record;
    QVERIFY2(record.open(file), qPrintable(record.errorString()));
    QVERIFY(record.append(firstAttempt));
    QCOMPARE(contentOf(file), before);
    {
        // The limit leaves room for 10 more bytes, fewer than the second line needs, so the write
        // stops partway and then fails with EFBIG.
        FileSizeLimit limit(static_cast<rlim_t>(before.size() + 10));
        QVERIFY(limit.isSet());
        QVERIFY(!record.append(secondAttempt));
        QCOMPARE(record.errorString(), systemWords(EFBIG));
        // A second failure in a row shows the cut-back state holds while the disk is still full.
        QVERIFY(!record.append(secondAttempt));
        limit.lift();
        // Checked after lifting, so the content shows the partial bytes were cut back off, not
        // just held back.
        QCOMPARE(contentOf(file), before);
    }
    QVERIFY2(record.append(secondAttempt), qPrintable(record.errorString()));
    // Once room returns, the line lands whole after the first one.
    QCOMPARE(contentOf(file), after);
    QCOMPARE(messages.messages(), QStringList());
#endif
}

void TestStationRecord::unusualPathsPrintNothing_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("refusal");

    // The temporary folder itself as the record, refused with EISDIR.
    QTest::newRow("a folder") << QStringLiteral(".") << systemWords(EISDIR);
    // The missing folder is not created; the open fails with ENOENT.
    QTest::newRow("a missing folder") << QStringLiteral("gone/r.csv") << systemWords(ENOENT);
#ifdef Q_OS_UNIX
    // An empty refusal means open and both appends must succeed.
    QTest::newRow("/dev/null") << QStringLiteral("/dev/null") << QString();
    QTest::newRow("a pipe read by someone") << QStringLiteral("pipe.csv") << QString();
    // Opened as usual, it would hang the station until someone reads it.
    QTest::newRow("a pipe nobody reads") << QStringLiteral("lonely.csv") << systemWords(ENXIO);
#endif
}

// A device, a pipe or a folder named as the record: a line goes in or the system's
// words come out, and Qt prints nothing of its own.
void TestStationRecord::unusualPathsPrintNothing() {
    QFETCH(QString, name);
    QFETCH(QString, refusal);

    // Absolute names are used as they stand, others go inside the temporary folder.
    const auto file = QDir::isAbsolutePath(name) ? name : path(name);
#ifdef Q_OS_UNIX
    int reader = -1;
    // Only pipe.csv and lonely.csv pass this; the slash keeps gone/r.csv out.
    if (name.endsWith(QStringLiteral(".csv")) && !name.contains(QLatin1Char('/'))) {
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        if (name == QStringLiteral("pipe.csv"))
            reader = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    // Closes the reader on every way out, including a failed check returning early.
    const auto closeReader = qScopeGuard([&reader] {
        if (reader >= 0)
            ::close(reader);
    });
#endif
    MessageCapture messages;
    StationRecord record;
    const bool opened = record.open(file);
    // Empty on success, the system's words on failure.
    QCOMPARE(record.errorString(), refusal);
    QCOMPARE(opened, refusal.isEmpty());
    if (opened) {
        QVERIFY2(record.append(firstAttempt), qPrintable(record.errorString()));
        QVERIFY2(record.append(secondAttempt), qPrintable(record.errorString()));
    }
    QCOMPARE(messages.messages(), QStringList());
#ifdef Q_OS_UNIX
    if (reader >= 0) {
        // A pipe has no size to ask: its header comes once, as the record opens.
        QByteArray received(4096, '\0');
        const auto got = ::read(reader, received.data(), static_cast<size_t>(received.size()));
        QVERIFY(got > 0);
        received.truncate(got);
        QCOMPARE(received, csvHeader + firstCsv + secondCsv);
    }
#endif
}

QTEST_GUILESS_MAIN(TestStationRecord)
#include "tst_stationrecord.moc"
