#include "hostport.h"

#include <QEventLoop>
#include <QTimer>

HostPort::HostPort(QObject* parent)
    : QObject(parent) {
    connect(&m_port, &QSerialPort::readyRead, this, [this] {
        const QByteArray chunk = m_port.readAll();
        m_chunks.append(chunk);
        m_data += chunk;
    });
}

bool HostPort::open(const QString& path) {
    m_port.setPortName(path);
    m_port.setBaudRate(QSerialPort::Baud38400);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    return m_port.open(QIODevice::ReadWrite);
}

void HostPort::send(const QByteArray& bytes) {
    m_port.write(bytes);
}

bool HostPort::waitFor(const std::function<bool()>& done, int timeoutMs) {
    // An event loop of its own wakes on the very read that completes the wait; polling
    // helpers that sleep between checks would blur the timings under test.
    if (done())
        return true;
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&m_port, &QSerialPort::readyRead, &loop, [&] {
        if (done())
            loop.quit();
    });
    timeout.start(timeoutMs);
    loop.exec();
    return done();
}

bool HostPort::waitForBytes(qsizetype n, int timeoutMs) {
    return waitFor([&] { return m_data.size() >= n; }, timeoutMs);
}

bool HostPort::waitForByte(char byte, int timeoutMs) {
    return waitFor([&] { return m_data.contains(byte); }, timeoutMs);
}

QByteArray HostPort::take() {
    const QByteArray data = m_data;
    m_data.clear();
    m_chunks.clear();
    return data;
}
