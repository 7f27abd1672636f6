#include "stationrecord.h"

#include "platform/appendfile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QRegularExpression>

namespace {

// Excel reads a CSV file as UTF-8 only when it starts with the byte-order mark;
// without it a non-ASCII path or message turns into the locale's code page.
const QByteArray byteOrderMark("\xEF\xBB\xBF");

QString quoted(const QString& value) {
    QString doubled = value;
    doubled.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

// What a spreadsheet starts a formula (or, after a tab or a carriage return that it
// strips, a formula) with.
bool looksLikeFormula(const QString& value) {
    if (value.isEmpty())
        return false;
    switch (value.front().unicode()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        return true;
    default:
        return false;
    }
}

// Text that a spreadsheet would turn into a number, losing its leading zeros or its
// last digits: "0001" becomes 1, a 20-digit serial number 1.23E+19.
bool looksLikeNumber(const QString& value) {
    static const QRegularExpression number(QStringLiteral("^[0-9]+([.,][0-9]+)?([eE][0-9]+)?$"));
    return number.match(value).hasMatch();
}

// A formula whose value is the text itself: every spreadsheet that evaluates it shows
// the text as it is, and one that does not shows it with its `="…"` around it, still
// whole.
QString textConstant(const QString& value) {
    QString doubled = value;
    doubled.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return quoted(QStringLiteral("=\"") + doubled + QLatin1Char('"'));
}

bool isNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

QString csvValue(const QString& field, const QVariant& value) {
    if (isNumber(value))
        return value.toString();
    const auto text = value.toString();
    if (text.isEmpty())
        return text;
    // The adapter's USB IDs are four hex digits, "0403" as much as "1A86": the whole
    // column is text, so that it sorts and filters as one.
    if (field == QLatin1String("vid") || field == QLatin1String("pid") || looksLikeNumber(text))
        return textConstant(text);
    return StationRecord::csvField(text);
}

QByteArray csvHeader() {
    QStringList header;
    for (const auto& name : StationRecord::fields())
        header.append(StationRecord::csvField(name));
    return byteOrderMark + header.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

} // namespace

const QStringList& StationRecord::fields() {
    static const QStringList names{
        QStringLiteral("time"),     QStringLiteral("seconds"), QStringLiteral("port"),
        QStringLiteral("serial"),   QStringLiteral("vid"),     QStringLiteral("pid"),
        QStringLiteral("location"), QStringLiteral("model"),   QStringLiteral("before"),
        QStringLiteral("after"),    QStringLiteral("result"),  QStringLiteral("code"),
        QStringLiteral("reason"),   QStringLiteral("state"),   QStringLiteral("entry"),
        QStringLiteral("file"),     QStringLiteral("sha256"),  QStringLiteral("version"),
        QStringLiteral("log")};
    return names;
}

bool StationRecord::open(const QString& path) {
    m_path = path;
    m_csv = path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    m_open = false;
    m_tornTail = false;
    m_error.clear();
    if (!write(QByteArray(), true))
        return false;
    m_open = true;
    return true;
}

QString StationRecord::csvField(const QString& value) {
    // OWASP's advice: a leading quote makes the spreadsheet show the text, and the
    // quotes around it keep a separator inside it from starting a new cell that
    // could itself be a formula.
    if (looksLikeFormula(value))
        return quoted(QLatin1Char('\'') + value);
    // RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled.
    if (value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"')) ||
        value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
        return quoted(value);
    return value;
}

QByteArray StationRecord::csvLine(const QList<QPair<QString, QVariant>>& values) const {
    QStringList row;
    for (const auto& name : fields()) {
        QVariant value;
        for (const auto& [key, given] : values) {
            if (key == name)
                value = given;
        }
        row.append(csvValue(name, value));
    }
    return row.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

bool StationRecord::append(const QList<QPair<QString, QVariant>>& values) {
    if (!m_open)
        return false;
    if (m_csv)
        return write(csvLine(values), false);
    QJsonObject object;
    for (const auto& [key, value] : values)
        object.insert(key, QJsonValue::fromVariant(value));
    return write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n', false);
}

bool StationRecord::write(const QByteArray& line, bool opening) {
    AppendFile file;
    if (!file.open(m_path)) {
        m_error = file.errorString();
        return false;
    }
    // A new, emptied or replaced-by-an-empty file starts with the header. A pipe or a
    // device has no size to tell: it gets the header once, as the station starts.
    const bool empty = file.isRegular() ? file.sizeAtOpen() == 0 : opening;
    QByteArray bytes;
    if (m_csv && empty) {
        bytes = csvHeader();
    } else if (!line.isEmpty()) {
        // A line cut short earlier (or a file saved without its last line break) is
        // ended first, so that this line is never read as the end of that one.
        const auto last = file.lastByte();
        const bool torn = last ? *last != '\n' : m_tornTail;
        if (torn)
            bytes = (m_csv && last != '\r') ? "\r\n" : "\n";
    }
    bytes += line;
    if (bytes.isEmpty())
        return true;

    const qint64 written = file.write(bytes);
    if (written == bytes.size() && file.sync()) {
        if (file.created())
            AppendFile::syncFolder(m_path);
        m_tornTail = false;
        return true;
    }
    m_error = file.errorString();
    // Cut back to the length it had, so that the bytes written are never finished
    // later by another line's end. Where that cannot be done, the next line ends it.
    const bool cutBack = file.isRegular() && file.truncate(file.sizeAtOpen());
    if (!cutBack && written > 0)
        m_tornTail = bytes.at(written - 1) != '\n';
    return false;
}
