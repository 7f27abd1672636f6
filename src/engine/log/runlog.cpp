#include "engine/log/runlog.h"

#include "engine/log/gzip.h"
#include "engine/log/runlogheader.h"
#include "platform/writelock.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QSignalBlocker>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

bool allowedInFileName(QChar c) {
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
           c == QLatin1Char('_') || c == QLatin1Char('-');
}

QString where(const QString& path, const QString& reason) {
    return QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason;
}

// Beyond this a successful run's log is only renamed: compressing it whole would
// hold the front end for longer than the run's end should take.
constexpr qint64 LargestCompressed = 64 * 1024 * 1024;

bool writeCompressed(const QString& from, const QString& to) {
    QFile in(from);
    if (in.size() > LargestCompressed || !in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray gz = Gzip::compress(in.readAll());
    if (gz.isEmpty())
        return false;
    // Whole or not at all: a rotation in another process sees either no file
    // or the finished one, never a half-written archive.
    QSaveFile out(to);
    return out.open(QIODevice::WriteOnly) && out.write(gz) == gz.size() && out.commit();
}

} // namespace

RunLog::RunLog(QObject* parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); }) {
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    connect(&m_flushTimer, &QTimer::timeout, this, &RunLog::writePending);
}

RunLog::~RunLog() {
    // Whoever listens may be half torn down by now; the lines still go to disk.
    const QSignalBlocker quiet(this);
    writePending();
}

bool RunLog::begin(const QString& folder, const QString& portName, const QDateTime& startTime) {
    if (m_state != State::Idle)
        return false;
    if (folder.isEmpty()) {
        fail(QStringLiteral("no log folder is known for this user"));
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(QDir(folder).filesystemAbsolutePath(), error);
    if (error) {
        fail(where(folder, QString::fromLocal8Bit(error.message())));
        return false;
    }
    m_rotation.makeRoomIn(folder);

    m_started = startTime;
    const QString problem = openUnlockedFile(folder, portName, startTime);
    if (!problem.isEmpty()) {
        m_file.setFileName(QString());
        fail(problem);
        return false;
    }
    m_state = State::Writing;
    // Lines given before the file was made follow the header.
    if (!m_pending.empty())
        m_flushTimer.start();
    return true;
}

QString RunLog::openUnlockedFile(const QString& folder, const QString& portName, const QDateTime& startTime) {
    const QString name = fileName(portName, startTime);
    const QString stem = name.chopped(int(qstrlen(".log")));
    for (int n = 1; n <= 100; ++n) {
        m_file.setFileName(QDir(folder).filePath(
            n == 1 ? name : stem + QLatin1Char('-') + QString::number(n) + QStringLiteral(".log")));
        // Append, never truncate: a log left by a run that ended without closing
        // it (a crash) keeps its lines ahead of this run's.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return where(m_file.fileName(), m_file.errorString());
        // Held: another run that started in the same millisecond on the same
        // port writes this file, and it will be renamed when that run ends.
        if (WriteLock::take(m_file) != WriteLock::Taken::HeldElsewhere)
            return QString();
        m_file.close();
    }
    return where(QDir(folder).filePath(name),
                 QStringLiteral("every name for this run's log is taken by a run being written"));
}

void RunLog::writeHeader(const RunLogHeader& header) {
    if (m_state != State::Writing)
        return;
    // Local time with its offset from UTC, so that times from two machines compare.
    const QDateTime local = m_started.toLocalTime();
    QString text = QStringLiteral("Tarnwick run log, started ") +
                   local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs) +
                   QLatin1Char('\n');
    const auto lines = header.lines();
    for (const auto& headerLine : lines)
        // Paths stay as the system writes them ("C:\Firmware\pellix.hex"); only
        // a control character, which no one could read, is escaped.
        text += escaped(headerLine, Backslash::Kept) + QLatin1Char('\n');
    text += QLatin1Char('\n');
    writeAndFlush(text.toUtf8());
}

void RunLog::line(const QString& text) {
    queue({m_clock(), text, {}, false});
}

void RunLog::deviceText(const QByteArray& bytes) {
    if (!bytes.isEmpty())
        queue({m_clock(), {}, bytes, true});
}

void RunLog::finish(const QString& outcome, const QString& deviceState, Verdict verdict) {
    if (m_state != State::Writing)
        return;
    const qint64 now = m_clock();
    queue({now, QStringLiteral("Result: ") + outcome, {}, false});
    queue({now, QStringLiteral("Device state: ") + deviceState, {}, false});
    writePending();
    m_flushTimer.stop();
    if (m_state == State::Writing) {
        nameByVerdict(verdict);
        m_state = State::Finished;
    }
}

void RunLog::nameByVerdict(Verdict verdict) {
    const QFileInfo written(m_file.fileName());
    const QDir folder = written.dir();
    if (verdict == Verdict::Succeeded) {
        const QString compressed = folder.filePath(finishedName(written.fileName(), verdict, true));
        // Compressed while the lock still keeps every rotation off the original.
        if (!QFileInfo::exists(compressed) && writeCompressed(written.filePath(), compressed)) {
            m_file.close();
            if (QFile::remove(written.filePath())) {
                m_file.setFileName(compressed);
                return;
            }
            // Not two copies of one run: the original stays, renamed below if it can be.
            QFile::remove(compressed);
        }
    }
    m_file.close();
    if (verdict == Verdict::Unstated)
        return;
    const QString renamed = folder.filePath(finishedName(written.fileName(), verdict, false));
    // A file of that name already there is never overwritten: the log keeps its name.
    if (QFile::rename(written.filePath(), renamed))
        m_file.setFileName(renamed);
}

