#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

// The device's end of a pseudo-terminal pair. The application opens the slave path
// with its serial-port control, exactly as it would open a USB-serial adapter.
//
// The slave is put in raw mode once, on a slave descriptor this object keeps open for
// its whole life: every byte value passes unchanged (no CR translation, no XON/XOFF,
// no signals, no echo), and the master never sees a hang-up while the application
// closes and reopens the port between discovery and the programming run.
class PseudoTerminal final : public QObject {
    Q_OBJECT
public:
    explicit PseudoTerminal(QObject* parent = nullptr);
    ~PseudoTerminal() override;

    bool open(QString* error = nullptr);
    // Closes both descriptors, which frees the pair: the application's port reports
    // an error and the slave path disappears, as when the cable is pulled.
    void close();
    bool isOpen() const { return m_master >= 0; }
    QString slavePath() const { return m_slavePath; }

    // Hands the bytes to the kernel in one write when it takes them all, so the
    // application reads them as one chunk. Bytes it cannot take yet wait, in order.
    void write(const QByteArray& bytes);
    qint64 pendingBytes() const;

signals:
    void received(const QByteArray& bytes);
    void closed();

private:
    void readMaster();
    void flushOutput();
    void suspendReading();

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QTimer* m_retryTimer = nullptr;
    QList<QByteArray> m_output;
};
