#pragma once

#include "platform/serialcontrol.h"
#include "platform/wincommapi.h"

#include <QElapsedTimer>
#include <QString>

#include <memory>

class QWinEventNotifier;

// The serial control on the Win32 communications API. Reads are event driven:
// an overlapped WaitCommEvent for received characters and line errors is
// always outstanding while the port is open, and its event handle wakes the GUI
// thread through a QWinEventNotifier; the handler then drains the driver's
// queue with non-blocking reads.
//
// Drivers end a live wait on their own: Windows 11's usbser.sys now and then,
// FTDI's driver on suspend, every driver when the adapter is unplugged. An
// aborted wait is therefore a question, put to ClearCommError: a port that no
// longer answers it is gone (reported once); one that answers gets a new wait.
// Where a wait cannot be armed at all, or a driver aborts AbortedWaitLimit
// waits in a row with nothing received and none of them lived LiveWaitMs (Wine
// over a pseudo-terminal does: a wait watches modem lines it cannot read), the
// control keeps an overlapped read outstanding instead, which completes a
// millisecond after bytes stop arriving.
//
// Writes complete before write() returns; a write the driver has not finished
// within its own write timeout and a second more is cancelled. openAsync()
// opens and configures the port on a worker thread: opening a Bluetooth serial
// port waits for the connection, seconds at times.
class WinSerialControl final : public SerialControl {
    Q_OBJECT
public:
    explicit WinSerialControl(QObject* parent = nullptr);
    // With the given Win32 calls instead of the system's (a test's driver).
    explicit WinSerialControl(std::shared_ptr<WinCommApi> api, QObject* parent = nullptr);
    ~WinSerialControl() override;

    void setPort(const PortInfo& port) override;
    bool open() override;
    void openAsync() override;
    void close() override;
    bool isOpen() const override;
    qint64 write(const QByteArray& bytes) override;
    QByteArray readAll() override;
    void discardInput() override;
    int lastErrorCode() const override;
    QString lastErrorText() const override;
    QString latencyHint() const override;

    // "COM5" -> "\\.\COM5", the form that opens every port number (COM10 and
    // above need it); a path already in device form is kept.
    static QString devicePath(const QString& portName);
    static QString systemMessage(DWORD code);
    // What latencyHint() says for a port whose FTDI latency timer is `latencyMs`.
    static QString latencyHintFor(const QString& portName, std::optional<int> latencyMs);

    static constexpr int AbortedWaitLimit = 3;
    static constexpr qint64 LiveWaitMs = 1000;
    // The driver's own write timeout: this much plus a millisecond a byte.
    static constexpr DWORD WriteTimeoutMs = 1000;

private:
    struct Opening;
    enum class ReadMode { CommEvents, PendingRead };

    bool finishOpen(Opening& opening);
    void onOpened(const std::shared_ptr<Opening>& opening);
    void abandonOpening();
    DWORD arm();
    DWORD armWait();
    DWORD armRead();
    bool usePendingReads();
    void rearm();
    void onCommEvent();
    void onAborted(DWORD transferred);
    bool take(const char* bytes, DWORD count);
    bool drain();
    void fail(int code, DWORD systemError);
    void release();

    std::shared_ptr<WinCommApi> m_api;
    QString m_path;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    OVERLAPPED m_waitOv{};
    OVERLAPPED m_ioOv{};
    OVERLAPPED m_writeOv{};
    DWORD m_eventMask = 0;
    ReadMode m_mode = ReadMode::CommEvents;
    bool m_waitPending = false;
    QElapsedTimer m_armedAt;
    int m_abortsInRow = 0;
    char m_readBuffer[4096];
    bool m_dead = false;
    // Counts opens and closes, so that work queued for one open leaves the next alone.
    quint64 m_session = 0;
    std::shared_ptr<Opening> m_opening;
    QWinEventNotifier* m_notifier = nullptr;
    QByteArray m_received;
    int m_lastError = NoError;
    QString m_lastErrorText;
    QString m_latencyHint;
};
