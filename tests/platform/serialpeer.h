#pragma once

// The far end of a serial port for the serial-control contract suite: it sees
// what the control wrote, sends bytes towards it, and can vanish like an
// unplugged adapter.
#include "platform/portinfo.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#ifndef Q_OS_WIN
#include "support/ptypair.h"
#endif

#include <memory>

class SerialPeer {
public:
    virtual ~SerialPeer() = default;
    virtual bool ok() const = 0;
    virtual PortInfo port() const = 0;
    // Bytes the peer has received from the control since the last call,
    // collected for up to timeoutMs or until `expected` bytes are there.
    // It blocks: the control's event loop does not run meanwhile.
    virtual QByteArray received(qsizetype expected, int timeoutMs) = 0;
    virtual bool send(const QByteArray& bytes) = 0;
    virtual void hangUp() = 0;

    static std::unique_ptr<SerialPeer> create();
};

#ifndef Q_OS_WIN
// In-process: a pseudo-terminal whose master side is the device.
class PtyPeer final : public SerialPeer {
public:
    bool ok() const override { return m_pty.ok(); }
    PortInfo port() const override { return {m_pty.slavePath(), QStringLiteral("pty"), m_pty.slavePath()}; }
    QByteArray received(qsizetype expected, int timeoutMs) override {
        QByteArray out;
        QDeadlineTimer deadline(timeoutMs);
        while (out.size() < expected && !deadline.hasExpired())
            out.append(m_pty.read(20));
        return out;
    }
    bool send(const QByteArray& bytes) override { return m_pty.write(bytes); }
    void hangUp() override { m_pty.closeAll(); }

private:
    PtyPair m_pty;
};

inline std::unique_ptr<SerialPeer> SerialPeer::create() {
    return std::make_unique<PtyPeer>();
}
#else
// Under Wine: the port (TARNWICK_CONTRACT_PORT, "COM7") is a Linux
// pseudo-terminal whose master side a relay process holds (serialrelay.py).
// The relay appends what it receives to <dir>/received and obeys the lines
// appended to <dir>/commands; <dir> is TARNWICK_CONTRACT_RELAY, the relay's
// folder as this program sees it. Each peer starts on a fresh terminal.
class RelayPeer final : public SerialPeer {
public:
    RelayPeer()
        : m_portName(qEnvironmentVariable("TARNWICK_CONTRACT_PORT"))
        , m_dir(qEnvironmentVariable("TARNWICK_CONTRACT_RELAY")) {
        if (m_portName.isEmpty() || !QFile::exists(m_dir.filePath("commands")))
            return;
        static int resets = 0;
        const QByteArray tag = QByteArray::number(++resets);
        if (!command("reset " + tag))
            return;
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            QFile status(m_dir.filePath("status"));
            if (status.open(QIODevice::ReadOnly) && status.readAll().trimmed() == "ready " + tag) {
                m_ready = true;
                return;
            }
            QThread::msleep(10);
        }
    }

    bool ok() const override { return m_ready; }
    PortInfo port() const override { return {m_portName, QStringLiteral("relay"), m_portName}; }
    QByteArray received(qsizetype expected, int timeoutMs) override {
        QByteArray out;
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            QFile file(m_dir.filePath("received"));
            if (file.open(QIODevice::ReadOnly))
                out = file.readAll().mid(m_consumed);
            if (out.size() >= expected || deadline.hasExpired())
                break;
            QThread::msleep(10);
        }
        m_consumed += out.size();
        return out;
    }
    bool send(const QByteArray& bytes) override { return command("send " + bytes.toHex()); }
    void hangUp() override { command("hangup"); }

private:
    bool command(const QByteArray& line) {
        QFile file(m_dir.filePath("commands"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        return file.write(line + '\n') == line.size() + 1;
    }

    QString m_portName;
    QDir m_dir;
    qsizetype m_consumed = 0;
    bool m_ready = false;
};

inline std::unique_ptr<SerialPeer> SerialPeer::create() {
    return std::make_unique<RelayPeer>();
}
#endif
