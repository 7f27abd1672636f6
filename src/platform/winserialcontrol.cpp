#include "platform/winserialcontrol.h"

#include <QWinEventNotifier>

namespace {

int openErrorCode(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return SerialControl::DeviceNotFoundError;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return SerialControl::PermissionError;
    default:
        return SerialControl::OpenError;
    }
}

} // namespace

WinSerialControl::WinSerialControl(QObject* parent)
    : SerialControl(parent) {}

WinSerialControl::~WinSerialControl() {
    close();
}

QString WinSerialControl::devicePath(const QString& portName) {
    if (portName.startsWith(QLatin1String("\\\\")))
        return portName;
    return QStringLiteral("\\\\.\\") + portName;
}

QString WinSerialControl::systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message;
    if (length > 0 && text != nullptr)
        message = QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed();
    if (text != nullptr)
        LocalFree(text);
    if (message.isEmpty())
        message = QStringLiteral("System error %1").arg(code);
    return message;
}

void WinSerialControl::setPort(const PortInfo& port) {
    close();
    m_path = devicePath(port.systemLocation.isEmpty() ? port.name : port.systemLocation);
}

bool WinSerialControl::open() {
    if (isOpen())
        return true;
    if (m_path.isEmpty()) {
        m_lastError = DeviceNotFoundError;
        m_lastErrorText = systemMessage(ERROR_FILE_NOT_FOUND);
        return false;
    }
    m_handle = CreateFileW(reinterpret_cast<const wchar_t*>(m_path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (m_handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        m_lastError = openErrorCode(error);
        m_lastErrorText = systemMessage(error);
        return false;
    }
    m_waitOv.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_ioOv.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_waitOv.hEvent == nullptr || m_ioOv.hEvent == nullptr || !configure()) {
        const DWORD error = GetLastError();
        release();
        m_lastError = OpenError;
        m_lastErrorText = systemMessage(error);
        return false;
    }
    m_dead = false;
    m_mode = ReadMode::CommEvents;
    m_received.clear();
    m_notifier = new QWinEventNotifier(m_waitOv.hEvent, this);
    connect(m_notifier, &QWinEventNotifier::activated, this, &WinSerialControl::onCommEvent);
    armWait();
    return true;
}

bool WinSerialControl::configure() {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(m_handle, &dcb))
        return false;
    dcb.BaudRate = CBR_38400;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE; // a 0x00 byte is data, never dropped
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(m_handle, &dcb))
        return false;
    // Reads return at once with whatever the driver holds; a write that the
    // driver cannot pass on within a second (plus a millisecond a byte) fails
    // rather than freezing the window.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = 1000;
    if (!SetCommTimeouts(m_handle, &timeouts))
        return false;
    if (!SetCommMask(m_handle, EV_RXCHAR | EV_ERR))
        return false;
    // Bytes that arrived before the port was ours belong to nobody.
    PurgeComm(m_handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return true;
}

void WinSerialControl::armWait() {
    while (!m_dead && isOpen()) {
        ResetEvent(m_waitOv.hEvent);
        m_eventMask = 0;
        if (WaitCommEvent(m_handle, &m_eventMask, &m_waitOv)) {
            // Already signalled: take the bytes now and wait again.
            if (!drain())
                return;
            continue;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            m_waitPending = true;
            return;
        }
        fail(ResourceError, error);
        return;
    }
}

void WinSerialControl::onCommEvent() {
    if (!m_waitPending)
        return;
    DWORD transferred = 0;
    const BOOL ok = GetOverlappedResult(m_handle, &m_waitOv, &transferred, FALSE);
    if (!ok) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return;
        m_waitPending = false;
        if (m_mode == ReadMode::CommEvents && error == ERROR_OPERATION_ABORTED) {
            // Nobody here cancelled it: the driver cannot wait for comm events.
            // Reads that wait for bytes serve instead; a port that has really
            // gone fails them at once.
            m_mode = ReadMode::PendingRead;
            SetCommMask(m_handle, 0);
            COMMTIMEOUTS timeouts{};
            timeouts.ReadIntervalTimeout = 1;
            timeouts.WriteTotalTimeoutMultiplier = 1;
            timeouts.WriteTotalTimeoutConstant = 1000;
            if (!SetCommTimeouts(m_handle, &timeouts)) {
                fail(ResourceError, GetLastError());
                return;
            }
            // The outstanding read takes whatever the driver already holds.
            armRead();
            return;
        }
        fail(m_mode == ReadMode::CommEvents ? ResourceError : ReadError, error);
        return;
    }
    m_waitPending = false;
    if (m_mode == ReadMode::PendingRead) {
        if (takeCompletedRead(transferred))
            armRead();
        return;
    }
    if (drain())
        armWait();
}

