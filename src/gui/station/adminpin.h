#pragma once

#include <QByteArray>
#include <QString>

// The administrator's PIN, kept only as a salted, slow hash (PBKDF2-HMAC-SHA256)
// in a small file of its own: a copy of the file tells nothing quicker than
// trying every PIN through the hash. There is no PIN until one is set.
class AdminPin final {
public:
    // The iterations of a PIN set now; a stored hash keeps the count it was made with.
    static constexpr int Iterations = 120000;
    static constexpr int ShortestPin = 4;

    explicit AdminPin(QString path);

    QString path() const { return m_path; }
    bool isSet() const;
    // A PIN of at least ShortestPin digits; the file is written whole or not at all.
    bool set(const QString& pin, QString* error);
    bool check(const QString& pin) const;

    // Why a PIN cannot be set, or empty.
    static QString refusal(const QString& pin);
    // RFC 8018's PBKDF2 with HMAC-SHA256.
    static QByteArray pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations, int length);

private:
    QString m_path;
};
