#include "stationrecord.h"

#include "platform/appendfile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QRegularExpression>

#include <cmath>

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

// The raw rows of CSV text, a quoted field's line breaks kept inside it.
QList<QByteArray> csvRows(const QByteArray& text) {
    QList<QByteArray> rows;
    bool inQuotes = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == '\n' && !inQuotes) {
            QByteArray row = text.mid(start, i - start);
            if (row.endsWith('\r'))
                row.chop(1);
            rows.append(row);
            start = i + 1;
        }
    }
    if (start < text.size())
        rows.append(text.mid(start));
    return rows;
}

// What a cell written by csvValue() says: `="0001"` gives 0001, `'=SUM()` gives =SUM().
QString cellText(const QString& cell) {
    if (cell.size() >= 3 && cell.startsWith(QStringLiteral("=\"")) && cell.endsWith(QLatin1Char('"')))
        return cell.mid(2, cell.size() - 3).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    if (cell.size() >= 2 && cell.front() == QLatin1Char('\'') && looksLikeFormula(cell.mid(1)))
        return cell.mid(1);
    return cell;
}

QString jsonText(const QJsonValue& value) {
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (number == std::floor(number) && std::abs(number) < 1e15)
            return QString::number(static_cast<qint64>(number));
        return QString::number(number);
    }
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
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
        QStringLiteral("log"),      QStringLiteral("attempt"), QStringLiteral("unit"),
        QStringLiteral("station"),  QStringLiteral("seq"),     QStringLiteral("slot"),
        QStringLiteral("label"),    QStringLiteral("profile")};
    return names;
}

bool StationRecord::open(const QString& path) {
    m_path = path;
    m_csv = path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    m_open = false;
    m_tornTail = false;
    m_error.clear();
    m_warning.clear();
    m_columns = fields();
    if (m_csv)
        takeColumns();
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
    for (const auto& name : m_columns) {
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
        m_columns = fields();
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

void StationRecord::takeColumns() {
    // A CSV file begun by an earlier version keeps its own columns: a row in
    // another order or longer than its header would be read under the wrong names.
    QFile file(m_path);
    if (!QFileInfo(m_path).isFile() || !file.open(QIODevice::ReadOnly))
        return;
    QByteArray header = file.readLine(64 * 1024);
    if (header.startsWith(byteOrderMark))
        header.remove(0, byteOrderMark.size());
    while (header.endsWith('\n') || header.endsWith('\r'))
        header.chop(1);
    if (header.isEmpty())
        return;
    const QStringList columns = csvCells(header);
    if (columns == fields())
        return;
    QStringList missing;
    for (const auto& name : fields()) {
        if (!columns.contains(name))
            missing.append(name);
    }
    m_columns = columns;
    if (!missing.isEmpty())
        m_warning = QStringLiteral("the record %1 has the columns of another version: %2 are not written "
                                   "to it (name a new file to have them)")
                        .arg(m_path, missing.join(QStringLiteral(", ")));
}

QStringList StationRecord::csvCells(const QByteArray& row) {
    const QString text = QString::fromUtf8(row);
    QStringList cells;
    QString cell;
    bool inQuotes = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    cell += c;
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                cell += c;
            }
        } else if (c == QLatin1Char('"')) {
            inQuotes = true;
        } else if (c == QLatin1Char(',')) {
            cells.append(cellText(cell));
            cell.clear();
        } else {
            cell += c;
        }
    }
    cells.append(cellText(cell));
    return cells;
}

QList<StationRecord::Line> StationRecord::read(const QString& path, qint64 tailBytes, bool* whole) {
    QList<Line> lines;
    if (whole)
        *whole = false;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return lines;
    const bool csv = path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    const qint64 size = file.size();
    const bool fromStart = tailBytes < 0 || tailBytes >= size;
    QStringList columns = fields();
    if (csv) {
        QByteArray header = file.readLine(64 * 1024);
        if (header.startsWith(byteOrderMark))
            header.remove(0, byteOrderMark.size());
        while (header.endsWith('\n') || header.endsWith('\r'))
            header.chop(1);
        if (!header.isEmpty())
            columns = csvCells(header);
    }
    if (!file.seek(fromStart ? 0 : size - tailBytes))
        return lines;
    QByteArray text = file.readAll();
    if (!fromStart) {
        // The first line read from the middle of the file is a piece of one.
        const auto newline = text.indexOf('\n');
        text = newline < 0 ? QByteArray() : text.mid(newline + 1);
    }
    if (whole)
        *whole = fromStart;
    // The header was read apart; here it is the first row of a whole file.
    bool skipHeader = csv && fromStart;
    const auto rows = csv ? csvRows(text) : text.split('\n');
    for (const auto& row : rows) {
        if (skipHeader) {
            skipHeader = false;
            continue;
        }
        if (row.trimmed().isEmpty())
            continue;
        Line line;
        if (csv) {
            const auto cells = csvCells(row);
            if (cells.size() != columns.size())
                continue;
            for (qsizetype i = 0; i < cells.size(); ++i)
                line.insert(columns.at(i), cells.at(i));
        } else {
            QJsonParseError error{};
            const auto document = QJsonDocument::fromJson(row, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject())
                continue;
            const auto object = document.object();
            for (auto it = object.begin(); it != object.end(); ++it)
                line.insert(it.key(), jsonText(it.value()));
        }
        lines.append(line);
    }
    return lines;
}