void RunLog::discard() {
    m_pending.clear();
    m_flushTimer.stop();
    if (m_state == State::Writing) {
        m_file.close();
        m_file.remove();
    }
    m_state = State::Idle;
}

QString RunLog::path() const {
    return m_state == State::Idle ? QString() : m_file.fileName();
}

void RunLog::setClock(Clock clock) {
    m_clock = std::move(clock);
}

void RunLog::setRotation(const LogRotation& rotation) {
    m_rotation = rotation;
}

QString RunLog::fileName(const QString& portName, const QDateTime& startTime) {
    // The C locale's digits, whatever the user's, so that names sort by time.
    return QLocale::c().toString(startTime.toLocalTime(), QStringLiteral("yyyy-MM-dd_HH-mm-ss.zzz")) +
           QLatin1Char('_') + portPart(portName) + QStringLiteral(".log");
}

QString RunLog::finishedName(const QString& fileName, Verdict verdict, bool compressed) {
    if (verdict == Verdict::Unstated || !fileName.endsWith(QLatin1String(".log")))
        return fileName;
    const QString stem = fileName.chopped(int(qstrlen(".log")));
    if (verdict == Verdict::Failed)
        return stem + QLatin1String(LogRotation::FailedSuffix);
    return stem + QLatin1String(LogRotation::SucceededSuffix) +
           (compressed ? QLatin1String(LogRotation::CompressedSuffix) : QLatin1String());
}

QString RunLog::portPart(const QString& portName) {
    // Linux and macOS name ports by device path, Windows by "COM5" or "\\.\COM5".
    // Below /dev the path is kept, its folders joined by '-' ("/dev/pts/3" gives
    // "pts-3", which a bare "3" would not tell apart from anything), but for the
    // links under /dev/serial, whose last part already names the adapter.
    QString part = portName;
    const QString dev = QStringLiteral("/dev/");
    if (part.startsWith(dev) && !part.startsWith(dev + QStringLiteral("serial/"))) {
        part = part.mid(dev.size());
        while (part.endsWith(QLatin1Char('/')))
            part.chop(1);
        part.replace(QLatin1Char('/'), QLatin1Char('-'));
    } else {
        const auto lastSeparator =
            std::max(part.lastIndexOf(QLatin1Char('/')), part.lastIndexOf(QLatin1Char('\\')));
        part = part.mid(lastSeparator + 1);
    }
    for (auto& c : part) {
        if (!allowedInFileName(c))
            c = QLatin1Char('_');
    }
    // A by-id name can be long; its start tells the adapter, and the whole
    // file name must stay well inside what every file system takes.
    part.truncate(64);
    return part.isEmpty() ? QStringLiteral("port") : part;
}

QString RunLog::escaped(const QString& text, Backslash backslash) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code == u'\\' && backslash == Backslash::Doubled)
            out += QStringLiteral("\\\\");
        else if (code == u'\r')
            out += QStringLiteral("\\r");
        else if (code == u'\n')
            out += QStringLiteral("\\n");
        else if (code == u'\t')
            out += QStringLiteral("\\t");
        else if (code < 0x20 || (code >= 0x7f && code <= 0x9f))
            out += QStringLiteral("\\x") +
                   QString::number(code, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void RunLog::queue(Entry entry) {
    // Lines given before begin() wait for the file, with the times they were given at.
    if (m_state != State::Writing && m_state != State::Idle)
        return;
    m_pending.push_back(std::move(entry));
    if (m_state == State::Writing && !m_flushTimer.isActive())
        m_flushTimer.start();
}

void RunLog::writePending() {
    if (m_pending.empty() || m_state != State::Writing)
        return;
    QString text;
    for (const auto& entry : m_pending) {
        text += timeStamp(entry.msecs);
        // The window shows a device's bytes one character per byte.
        if (entry.fromDevice)
            text += QLatin1String(DeviceMarker) + escaped(QString::fromLatin1(entry.deviceBytes));
        else
            text += escaped(entry.text);
        text += QLatin1Char('\n');
    }
    m_pending.clear();
    writeAndFlush(text.toUtf8());
}

QString RunLog::timeStamp(qint64 msecs) {
    // Local time differs from UTC by whole seconds, so a second's local time holds for
    // each of its milliseconds.
    const qint64 second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
    if (second != m_stampSecond || m_stampPrefix.isEmpty()) {
        m_stampSecond = second;
        m_stampPrefix =
            QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(second * 1000), QStringLiteral("HH:mm:ss."));
    }
    const auto millis = static_cast<int>(msecs - second * 1000);
    return m_stampPrefix + QString::number(millis).rightJustified(3, QLatin1Char('0')) + QLatin1Char(' ');
}

void RunLog::writeAndFlush(const QByteArray& bytes) {
    if (m_file.write(bytes) != bytes.size() || !m_file.flush())
        fail(where(m_file.fileName(), m_file.errorString()));
}

void RunLog::fail(const QString& problem) {
    if (m_state == State::Failed)
        return;
    m_state = State::Failed;
    m_pending.clear();
    m_flushTimer.stop();
    // Whatever the file still buffers would only fail again on close.
    m_file.close();
    emit warning(QStringLiteral("The activity log could not be saved: ") + problem);
}