void WinSerialControl::armRead() {
    while (!m_dead && isOpen()) {
        ResetEvent(m_waitOv.hEvent);
        DWORD got = 0;
        if (ReadFile(m_handle, m_readBuffer, sizeof m_readBuffer, &got, &m_waitOv)) {
            if (!takeCompletedRead(got))
                return;
            continue;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            m_waitPending = true;
            return;
        }
        fail(ReadError, error);
        return;
    }
}

// False when the port has gone meanwhile (a handler of dataAvailable may close it).
bool WinSerialControl::takeCompletedRead(DWORD got) {
    if (got > 0) {
        m_received.append(m_readBuffer, static_cast<qsizetype>(got));
        Q_EMIT dataAvailable();
    }
    return isOpen() && !m_dead;
}

// Reads everything the driver holds; false when the port has gone.
bool WinSerialControl::drain() {
    // A framing or overrun error on the line is noise for the reply
    // recognition to judge, not a reason to stop reading.
    DWORD errors = 0;
    COMSTAT status{};
    ClearCommError(m_handle, &errors, &status);
    const auto before = m_received.size();
    for (;;) {
        char buffer[4096];
        DWORD got = 0;
        ResetEvent(m_ioOv.hEvent);
        BOOL ok = ReadFile(m_handle, buffer, sizeof buffer, &got, &m_ioOv);
        if (!ok && GetLastError() == ERROR_IO_PENDING)
            ok = GetOverlappedResult(m_handle, &m_ioOv, &got, TRUE);
        if (!ok) {
            fail(ReadError, GetLastError());
            return false;
        }
        if (got == 0)
            break;
        m_received.append(buffer, static_cast<qsizetype>(got));
    }
    if (m_received.size() > before)
        Q_EMIT dataAvailable();
    return isOpen() && !m_dead;
}

void WinSerialControl::fail(int code, DWORD systemError) {
    if (m_dead)
        return;
    // Raised once: waiting on a vanished port again would only fail again, so
    // it is let go, and open() tries the same port afresh.
    m_dead = true;
    m_lastError = code;
    m_lastErrorText = systemMessage(systemError);
    release();
    Q_EMIT errorOccurred();
}

qint64 WinSerialControl::write(const QByteArray& bytes) {
    if (!isOpen())
        return -1;
    if (bytes.isEmpty())
        return 0;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ov.hEvent == nullptr)
        return -1;
    DWORD written = 0;
    BOOL ok = WriteFile(m_handle, bytes.constData(), static_cast<DWORD>(bytes.size()), &written, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING)
        ok = GetOverlappedResult(m_handle, &ov, &written, TRUE);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(ov.hEvent);
    if (!ok) {
        m_lastError = WriteError;
        m_lastErrorText = systemMessage(error);
        return -1;
    }
    return static_cast<qint64>(written);
}

QByteArray WinSerialControl::readAll() {
    QByteArray out;
    out.swap(m_received);
    return out;
}

void WinSerialControl::discardInput() {
    m_received.clear();
    if (!isOpen())
        return;
    PurgeComm(m_handle, PURGE_RXCLEAR);
    // A read that completed but whose wake-up has not been handled yet holds
    // bytes from before too.
    if (m_mode == ReadMode::PendingRead && m_waitPending) {
        DWORD got = 0;
        if (GetOverlappedResult(m_handle, &m_waitOv, &got, FALSE)) {
            // Its bytes are dropped; the next read starts from the event loop, so
            // that no data event reaches the caller from inside this call.
            m_waitPending = false;
            QMetaObject::invokeMethod(this, &WinSerialControl::armRead, Qt::QueuedConnection);
        }
    }
}

void WinSerialControl::close() {
    if (!isOpen())
        return;
    release();
}

void WinSerialControl::release() {
    if (m_notifier != nullptr) {
        // This may run inside the notifier's own signal.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_handle != INVALID_HANDLE_VALUE) {
        // Ends the outstanding WaitCommEvent; the system must be done with its
        // OVERLAPPED before the handle and the event go.
        SetCommMask(m_handle, 0);
        CancelIo(m_handle);
        if (m_waitPending) {
            DWORD ignored = 0;
            GetOverlappedResult(m_handle, &m_waitOv, &ignored, TRUE);
        }
        CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }
    m_waitPending = false;
    for (OVERLAPPED* ov : {&m_waitOv, &m_ioOv}) {
        if (ov->hEvent != nullptr)
            CloseHandle(ov->hEvent);
        *ov = OVERLAPPED{};
    }
}

bool WinSerialControl::isOpen() const {
    return m_handle != INVALID_HANDLE_VALUE;
}

int WinSerialControl::lastErrorCode() const {
    return m_lastError;
}

QString WinSerialControl::lastErrorText() const {
    return m_lastErrorText;
}
