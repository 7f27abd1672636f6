#include "platform/winserialcontrol.h"

#include "platform/systemwincommapi.h"

#include <QWinEventNotifier>

#include <algorithm>
#include <mutex>
#include <thread>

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

// What a write fails with when the adapter has been unplugged under it, by
// driver: the port is gone, not merely busy.
bool isRemovalError(DWORD error) {
    switch (error) {
    case ERROR_GEN_FAILURE:
    case ERROR_BAD_COMMAND:
    case ERROR_ACCESS_DENIED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_OPERATION_ABORTED:
        return true;
    default:
        return false;
    }
}

// "\\.\COM5" -> "COM5".
QString portName(const QString& devicePath) {
    return devicePath.section(QLatin1Char('\\'), -1);
}

// The link's line settings and non-blocking reads.
bool configure(WinCommApi& api, HANDLE port) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!api.getCommState(port, &dcb))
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
    // Unused with flow control off, but SetCommState refuses equal characters,
    // and some drivers report both as 0.
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    if (!api.setCommState(port, &dcb))
        return false;
    // Reads return at once with whatever the driver holds; a write that the
    // driver cannot pass on within a second (plus a millisecond a byte) fails
    // rather than freezing the window.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = WinSerialControl::WriteTimeoutMs;
    if (!api.setCommTimeouts(port, &timeouts))
        return false;
    if (!api.setCommMask(port, EV_RXCHAR | EV_ERR))
        return false;
    // Bytes that arrived before the port was ours belong to nobody.
    api.purgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return true;
}

} // namespace

// One open of a port: what may take seconds (CreateFile, the configuration,
// the registry) and its outcome. An asynchronous open shares it between the
// worker thread and the control; whoever lets go of it last closes a handle
// that nobody took.
struct WinSerialControl::Opening {
    Opening(std::shared_ptr<WinCommApi> commApi, QString devicePath)
        : api(std::move(commApi))
        , path(std::move(devicePath)) {}
    ~Opening() {
        if (handle != INVALID_HANDLE_VALUE)
            api->closeHandle(handle);
    }
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;

    void run() {
        if (path.isEmpty()) {
            code = DeviceNotFoundError;
            error = ERROR_FILE_NOT_FOUND;
            return;
        }
        const HANDLE port = api->openPort(path);
        if (port == INVALID_HANDLE_VALUE) {
            error = api->lastError();
            code = openErrorCode(error);
            return;
        }
        if (!configure(*api, port)) {
            error = api->lastError();
            code = OpenError;
            api->closeHandle(port);
            return;
        }
        latencyHint = latencyHintFor(portName(path), api->latencyTimer(portName(path)));
        handle = port;
    }

    const std::shared_ptr<WinCommApi> api;
    const QString path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    int code = NoError;
    DWORD error = ERROR_SUCCESS;
    QString latencyHint;
    // The control waiting for an asynchronous open; null once it gave the open up.
    std::mutex mutex;
    WinSerialControl* control = nullptr;
};

WinSerialControl::WinSerialControl(QObject* parent)
    : WinSerialControl(std::make_shared<SystemWinCommApi>(), parent) {}

WinSerialControl::WinSerialControl(std::shared_ptr<WinCommApi> api, QObject* parent)
    : SerialControl(parent)
    , m_api(std::move(api)) {}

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

QString WinSerialControl::latencyHintFor(const QString& portName, std::optional<int> latencyMs) {
    // Every one-byte reply waits for the timer: at 16 ms an update takes more
    // than twice as long as at 1 ms.
    if (!latencyMs || *latencyMs <= 1)
        return {};
    return QStringLiteral("The adapter on %1 holds received bytes for up to %2 ms (its latency timer), which "
                          "slows an update down. For the quickest update set it to 1 ms: Device Manager "
                          "\u2192 Ports (COM & LPT) \u2192 %1 \u2192 Properties \u2192 Port Settings \u2192 "
                          "Advanced\u2026 \u2192 Latency Timer (msec).")
        .arg(portName)
        .arg(*latencyMs);
}

void WinSerialControl::setPort(const PortInfo& port) {
    close();
    m_path = devicePath(port.systemLocation.isEmpty() ? port.name : port.systemLocation);
    m_latencyHint.clear();
}

bool WinSerialControl::open() {
    if (isOpen())
        return true;
    abandonOpening();
    Opening opening(m_api, m_path);
    opening.run();
    return finishOpen(opening);
}

