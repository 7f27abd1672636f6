#pragma once

#include "platform/serialcontrol.h"

#include <QSerialPort>

class QtSerialControl final : public SerialControl {
    Q_OBJECT
public:
    explicit QtSerialControl(QObject* parent = nullptr);

    void setPort(const PortInfo& port) override;
    bool open() override;
    void close() override;
    bool isOpen() const override;
    qint64 write(const QByteArray& bytes) override;
    QByteArray readAll() override;
    void discardInput() override;
    int lastErrorCode() const override;
    QString lastErrorText() const override;

private:
    void onError(QSerialPort::SerialPortError error);
    void requestLowLatency();

    QSerialPort m_port;
    int m_lastError = 0;
    QString m_lastErrorText;
    bool m_opening = false;
};
