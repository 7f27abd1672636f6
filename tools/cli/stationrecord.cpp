#include "stationrecord.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

const QStringList& StationRecord::fields() {
    static const QStringList names{
        QStringLiteral("time"),     QStringLiteral("seconds"), QStringLiteral("port"),
        QStringLiteral("serial"),   QStringLiteral("vid"),     QStringLiteral("pid"),
        QStringLiteral("location"), QStringLiteral("model"),   QStringLiteral("before"),
        QStringLiteral("after"),    QStringLiteral("result"),  QStringLiteral("code"),
        QStringLiteral("reason"),   QStringLiteral("state"),   QStringLiteral("file"),
        QStringLiteral("sha256"),   QStringLiteral("version"), QStringLiteral("log")};
    return names;
}

bool StationRecord::open(const QString& path) {
    m_csv = path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    if (m_csv && m_file.size() == 0) {
        QStringList header;
        for (const auto& name : fields())
            header.append(csvField(name));
        return writeDurably(header.join(QLatin1Char(',')).toUtf8() + "\r\n");
    }
    return true;
}

QString StationRecord::csvField(const QString& value) {
    // RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled.
    if (!value.contains(QLatin1Char(',')) && !value.contains(QLatin1Char('"')) &&
        !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')))
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool StationRecord::append(const QList<QPair<QString, QVariant>>& values) {
    if (!m_file.isOpen())
        return false;
    if (m_csv) {
        QStringList row;
        for (const auto& name : fields()) {
            QVariant value;
            for (const auto& [key, given] : values) {
                if (key == name)
                    value = given;
            }
            row.append(csvField(value.toString()));
        }
        return writeDurably(row.join(QLatin1Char(',')).toUtf8() + "\r\n");
    }
    QJsonObject object;
    for (const auto& [key, value] : values)
        object.insert(key, QJsonValue::fromVariant(value));
    return writeDurably(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

bool StationRecord::writeDurably(const QByteArray& bytes) {
    if (m_file.write(bytes) != bytes.size() || !m_file.flush())
        return false;
#ifdef Q_OS_WIN
    return ::_commit(m_file.handle()) == 0;
#else
    return ::fsync(m_file.handle()) == 0;
#endif
}
