#pragma once

#include "engine/log/logrotation.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

struct RunLogHeader;

// The log file of one run (a scan or an update), written as the run goes so
// that a crash or the watchdog's quit loses nothing: a header, then every line
// the activity log shows in the expanded view and the device's text outside the
// replies, each with its time to the millisecond, then the result.
//
// Lines are only queued where they are given, since the caller is the path
// from a device's reply to the next command; they reach the disk, flushed, when
// control returns to the event loop, and at once in finish() and when the log
// is destroyed. A folder or file that cannot be written costs one warning() and
// nothing else: the log then stays silent and every call still returns at once.
//
// While it is written the file holds a WriteLock, so that no rotation (of this
// process or another sharing the folder) removes it. At finish() its name says
// how the run ended, which is all rotation reads to put successful runs' logs
// first: "_failed.log" after a failed run, and a successful run's log is
// compressed to "_ok.log.gz" (zcat reads it), its lines all kept.
class RunLog final : public QObject {
    Q_OBJECT
public:
    // Milliseconds since the epoch; tests fix it to check the times written.
    using Clock = std::function<qint64()>;

    // Starts a device text line in the file: "12:00:01.234 device: v1.2.3\r\n".
    static constexpr const char* DeviceMarker = "device: ";

    // How the run ended, for the file's name; a run that does not say keeps the
    // name it was written under, and rotation keeps it as it keeps a failed one.
    enum class Verdict { Unstated, Succeeded, Failed };

    explicit RunLog(QObject* parent = nullptr);
    ~RunLog() override;

    // Makes the folder if needed, removes the oldest run logs there and creates
    // this run's file. False, after the warning, when that cannot be done.
    bool begin(const QString& folder, const QString& portName, const QDateTime& startTime);
    // Written at once; give it before the first line.
    void writeHeader(const RunLogHeader& header);
    // One activity log line.
    void line(const QString& text);
    // Bytes the device sent that were no reply, one timed line per call.
    void deviceText(const QByteArray& bytes);
    // The outcome in words and the state the device was left in, written last;
    // the file is complete, closed and named by the verdict when this returns
    // (path() gives its new name), and later lines are dropped.
    void finish(const QString& outcome, const QString& deviceState, Verdict verdict = Verdict::Unstated);
    // The run turned out to be nothing worth keeping (a port with no device, in a
    // scan of every port): the file is closed and removed.
    void discard();

    // The file of this run; empty before begin() and when it could not be made.
    QString path() const;
    // Lines given now still reach the file.
    bool isWriting() const { return m_state == State::Writing; }

    void setClock(Clock clock);
    // The rotation begin() runs; LogRotation's defaults unless set.
    void setRotation(const LogRotation& rotation);

    // "yyyy-MM-dd_HH-mm-ss.zzz_<port>.log" in local time.
    static QString fileName(const QString& portName, const QDateTime& startTime);
    // The name a finished log takes: "<name>_ok.log.gz" for a successful run
    // (compressed, or "<name>_ok.log" when not), "<name>_failed.log" for a failed
    // one, the name itself when the run did not say.
    static QString finishedName(const QString& fileName, Verdict verdict, bool compressed = true);
    // The port's name as a safe part of a file name: its path below /dev with '-'
    // between the parts ("/dev/ttyUSB0" gives "ttyUSB0", "/dev/pts/3" "pts-3"), or
    // the last part of any other path; letters, digits, '.', '_' and '-' only.
    static QString portPart(const QString& portName);
    // The text with every control character written as an escape (\r, \n, \t,
    // \xNN) and a backslash doubled, so that one record is one line and the
    // bytes can be told back exactly.
    // The header's lines keep their backslashes: they hold paths, not device bytes.
    enum class Backslash { Doubled, Kept };
    static QString escaped(const QString& text, Backslash backslash = Backslash::Doubled);

Q_SIGNALS:
    // At most once per log: "The activity log could not be saved: <where>: <why>".
    void warning(const QString& text);

private:
    enum class State { Idle, Writing, Finished, Failed };
    struct Entry {
        qint64 msecs = 0;
        QString text;
        QByteArray deviceBytes;
        bool fromDevice = false;
    };

    void queue(Entry entry);
    void writePending();
    // "HH:mm:ss.zzz " in local time.
    QString timeStamp(qint64 msecs);
    void writeAndFlush(const QByteArray& bytes);
    void fail(const QString& problem);
    // Empty once the file is open and locked, else why it could not be.
    QString openUnlockedFile(const QString& folder, const QString& portName, const QDateTime& startTime);
    void nameByVerdict(Verdict verdict);

    QFile m_file;
    QTimer m_flushTimer;
    std::vector<Entry> m_pending;
    Clock m_clock;
    LogRotation m_rotation;
    QDateTime m_started;
    State m_state = State::Idle;
    // The local time of the last whole second stamped, "HH:mm:ss": the lines of a run
    // come a few milliseconds apart, and working out the local time for each (the
    // time zone looked up again every time) cost more than the rest of the line.
    qint64 m_stampSecond = -1;
    QString m_stampPrefix;
};