void WinSerialControl::openAsync() {
    if (m_opening)
        return; // the open under way answers for this call too
    if (isOpen() || m_path.isEmpty()) {
        // Nothing can block: answered from the event loop all the same, unless
        // the port is closed or rebound first.
        QMetaObject::invokeMethod(
            this,
            [this, session = m_session] {
                if (session == m_session)
                    Q_EMIT openFinished(open());
            },
            Qt::QueuedConnection);
        return;
    }
    auto opening = std::make_shared<Opening>(m_api, m_path);
    opening->control = this;
    m_opening = opening;
    std::thread([opening] {
        opening->run();
        const std::lock_guard<std::mutex> lock(opening->mutex);
        // Under the lock the control cannot be destroyed before the call is
        // posted; once posted, an event for a control that has gone is dropped
        // with `opening`, and its handle closed.
        if (opening->control != nullptr)
            QMetaObject::invokeMethod(
                opening->control, [control = opening->control, opening] { control->onOpened(opening); },
                Qt::QueuedConnection);
    }).detach();
}

void WinSerialControl::onOpened(const std::shared_ptr<Opening>& opening) {
    if (opening != m_opening)
        return; // abandoned: its handle goes with the last reference
    m_opening.reset();
    Q_EMIT openFinished(finishOpen(*opening));
}

void WinSerialControl::abandonOpening() {
    if (!m_opening)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_opening->mutex);
        m_opening->control = nullptr;
    }
    m_opening.reset();
}

// Takes the opened port over on the GUI thread and starts listening to it; or
// keeps the reason it could not be opened. Raises nothing.
bool WinSerialControl::finishOpen(Opening& opening) {
    if (opening.handle == INVALID_HANDLE_VALUE) {
        m_lastError = opening.code;
        m_lastErrorText = systemMessage(opening.error);
        return false;
    }
    m_handle = opening.handle;
    opening.handle = INVALID_HANDLE_VALUE;
    m_latencyHint = opening.latencyHint;
    ++m_session;
    m_dead = false;
    m_mode = ReadMode::CommEvents;
    m_abortsInRow = 0;
    m_received.clear();
    DWORD error = ERROR_SUCCESS;
    for (OVERLAPPED* ov : {&m_waitOv, &m_ioOv, &m_writeOv}) {
        ov->hEvent = m_api->createEvent();
        if (ov->hEvent == nullptr && error == ERROR_SUCCESS)
            error = m_api->lastError();
    }
    if (error == ERROR_SUCCESS) {
        m_notifier = new QWinEventNotifier(m_waitOv.hEvent, this);
        connect(m_notifier, &QWinEventNotifier::activated, this, &WinSerialControl::onCommEvent);
        error = arm();
    }
    if (error != ERROR_SUCCESS) {
        // A port that cannot even be listened to is not open, and says so by
        // open()'s result alone.
        release();
        m_lastError = OpenError;
        m_lastErrorText = systemMessage(error);
        return false;
    }
    return true;
}

// Arms what wakes the control when bytes arrive: the comm-event wait, or a
// pending read where the driver cannot arm that wait. ERROR_SUCCESS, or why
// neither could be armed. Completion, even at once, is always handled from the
// event loop, so that no data event reaches a caller from inside a call.
DWORD WinSerialControl::arm() {
    if (m_mode == ReadMode::CommEvents) {
        const DWORD error = armWait();
        if (error == ERROR_SUCCESS)
            return error;
        // A port that is gone fails this too; one that is there cannot wait.
        DWORD errors = 0;
        COMSTAT status{};
        if (!m_api->clearCommError(m_handle, &errors, &status) || !usePendingReads())
            return m_api->lastError();
    }
    return armRead();
}

DWORD WinSerialControl::armWait() {
    m_api->resetEvent(m_waitOv.hEvent);
    m_eventMask = 0;
    if (!m_api->waitCommEvent(m_handle, &m_eventMask, &m_waitOv)) {
        const DWORD error = m_api->lastError();
        if (error != ERROR_IO_PENDING)
            return error;
    }
    m_waitPending = true;
    m_armedAt.start();
    return ERROR_SUCCESS;
}

