#pragma once

#include "platform/nativeserialcontrol.h"
#include "platform/serialcontrol.h"

#include <QTimer>

#include <memory>
#include <utility>

// A serial control whose open takes far longer than a port's discovery
// period for one port, as a Bluetooth serial port's does while it connects.
class SlowOpenControl final : public SerialControl {
public:
    SlowOpenControl(QString slowPort, int openMs)
        : m_inner(createNativeSerialControl())
        , m_slowPort(std::move(slowPort)) {
        m_delay.setSingleShot(true);
        m_delay.setInterval(openMs);
        connect(&m_delay, &QTimer::timeout, this, [this] {
            ++lateOpens;
            Q_EMIT openFinished(m_inner->open());
        });
        connect(m_inner.get(), &SerialControl::dataAvailable, this, &SerialControl::dataAvailable);
        connect(m_inner.get(), &SerialControl::errorOccurred, this, &SerialControl::errorOccurred);
    }
    void setPort(const PortInfo& port) override {
        m_delay.stop();
        m_port = port;
        m_inner->setPort(port);
    }
    bool open() override { return m_inner->open(); }
    void openAsync() override {
        if (m_port.name == m_slowPort)
            m_delay.start();
        else
            Q_EMIT openFinished(m_inner->open());
    }
    void close() override {
        if (m_delay.isActive())
            ++abandoned;
        m_delay.stop();
        m_inner->close();
    }
    bool isOpen() const override { return m_inner->isOpen(); }
    qint64 write(const QByteArray& bytes) override { return m_inner->write(bytes); }
    QByteArray readAll() override { return m_inner->readAll(); }
    int lastErrorCode() const override { return m_inner->lastErrorCode(); }
    QString lastErrorText() const override { return m_inner->lastErrorText(); }

    int abandoned = 0;
    int lateOpens = 0;

private:
    std::unique_ptr<SerialControl> m_inner;
    QString m_slowPort;
    PortInfo m_port;
    QTimer m_delay;
};
