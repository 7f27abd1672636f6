#pragma once

// Run logs read back as a user or support reads them: the header, the timed lines
// without their times (the device's text apart), and the result and state lines.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

// A run log read back: its header, its timed lines without their times (device
// text apart), and the two closing lines.
struct ReadLog {
    QStringList header;
    QStringList lines;
    QStringList deviceLines;
    QString result;
    QString state;
    bool timesWellFormed = true;
};

// The log writes control characters as escapes, so that one record is one line.
inline QString unescaped(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('\\') || i + 1 == text.size()) {
            out += text.at(i);
            continue;
        }
        const QChar next = text.at(++i);
        if (next == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (next == QLatin1Char('x') && i + 2 < text.size()) {
            out += QChar(text.mid(i + 1, 2).toUShort(nullptr, 16));
            i += 2;
        } else
            out += next;
    }
    return out;
}

// A log's text; a successful run's log is compressed, and read as support would, with zcat.
inline QByteArray runLogText(const QString& path) {
    if (path.endsWith(QLatin1String(".gz"))) {
        QProcess gzip;
        gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
        if (!gzip.waitForFinished(30000) || gzip.exitStatus() != QProcess::NormalExit || gzip.exitCode() != 0)
            return {};
        return gzip.readAllStandardOutput();
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline ReadLog readLog(const QString& path) {
    ReadLog log;
    if (!QFileInfo::exists(path))
        return log;
    const auto all = QString::fromUtf8(runLogText(path)).split(QLatin1Char('\n'));
    static const QRegularExpression timed(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (.*)$"));
    bool inHeader = true;
    for (auto line : all) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (inHeader) {
            if (line.isEmpty())
                inHeader = false;
            else
                log.header.append(line);
            continue;
        }
        if (line.isEmpty())
            continue;
        const auto match = timed.match(line);
        if (!match.hasMatch()) {
            log.timesWellFormed = false;
            continue;
        }
        const auto text = unescaped(match.captured(1));
        if (text.startsWith(QStringLiteral("device: ")))
            log.deviceLines.append(text);
        else if (text.startsWith(QStringLiteral("Result: ")))
            log.result = text.mid(8);
        else if (text.startsWith(QStringLiteral("Device state: ")))
            log.state = text.mid(14);
        else
            log.lines.append(text);
    }
    return log;
}

// The run logs in a folder, oldest first (the names sort by time), the
// successful runs' compressed ones with the rest.
inline QStringList runLogs(const QString& folder) {
    QStringList paths;
    const auto names = QDir(folder).entryList({QStringLiteral("*.log"), QStringLiteral("*_ok.log.gz")},
                                              QDir::Files, QDir::Name);
    for (const auto& name : names)
        paths.append(QDir(folder).filePath(name));
    return paths;
}

// The lines the expanded view adds to the activity log.
inline bool isDetailLine(const QString& line) {
    return line.startsWith(QStringLiteral("TX: ")) || line == QStringLiteral("[OK] Received") ||
           line == QStringLiteral("MakePkt Called [DATA]");
}

inline QString sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}
