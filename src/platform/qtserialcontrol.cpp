#include "platform/qtserialcontrol.h"

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif
#ifdef Q_OS_MACOS
#include <IOKit/serial/ioss.h>
#include <sys/ioctl.h>
#endif

QtSerialControl::QtSerialControl(QObject* parent)
    : SerialControl(parent) {
    m_port.setBaudRate(QSerialPort::Baud38400);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    connect(&m_port, &QSerialPort::readyRead, this, &SerialControl::dataAvailable);
    connect(&m_port, &QSerialPort::errorOccurred, this, &QtSerialControl::onError);
}

void QtSerialControl::setPort(const PortInfo& port) {
    if (m_port.isOpen())
        m_port.close();
    // A full path opens pseudo-terminals and devices outside /dev as well.
    m_port.setPortName(port.systemLocation.isEmpty() ? port.name : port.systemLocation);
}

bool QtSerialControl::open() {
    if (m_port.isOpen())
        return true;
    // Failing to open is reported through the result, not as a link error.
    m_opening = true;
    const bool opened = m_port.open(QIODevice::ReadWrite);
    if (opened) {
        // Pseudo-terminals have no modem lines; DTR stays off where the port has one.
        m_port.setDataTerminalReady(false);
        requestLowLatency();
        m_port.clearError();
    } else {
        m_lastError = static_cast<int>(m_port.error());
        m_lastErrorText = m_port.errorString();
        m_port.clearError();
    }
    m_opening = false;
    return opened;
}

void QtSerialControl::close() {
    if (m_port.isOpen())
        m_port.close();
}

bool QtSerialControl::isOpen() const {
    return m_port.isOpen();
}

qint64 QtSerialControl::write(const QByteArray& bytes) {
    if (!m_port.isOpen())
        return -1;
    const qint64 accepted = m_port.write(bytes);
    // Hand the bytes to the driver now rather than on the next turn of the event
    // loop, where a repaint queued by the same handler would hold them back.
    if (accepted > 0)
        m_port.flush();
    return accepted;
}

QByteArray QtSerialControl::readAll() {
    return m_port.readAll();
}

void QtSerialControl::discardInput() {
    if (!m_port.isOpen())
        return;
    m_port.clear(QSerialPort::Input);
    m_port.readAll();
}

// A USB-serial adapter holds received bytes until its latency timer expires (16 ms
// by default on FTDI-type bridges) or its packet is full; every one-byte status
// reply waits that long. Linux drivers that have such a timer set it to 1 ms when
// the port asks for low latency, as any user who may open the port may. macOS
// serial drivers take the longest time they may hold received bytes, in
// microseconds; 1 asks for the shortest they can do. Drivers and
// pseudo-terminals that have no such setting refuse the request; that changes
// nothing else.
void QtSerialControl::requestLowLatency() {
#if defined(Q_OS_LINUX)
    const int fd = static_cast<int>(m_port.handle());
    if (fd < 0)
        return;
    serial_struct settings{};
    if (::ioctl(fd, TIOCGSERIAL, &settings) != 0 || (settings.flags & ASYNC_LOW_LATENCY) != 0)
        return;
    settings.flags |= ASYNC_LOW_LATENCY;
    static_cast<void>(::ioctl(fd, TIOCSSERIAL, &settings));
#elif defined(Q_OS_MACOS)
    const int fd = static_cast<int>(m_port.handle());
    if (fd < 0)
        return;
    unsigned long microseconds = 1;
    static_cast<void>(::ioctl(fd, IOSSDATALAT, &microseconds));
#endif
}

int QtSerialControl::lastErrorCode() const {
    return m_lastError;
}

QString QtSerialControl::lastErrorText() const {
    return m_lastErrorText;
}

void QtSerialControl::onError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || m_opening)
        return;
    m_lastError = static_cast<int>(error);
    m_lastErrorText = m_port.errorString();
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError) {
        // The device has gone (an adapter unplugged, a terminal hung up). Left
        // open, the port reports it again on every turn of the event loop, and
        // the window would log it thousands of times a second.
        m_port.close();
    }
    Q_EMIT errorOccurred();
}