DWORD WinSerialControl::armRead() {
    m_api->resetEvent(m_waitOv.hEvent);
    DWORD got = 0;
    if (!m_api->readFile(m_handle, m_readBuffer, sizeof m_readBuffer, &got, &m_waitOv)) {
        const DWORD error = m_api->lastError();
        if (error != ERROR_IO_PENDING)
            return error;
    }
    m_waitPending = true;
    m_armedAt.start();
    return ERROR_SUCCESS;
}

// From now on an overlapped read waits for bytes, completing a millisecond
// after they stop arriving; the comm-event mask is dropped.
bool WinSerialControl::usePendingReads() {
    m_mode = ReadMode::PendingRead;
    m_api->setCommMask(m_handle, 0);
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 1;
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = WriteTimeoutMs;
    return m_api->setCommTimeouts(m_handle, &timeouts);
}

void WinSerialControl::rearm() {
    const DWORD error = arm();
    if (error != ERROR_SUCCESS)
        fail(m_mode == ReadMode::CommEvents ? ResourceError : ReadError, error);
}

void WinSerialControl::onCommEvent() {
    if (!m_waitPending)
        return;
    DWORD transferred = 0;
    if (!m_api->getOverlappedResult(m_handle, &m_waitOv, &transferred, FALSE)) {
        const DWORD error = m_api->lastError();
        if (error == ERROR_IO_INCOMPLETE)
            return;
        m_waitPending = false;
        if (error == ERROR_OPERATION_ABORTED)
            onAborted(transferred);
        else
            fail(m_mode == ReadMode::CommEvents ? ResourceError : ReadError, error);
        return;
    }
    m_waitPending = false;
    m_abortsInRow = 0;
    const quint64 session = m_session;
    const bool alive = m_mode == ReadMode::PendingRead ? take(m_readBuffer, transferred) : drain();
    if (alive && session == m_session)
        rearm();
}

// A wait or read that nobody here cancelled: close() and discardInput() take
// the operations they cancel back themselves, before the event loop runs.
void WinSerialControl::onAborted(DWORD transferred) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!m_api->clearCommError(m_handle, &errors, &status)) {
        fail(ResourceError, m_api->lastError());
        return;
    }
    // A wait that was live for a while shows that this driver can wait; only
    // aborts in quick succession with nothing received count against it.
    const bool quick = m_armedAt.elapsed() < LiveWaitMs;
    m_abortsInRow = quick ? m_abortsInRow + 1 : 1;
    const quint64 session = m_session;
    if (transferred > 0) {
        // An aborted read hands over what it had read.
        m_abortsInRow = 0;
        if (!take(m_readBuffer, transferred) || session != m_session)
            return;
    }
    if (m_abortsInRow >= AbortedWaitLimit) {
        if (m_mode == ReadMode::PendingRead) {
            // Reads are the last resort: a driver that aborts every one of them
            // cannot be read from.
            fail(ReadError, ERROR_OPERATION_ABORTED);
            return;
        }
        m_abortsInRow = 0;
        if (!usePendingReads()) {
            fail(ResourceError, m_api->lastError());
            return;
        }
    } else if (m_mode == ReadMode::CommEvents && (!drain() || session != m_session)) {
        // Bytes that came while no wait was armed raise no event of their own.
        return;
    }
    rearm();
}

// False when the port has gone meanwhile (a handler of dataAvailable may close it).
bool WinSerialControl::take(const char* bytes, DWORD count) {
    if (count > 0) {
        m_received.append(bytes, static_cast<qsizetype>(count));
        Q_EMIT dataAvailable();
    }
    return isOpen() && !m_dead;
}

