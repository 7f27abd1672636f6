#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <functional>

// The host's end of the link in these tests: a QSerialPort with the line settings the
// application uses, remembering every read as a separate chunk.
class HostPort final : public QObject {
    Q_OBJECT
public:
    explicit HostPort(QObject* parent = nullptr);

    bool open(const QString& path);
    void close() { m_port.close(); }
    void send(const QByteArray& bytes);
    // Waits until at least n bytes have arrived since the last take().
    bool waitForBytes(qsizetype n, int timeoutMs = 5000);
    // Waits until a chunk containing the byte has arrived.
    bool waitForByte(char byte, int timeoutMs = 5000);
    QByteArray data() const { return m_data; }
    QList<QByteArray> chunks() const { return m_chunks; }
    // Hands over what arrived so far and starts afresh.
    QByteArray take();
    QSerialPort& port() { return m_port; }

private:
    bool waitFor(const std::function<bool()>& done, int timeoutMs);

    QSerialPort m_port;
    QByteArray m_data;
    QList<QByteArray> m_chunks;
};
