/*
 * Reads, checks, writes and hashes a station's settings as JSON. fromJson parses the text and
 * refuses unknown keys, wrong types, control characters, an expected version not shaped like
 * v1.2.4, and a database connection that holds a password or is of neither accepted form. toJson
 * always renders every field with sorted keys, so sha256() and operator== both compare settings by
 * that one text. save() runs the connection check again before writing through QSaveFile, and
 * load() caps its read at MaxProfileBytes before handing the bytes to fromJson.
 */
#include "engine/station/stationprofile.h"

#include "platform/appendfile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>
#include <QUrl>

namespace {

// A settings file is a few hundred bytes; anything this size is not one.
constexpr qint64 MaxProfileBytes = 1024 * 1024;

// The JSON keys. fromJson matches every key it finds against these and refuses any other, naming
// it.
const QString FirmwareFileKey = QStringLiteral("firmwareFile");
const QString ExpectVersionKey = QStringLiteral("expectVersion");
const QString PortPatternsKey = QStringLiteral("portPatterns");
const QString SlotLabelsKey = QStringLiteral("slotLabels");
const QString RecordPathKey = QStringLiteral("recordPath");
const QString StationNameKey = QStringLiteral("stationName");
const QString DatabaseUrlKey = QStringLiteral("databaseUrl");
const QString SoundsKey = QStringLiteral("sounds");

// A caller that wants only success or failure passes a null error.
void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

// Tabs and line breaks are control characters too, so any text that passes this check is a single
// line.
bool hasControl(const QString& text) {
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// libpq's keyword/value form: `host=a port=5432 password='x y'`. The keywords
// found, or nothing when the text is not of that form.
std::optional<QStringList> connectionKeywords(const QString& text) {
    // Examples: "host=a password='x y'" gives host and password; "host a" gives nothing; empty or
    // all-blank text gives an empty list, which the caller accepts.
    QStringList keys;
    qsizetype i = 0;
    const qsizetype n = text.size();
    const auto skipSpace = [&] {
        while (i < n && text.at(i).isSpace())
            ++i;
    };
    while (true) {
        skipSpace();
        if (i >= n)
            return keys;
        // A key runs up to a space or '=', and spaces before the '=' are skipped, so "host = a" is
        // still read as host.
        const qsizetype keyStart = i;
        while (i < n && !text.at(i).isSpace() && text.at(i) != QLatin1Char('='))
            ++i;
        const QString key = text.mid(keyStart, i - keyStart);
        skipSpace();
        if (key.isEmpty() || i >= n || text.at(i) != QLatin1Char('='))
            return std::nullopt;
        ++i;
        skipSpace();
        // A quoted value may hold spaces. A backslash skips the character after it, so in 'it\'s'
        // the escaped quote does not end the value.
        if (i < n && text.at(i) == QLatin1Char('\'')) {
            ++i;
            bool closed = false;
            while (i < n) {
                if (text.at(i) == QLatin1Char('\\') && i + 1 < n) {
                    i += 2;
                    continue;
                }
                if (text.at(i) == QLatin1Char('\'')) {
                    closed = true;
                    ++i;
                    break;
                }
                ++i;
            }
            // A quote that is never closed means the text is not of this form at all.
            if (!closed)
                return std::nullopt;
        } else {
            while (i < n && !text.at(i).isSpace())
                ++i;
        }
        // Keys are lowercased, so PASSWORD= is caught by the check for "password".
        keys.append(key.toLower());
    }
}

} // namespace

// Blank text is no problem, because the profile then names no database.
QString StationProfile::databaseUrlProblem(const QString& url) {
    const QString text = url.trimmed();
    if (text.isEmpty())
        return QString();
    if (hasControl(text))
        return QStringLiteral("the database connection has a control character in it");
    const QString refused = QStringLiteral("the database connection holds a password: keep it in libpq's "
                                           "password file (~/.pgpass) or service file instead");
    static const QRegularExpression scheme(QStringLiteral("^postgres(ql)?://"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (const auto match = scheme.match(text); match.hasMatch()) {
        const QString rest = text.mid(match.capturedLength());
        // The authority ends at the path or the query; a user's password sits before its last '@'.
        qsizetype end = rest.size();
        for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
            const auto at = rest.indexOf(stop);
            if (at >= 0 && at < end)
                end = at;
        }
        const QString authority = rest.left(end);
        const auto at = authority.lastIndexOf(QLatin1Char('@'));
        if (at >= 0 && authority.left(at).contains(QLatin1Char(':')))
            return refused;
        // A password given as a query parameter is refused too. The parameter name is
        // percent-decoded first, so %70assword is caught as well.
        const auto question = rest.indexOf(QLatin1Char('?'));
        if (question >= 0) {
            const auto parameters = rest.mid(question + 1).split(QLatin1Char('&'));
            for (const auto& parameter : parameters) {
                const auto name =
                    QUrl::fromPercentEncoding(parameter.section(QLatin1Char('='), 0, 0).toUtf8());
                if (name.trimmed().compare(QLatin1String("password"), Qt::CaseInsensitive) == 0)
                    return refused;
            }
        }
        return QString();
    }
    // Text without the URL scheme has to parse as keyword=value pairs. A bare "mydb" has no '=',
    // so it fails here and gets the message below.
    const auto keys = connectionKeywords(text);
    if (!keys)
        return QStringLiteral("the database connection is neither a postgresql:// URL nor a libpq "
                              "connection string (host=... dbname=...)");
    if (keys->contains(QLatin1String("password")))
        return refused;
    return QString();
}

// Every field is written, empty ones included. The text therefore always has the same set of keys.
QByteArray StationProfile::toJson() const {
    QJsonObject labels;
    for (auto it = slotLabels.cbegin(); it != slotLabels.cend(); ++it)
        labels.insert(it.key(), it.value());
    // QJsonObject keeps its keys sorted, so the text depends on the values alone.
    const QJsonObject object{
        {FirmwareFileKey, firmwareFile},
        {ExpectVersionKey, expectVersion},
        {PortPatternsKey, QJsonArray::fromStringList(portPatterns)},
        {SlotLabelsKey, labels},
        {RecordPathKey, recordPath},
        {StationNameKey, stationName},
        {DatabaseUrlKey, databaseUrl},
        {SoundsKey, sounds},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

std::optional<StationProfile> StationProfile::fromJson(const QByteArray& json, QString* error) {
    QJsonParseError parse{};
    const auto document = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError) {
        setError(error, QStringLiteral("not a station profile: %1 at byte %2")
                            .arg(parse.errorString())
                            .arg(parse.offset));
        return std::nullopt;
    }
    if (!document.isObject()) {
        setError(error, QStringLiteral("not a station profile: no settings object"));
        return std::nullopt;
    }
    const auto object = document.object();
    StationProfile profile;
    const auto wrongType = [error](const QString& key, const char* what) {
        setError(error, QStringLiteral("the setting %1 must be %2").arg(key, QLatin1String(what)));
        return std::nullopt;
    };
    // The first bad key ends the parse. The error then names that key and says what the key must
    // hold.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString& key = it.key();
        const QJsonValue value = it.value();
        if (key == PortPatternsKey) {
            if (!value.isArray())
                return wrongType(key, "a list of port names or patterns");
            for (const auto& item : value.toArray()) {
                // A pattern that is not a string, or is empty or all blank, refuses the whole
                // list.
                if (!item.isString() || item.toString().trimmed().isEmpty())
                    return wrongType(key, "a list of port names or patterns");
                profile.portPatterns.append(item.toString());
            }
        } else if (key == SlotLabelsKey) {
            if (!value.isObject())
                return wrongType(key, "a map of slots to labels");
            const auto labels = value.toObject();
            for (auto label = labels.begin(); label != labels.end(); ++label) {
                if (!label.value().isString() || hasControl(label.value().toString()))
                    return wrongType(key, "a map of slots to labels");
                profile.slotLabels.insert(label.key(), label.value().toString());
            }
        } else if (key == SoundsKey) {
            if (!value.isBool())
                return wrongType(key, "true or false");
            profile.sounds = value.toBool();
        } else {
            // The other keys each map to one string member. A null pointer here marks a key the
            // profile does not know.
            QString* text = key == FirmwareFileKey    ? &profile.firmwareFile
                            : key == ExpectVersionKey ? &profile.expectVersion
                            : key == RecordPathKey    ? &profile.recordPath
                            : key == StationNameKey   ? &profile.stationName
                            : key == DatabaseUrlKey   ? &profile.databaseUrl
                                                      : nullptr;
            if (!text) {
                setError(error, QStringLiteral("unknown setting %1 in the station profile").arg(key));
                return std::nullopt;
            }
            if (!value.isString() || hasControl(value.toString()))
                return wrongType(key, "a line of text");
            *text = value.toString();
        }
    }
    // "v1.2.4" matches this pattern, while "1.2.4" and "v1.2" do not. An empty expected version is
    // left alone and means any version is taken.
    static const QRegularExpression label(QStringLiteral("^v\\d+\\.\\d+\\.\\d+$"));
    if (!profile.expectVersion.isEmpty() && !label.match(profile.expectVersion).hasMatch()) {
        setError(error, QStringLiteral("the expected version must be a label as devices show it, such as "
                                       "v1.2.4, not %1")
                            .arg(profile.expectVersion));
        return std::nullopt;
    }
    // This check runs after parsing, so a profile that fromJson returns never holds a password in
    // its connection string.
    if (const auto problem = databaseUrlProblem(profile.databaseUrl); !problem.isEmpty()) {
        setError(error, problem);
        return std::nullopt;
    }
    return profile;
}

// The connection check runs again before writing, so a profile built in memory with a password is
// never written out.
bool StationProfile::save(const QString& path, QString* error) const {
    if (const auto problem = databaseUrlProblem(databaseUrl); !problem.isEmpty()) {
        setError(error, problem);
        return false;
    }
    // QSaveFile writes beside the file and renames it over the old one once synced:
    // a crash leaves either file, whole.
    QSaveFile file(path);
    const QByteArray bytes = toJson();
    // If the open, a short write or the commit fails, QSaveFile discards its temporary file and
    // the old profile stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        setError(error, file.errorString());
        return false;
    }
    AppendFile::syncFolder(path);
    return true;
}

std::optional<StationProfile> StationProfile::load(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, file.errorString());
        return std::nullopt;
    }
    // One byte past the cap is read. A file of exactly MaxProfileBytes is accepted, and a longer
    // one is refused without reading the rest of it.
    const QByteArray bytes = file.read(MaxProfileBytes + 1);
    if (bytes.size() > MaxProfileBytes) {
        setError(error, QStringLiteral("not a station profile: larger than %1 bytes").arg(MaxProfileBytes));
        return std::nullopt;
    }
    return fromJson(bytes, error);
}

// The hash is taken over toJson() and not over the file's bytes. Equal settings hash the same even
// when the file on disk was laid out differently.
QString StationProfile::sha256() const {
    return QString::fromLatin1(QCryptographicHash::hash(toJson(), QCryptographicHash::Sha256).toHex());
}

// A blank or whitespace-only name falls back to the host's name.
QString StationProfile::effectiveStationName() const {
    const QString name = stationName.trimmed();
    return name.isEmpty() ? QSysInfo::machineHostName() : name;
}

// Comparing the rendered text compares every field, including the order of portPatterns.
bool StationProfile::operator==(const StationProfile& other) const {
    return toJson() == other.toJson();
}
