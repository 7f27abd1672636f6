#include "gui/station/adminpin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSaveFile>

#include <utility>

namespace {

constexpr int HashBytes = 32;
constexpr int SaltBytes = 16;

// Compares without returning early, so that the time taken tells nothing of where they differ.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}

QJsonObject stored(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

AdminPin::AdminPin(QString path)
    : m_path(std::move(path)) {}

QByteArray AdminPin::pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations, int length) {
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
    QByteArray out;
    for (quint32 block = 1; out.size() < length; ++block) {
        QByteArray index(4, '\0');
        index[0] = static_cast<char>(block >> 24);
        index[1] = static_cast<char>(block >> 16);
        index[2] = static_cast<char>(block >> 8);
        index[3] = static_cast<char>(block);
        mac.reset();
        mac.addData(salt);
        mac.addData(index);
        QByteArray u = mac.result();
        QByteArray t = u;
        for (int i = 1; i < iterations; ++i) {
            mac.reset();
            mac.addData(u);
            u = mac.result();
            for (qsizetype j = 0; j < t.size(); ++j)
                t[j] = static_cast<char>(t.at(j) ^ u.at(j));
        }
        out += t;
    }
    return out.left(length);
}

QString AdminPin::refusal(const QString& pin) {
    if (pin.size() < ShortestPin)
        return QStringLiteral("The PIN needs at least %1 digits.").arg(ShortestPin);
    for (const QChar c : pin) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QStringLiteral("The PIN is digits only.");
    }
    return QString();
}

bool AdminPin::isSet() const {
    const auto object = stored(m_path);
    return !object.value(QStringLiteral("hash")).toString().isEmpty();
}

bool AdminPin::set(const QString& pin, QString* error) {
    if (const auto why = refusal(pin); !why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    QByteArray salt(SaltBytes, '\0');
    for (auto& byte : salt)
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    const QJsonObject object{
        {QStringLiteral("algorithm"), QStringLiteral("pbkdf2-hmac-sha256")},
        {QStringLiteral("iterations"), Iterations},
        {QStringLiteral("salt"), QString::fromLatin1(salt.toBase64())},
        {QStringLiteral("hash"),
         QString::fromLatin1(pbkdf2(pin.toUtf8(), salt, Iterations, HashBytes).toBase64())},
    };
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(object).toJson()) < 0 ||
        !file.commit()) {
        if (error)
            *error = QStringLiteral("The PIN could not be kept in %1: %2").arg(m_path, file.errorString());
        return false;
    }
    // Only its owner reads the hash.
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

bool AdminPin::check(const QString& pin) const {
    const auto object = stored(m_path);
    const auto salt = QByteArray::fromBase64(object.value(QStringLiteral("salt")).toString().toLatin1());
    const auto hash = QByteArray::fromBase64(object.value(QStringLiteral("hash")).toString().toLatin1());
    const int iterations = object.value(QStringLiteral("iterations")).toInt();
    if (object.value(QStringLiteral("algorithm")).toString() != QLatin1String("pbkdf2-hmac-sha256") ||
        hash.size() != HashBytes || salt.isEmpty() || iterations < 1 || pin.isEmpty())
        return false;
    return sameBytes(pbkdf2(pin.toUtf8(), salt, iterations, HashBytes), hash);
}
