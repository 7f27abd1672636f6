#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// A station's settings, kept as a file so that the next start opens them ready to
// run and so that every record line can name, by the file's SHA-256, the settings
// that wrote its unit. The JSON is written with its keys sorted and nothing that
// varies from one save to the next, so the same settings always hash the same.
struct StationProfile {
    QString firmwareFile;
    // Empty: any version the new firmware announces is taken.
    QString expectVersion;
    // Empty: the station's default USB ports.
    QStringList portPatterns;
    // Slot key (stationSlotKey()) -> the label the operator gave the socket.
    QMap<QString, QString> slotLabels;
    QString recordPath;
    // Empty: the host's name.
    QString stationName;
    // A libpq connection string or postgresql:// URL; never with a password in it,
    // which belongs in libpq's password or service file and not in a file that is
    // hashed, copied and shown.
    QString databaseUrl;
    bool sounds = false;

    QByteArray toJson() const;
    // Refuses anything it does not understand, by name: a setting it dropped would
    // change what the hash proves.
    static std::optional<StationProfile> fromJson(const QByteArray& json, QString* error);
    // Written whole or not at all (a crash or a power cut leaves the old file).
    bool save(const QString& path, QString* error) const;
    static std::optional<StationProfile> load(const QString& path, QString* error);
    // Hex SHA-256 of toJson().
    QString sha256() const;

    // The station's name as records give it: stationName, or the host's name.
    QString effectiveStationName() const;
    // Why a connection string may not be kept (a password in it, or not one at all); empty when it may.
    static QString databaseUrlProblem(const QString& url);

    bool operator==(const StationProfile& other) const;
    bool operator!=(const StationProfile& other) const { return !(*this == other); }
};