// Reads everything the driver holds; false when the port has gone. Each read
// asks for no more than ClearCommError says is queued: some drivers (Wine's on
// a pseudo-terminal) let a read wait for bytes despite the timeouts that
// should make it return at once, and the GUI thread must never wait for the
// device.
bool WinSerialControl::drain() {
    const auto before = m_received.size();
    for (;;) {
        // A framing or overrun error on the line is noise for the reply
        // recognition to judge, not a reason to stop reading.
        DWORD errors = 0;
        COMSTAT status{};
        if (!m_api->clearCommError(m_handle, &errors, &status)) {
            fail(ResourceError, m_api->lastError());
            return false;
        }
        if (status.cbInQue == 0)
            break;
        char buffer[4096];
        DWORD got = 0;
        m_api->resetEvent(m_ioOv.hEvent);
        BOOL ok =
            m_api->readFile(m_handle, buffer, std::min<DWORD>(status.cbInQue, sizeof buffer), &got, &m_ioOv);
        bool cancelled = false;
        if (!ok && m_api->lastError() == ERROR_IO_PENDING) {
            cancelled = m_api->waitForOperation(&m_ioOv, 1000) != WAIT_OBJECT_0;
            if (cancelled)
                m_api->cancelIo(m_handle, &m_ioOv);
            ok = m_api->getOverlappedResult(m_handle, &m_ioOv, &got, TRUE);
        }
        if (!ok && !(cancelled && m_api->lastError() == ERROR_OPERATION_ABORTED)) {
            fail(ReadError, m_api->lastError());
            return false;
        }
        m_received.append(buffer, static_cast<qsizetype>(got));
        if (got == 0 || cancelled)
            break; // the rest comes with the next event
    }
    if (m_received.size() > before) {
        m_abortsInRow = 0;
        Q_EMIT dataAvailable();
    }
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
    const auto size = static_cast<DWORD>(bytes.size());
    m_api->resetEvent(m_writeOv.hEvent);
    DWORD written = 0;
    BOOL ok = m_api->writeFile(m_handle, bytes.constData(), size, &written, &m_writeOv);
    DWORD error = ok ? ERROR_SUCCESS : m_api->lastError();
    if (!ok && error == ERROR_IO_PENDING) {
        // The driver ends the write itself after its write timeout; one that
        // does not (a stalled Bluetooth link) must not hold the window longer.
        if (m_api->waitForOperation(&m_writeOv, WriteTimeoutMs + size + 1000) != WAIT_OBJECT_0) {
            m_api->cancelIo(m_handle, &m_writeOv);
            // The system must be done with the OVERLAPPED before it is used again.
            m_api->getOverlappedResult(m_handle, &m_writeOv, &written, TRUE);
            m_lastError = WriteError;
            m_lastErrorText = systemMessage(ERROR_TIMEOUT);
            return written > 0 ? static_cast<qint64>(written) : -1;
        }
        ok = m_api->getOverlappedResult(m_handle, &m_writeOv, &written, FALSE);
        error = ok ? ERROR_SUCCESS : m_api->lastError();
    }
    if (!ok) {
        if (isRemovalError(error)) {
            // The adapter has gone: reported as a vanished port is from the read side.
            fail(ResourceError, error);
            return -1;
        }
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
    // RXABORT ends a pending read, which may already hold bytes from before.
    m_api->purgeComm(m_handle, PURGE_RXABORT | PURGE_RXCLEAR);
    if (m_mode != ReadMode::PendingRead || !m_waitPending)
        return;
    if (m_api->waitForOperation(&m_waitOv, 1000) != WAIT_OBJECT_0)
        m_api->cancelIo(m_handle, &m_waitOv);
    DWORD dropped = 0;
    m_api->getOverlappedResult(m_handle, &m_waitOv, &dropped, TRUE);
    m_waitPending = false;
    // The next read starts from the event loop, so that no data or error event
    // reaches the caller from inside this call; not on a port closed (and
    // perhaps opened again) since.
    QMetaObject::invokeMethod(
        this,
        [this, session = m_session] {
            if (session == m_session && isOpen() && !m_dead && !m_waitPending)
                rearm();
        },
        Qt::QueuedConnection);
}

void WinSerialControl::close() {
    abandonOpening();
    ++m_session;
    if (isOpen())
        release();
}

void WinSerialControl::release() {
    ++m_session;
    if (m_notifier != nullptr) {
        // This may run inside the notifier's own signal.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_handle != INVALID_HANDLE_VALUE) {
        // Ends the outstanding wait or read; the system must be done with its
        // OVERLAPPED before the handle and the event go.
        m_api->setCommMask(m_handle, 0);
        m_api->cancelIo(m_handle, nullptr);
        if (m_waitPending) {
            DWORD ignored = 0;
            m_api->getOverlappedResult(m_handle, &m_waitOv, &ignored, TRUE);
        }
        m_api->closeHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }
    m_waitPending = false;
    for (OVERLAPPED* ov : {&m_waitOv, &m_ioOv, &m_writeOv}) {
        if (ov->hEvent != nullptr)
            m_api->closeHandle(ov->hEvent);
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

QString WinSerialControl::latencyHint() const {
    return m_latencyHint;
}
