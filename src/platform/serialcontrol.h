#pragma once

#include "platform/portinfo.h"

#include <QByteArray>
#include <QObject>

// The window's serial-port control: bound to one port at a time, opened with
// the link's fixed line settings (38400 bit/s, 8N1, no flow control, DTR off).
//
// What every implementation promises (a contract suite checks each one):
// - open() on a port that cannot be opened returns false, leaves the reason in
//   lastErrorCode()/lastErrorText() in the operating system's words, and raises
//   no errorOccurred(): the caller reports the failure in its own words.
// - A port that vanishes while open (the adapter unplugged, the other end gone)
//   raises errorOccurred() once, with a non-zero lastErrorCode(), and lets the
//   dead port go (isOpen() turns false; writes return -1): left open, it would
//   report itself again on every turn of the event loop. The binding stays, so
//   open() tries the same port again.
// - write() hands the bytes to the driver before it returns, without waiting for
//   the event loop (a command must leave even if the handler that sent it then
//   blocks in a message box); it does not wait for the device to answer.
// - Every byte value 0x00-0xFF goes out and comes back unchanged: no line-end,
//   flow-control or echo processing on either path.
// - dataAvailable() is raised on the GUI thread after bytes have arrived;
//   readAll() then returns every byte received and not yet read, in order.
// - discardInput() drops everything received so far, in the control and in the
//   driver: the next readAll() holds only bytes that arrived after it.
// - close() is harmless on a port that is not open, and releases the port so
//   that another open (by this or another program) can take it.
// - openAsync() starts the same open without blocking the caller and raises
//   openFinished() with open()'s result, on the GUI thread, at most once per
//   call. A control whose open cannot block may finish before openAsync()
//   returns. close() or setPort() before it finished abandons that open: no
//   openFinished() comes for it, and a port it opened late is closed again.
class SerialControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Error codes, numbered as Qt's QSerialPort::SerialPortError so that the
    // activity log's "ERROR: n" reads the same on every platform.
    enum ErrorCode : int {
        NoError = 0,
        DeviceNotFoundError = 1,
        PermissionError = 2,
        OpenError = 3,
        WriteError = 4,
        ReadError = 5,
        ResourceError = 6,
        UnsupportedOperationError = 7,
        UnknownError = 8,
    };

    virtual void setPort(const PortInfo& port) = 0;
    virtual bool open() = 0;
    // Opening a port may block for seconds (a Bluetooth serial port connects
    // first): a scan opens without waiting. By default the open is done at once.
    virtual void openAsync() { Q_EMIT openFinished(open()); }
    // Harmless when the port is not open.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Hands the bytes to the driver; returns the number accepted, or -1 when nothing could be written.
    virtual qint64 write(const QByteArray& bytes) = 0;
    virtual QByteArray readAll() = 0;
    // Drops every byte received and not yet read, including what the driver still holds.
    virtual void discardInput() { readAll(); }
    virtual int lastErrorCode() const = 0;
    // The operating system's reason for the last failure, in its own words.
    virtual QString lastErrorText() const = 0;
    // After an open: a sentence for the activity log when the port's adapter is
    // set to hold received bytes longer than an update can afford (an FTDI
    // latency timer above 1 ms on Windows), naming the setting and where to
    // change it; empty when the port is fine or the control cannot tell.
    virtual QString latencyHint() const { return {}; }

Q_SIGNALS:
    void dataAvailable();
    void errorOccurred();
    void openFinished(bool opened);
};
