#pragma once

#include "platform/serialcontrol.h"

#include <QString>

#include <memory>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

class QWinEventNotifier;

// The serial control on the Win32 communications API. Reads are event driven:
// an overlapped WaitCommEvent for received characters and line errors is
// always outstanding while the port is open, and its event handle wakes the GUI
// thread through a QWinEventNotifier; the handler then drains the driver's
// queue with non-blocking reads. A driver that cannot wait for comm events
// cancels the wait at once (Wine does over a pseudo-terminal, whose modem
// lines it cannot read); the control then keeps an overlapped read outstanding
// instead, which completes a millisecond after bytes stop arriving. Writes
// complete before write() returns.
class WinSerialControl final : public SerialControl {
    Q_OBJECT
public:
    explicit WinSerialControl(QObject* parent = nullptr);
    ~WinSerialControl() override;

    void setPort(const PortInfo& port) override;
    bool open() override;
    void close() override;
    bool isOpen() const override;
    qint64 write(const QByteArray& bytes) override;
    QByteArray readAll() override;
    void discardInput() override;
    int lastErrorCode() const override;
    QString lastErrorText() const override;

    // "COM5" -> "\\.\COM5", the form that opens every port number (COM10 and
    // above need it); a path already in device form is kept.
    static QString devicePath(const QString& portName);
    static QString systemMessage(DWORD code);

private:
    enum class ReadMode { CommEvents, PendingRead };

    bool configure();
    void armWait();
    void armRead();
    bool takeCompletedRead(DWORD got);
    void onCommEvent();
    bool drain();
    void fail(int code, DWORD systemError);
    void release();

    QString m_path;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    OVERLAPPED m_waitOv{};
    OVERLAPPED m_ioOv{};
    DWORD m_eventMask = 0;
    ReadMode m_mode = ReadMode::CommEvents;
    bool m_waitPending = false;
    char m_readBuffer[4096];
    bool m_dead = false;
    QWinEventNotifier* m_notifier = nullptr;
    QByteArray m_received;
    int m_lastError = NoError;
    QString m_lastErrorText;
};
