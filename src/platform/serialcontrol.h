#pragma once

#include "platform/portinfo.h"

#include <QByteArray>
#include <QObject>

// The window's serial-port control: bound to one port at a time, opened with
// the link's fixed line settings (38400 bit/s, 8N1, no flow control, DTR off).
// Events arrive on the GUI thread.
class SerialControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setPort(const PortInfo& port) = 0;
    virtual bool open() = 0;
    // Harmless when the port is not open.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Queues the bytes; returns the number accepted, or -1 when nothing could be written.
    virtual qint64 write(const QByteArray& bytes) = 0;
    virtual QByteArray readAll() = 0;
    // Drops every byte received and not yet read, including what the driver still holds.
    virtual void discardInput() { readAll(); }
    virtual int lastErrorCode() const = 0;
    // The operating system's reason for the last failure, in its own words.
    virtual QString lastErrorText() const = 0;

Q_SIGNALS:
    void dataAvailable();
    void errorOccurred();
};
