#pragma once

// A serial driver played for the Win32 serial control. It answers the
// control's Win32 calls as the test has scripted the driver (waits that abort
// or cannot be armed, writes that fail or never finish, opens that take their
// time) and holds the device's side (bytes it sends, an unplug). Like the
// strictest drivers, it reports only bytes that arrive while a wait is armed,
// and its reads wait for bytes whatever the timeouts say. Events are
// real Win32 events, so the control's wake-ups run through its event loop as
// on a real port. It also records what breaks the rules every driver relies
// on: an overlapped operation started on an OVERLAPPED whose last one is still
// under way, a call on a closed handle, a handle closed with an operation under
// way, a blocking wait for an operation that nothing will complete.
#include "platform/wincommapi.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

class FakeWinCommApi final : public WinCommApi {
public:
    enum class Wait { Normal, AbortAtOnce, CannotArm };
    enum class Write { Complete, FailAtOnce, FailLater, Hang };
    enum class Kind { Wait, Read, Write };

    // The script, set before the control acts.
    Wait waitBehaviour = Wait::Normal;
    Write writeBehaviour = Write::Complete;
    DWORD writeError = ERROR_GEN_FAILURE;
    DWORD openError = ERROR_SUCCESS;
    bool portGone = false; // ClearCommError and every later I/O fail, as after an unplug
    std::optional<int> latency;

    // The device's side.
    void deviceSends(const QByteArray& bytes) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.append(bytes);
        for (auto& [ov, op] : m_ops) {
            if (op.done)
                continue;
            if (op.kind == Kind::Wait && (m_mask & EV_RXCHAR)) {
                *op.mask = EV_RXCHAR;
                complete(ov, op, ERROR_SUCCESS, 0);
            } else if (op.kind == Kind::Read) {
                complete(ov, op, ERROR_SUCCESS, takeQueued(op.buffer, op.size));
            }
        }
    }
    // The driver ends the outstanding wait; `meanwhile` arrived as it did, raising no event.
    void abortWait(const QByteArray& meanwhile = {}) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.append(meanwhile);
        for (auto& [ov, op] : m_ops)
            if (!op.done && op.kind == Kind::Wait)
                complete(ov, op, ERROR_OPERATION_ABORTED, 0);
    }
    void unplug() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        portGone = true;
        for (auto& [ov, op] : m_ops)
            if (!op.done && op.kind != Kind::Write)
                complete(ov, op, ERROR_OPERATION_ABORTED, 0);
    }
    // Opens wait until released (or ten seconds have passed, so a test that
    // blocks on one fails instead of hanging).
    void holdOpens() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_holdOpens = true;
    }
    void releaseOpens() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_holdOpens = false;
        }
        m_released.notify_all();
    }

    // What the control did.
    QStringList violations() const { return locked(m_violations); }
    DCB appliedDcb() const { return locked(m_dcb); }
    COMMTIMEOUTS timeouts() const { return locked(m_timeouts); }
    DWORD mask() const { return locked(m_mask); }
    QList<DWORD> purges() const { return locked(m_purges); }
    QByteArray written() const { return locked(m_written); }
    int waitsArmed() const { return locked(m_waitsArmed); }
    QList<DWORD> boundedWaits() const { return locked(m_boundedWaits); }
    int cancelledWrites() const { return locked(m_cancelledWrites); }
    QStringList latencyAskedFor() const { return locked(m_latencyAskedFor); }
    QList<QThread*> openThreads() const { return locked(m_openThreads); }
    int portsOpened() const { return locked(m_portsOpened); }
    int openPorts() const { return static_cast<int>(locked(m_open).size()); }
    int pending(Kind kind) const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        int count = 0;
        for (const auto& [ov, op] : m_ops)
            count += !op.done && op.kind == kind ? 1 : 0;
        return count;
    }

    HANDLE openPort(const QString&) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_openThreads.append(QThread::currentThread());
        m_released.wait_for(lock, std::chrono::seconds(10), [this] { return !m_holdOpens; });
        if (openError != ERROR_SUCCESS) {
            failWith(openError);
            return INVALID_HANDLE_VALUE;
        }
        const auto handle = reinterpret_cast<HANDLE>(static_cast<quintptr>(0x7000 + 0x10 * ++m_portsOpened));
        m_issued.insert(handle);
        m_open.insert(handle);
        return handle;
    }
    BOOL closeHandle(HANDLE handle) override {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_issued.count(handle) != 0) {
                if (m_open.erase(handle) == 0)
                    m_violations << QStringLiteral("a port handle closed twice");
                for (auto it = m_ops.begin(); it != m_ops.end();) {
                    if (it->second.port != handle) {
                        ++it;
                        continue;
                    }
                    if (!it->second.done)
                        m_violations << QStringLiteral("a port closed with an operation under way");
                    it = m_ops.erase(it);
                }
                return TRUE;
            }
        }
        return CloseHandle(handle);
    }
    HANDLE createEvent() override { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    BOOL resetEvent(HANDLE event) override { return ResetEvent(event); }
    BOOL getCommState(HANDLE port, DCB* dcb) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!usable(port, "GetCommState"))
            return FALSE;
        // As some drivers report it: no XON/XOFF characters at all.
        *dcb = DCB{};
        dcb->DCBlength = sizeof(DCB);
        dcb->BaudRate = CBR_9600;
        dcb->ByteSize = 8;
        dcb->fBinary = TRUE;
        dcb->fDtrControl = DTR_CONTROL_ENABLE;
        return TRUE;
    }
    BOOL setCommState(HANDLE port, DCB* dcb) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!usable(port, "SetCommState"))
            return FALSE;
        if (dcb->XonChar == dcb->XoffChar)
            return failWith(ERROR_INVALID_PARAMETER);
        m_dcb = *dcb;
        return TRUE;
    }
    BOOL setCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!usable(port, "SetCommTimeouts"))
            return FALSE;
        m_timeouts = *timeouts;
        return TRUE;
    }
    BOOL setCommMask(HANDLE port, DWORD mask) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!usable(port, "SetCommMask"))
            return FALSE;
        m_mask = mask;
        // A new mask ends the outstanding wait, successfully, with no event.
        for (auto& [ov, op] : m_ops) {
            if (!op.done && op.kind == Kind::Wait && op.port == port) {
                *op.mask = 0;
                complete(ov, op, ERROR_SUCCESS, 0);
            }
        }
        return TRUE;
    }
    BOOL purgeComm(HANDLE port, DWORD flags) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!usable(port, "PurgeComm"))
            return FALSE;
        m_purges.append(flags);
        if (flags & PURGE_RXCLEAR)
            m_queue.clear();
        if (flags & PURGE_RXABORT) {
            for (auto& [ov, op] : m_ops)
                if (!op.done && op.kind == Kind::Read && op.port == port)
                    complete(ov, op, ERROR_OPERATION_ABORTED, 0);
        }
        return TRUE;
    }
    BOOL clearCommError(HANDLE port, DWORD* errors, COMSTAT* status) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!usable(port, "ClearCommError"))
            return FALSE;
        if (portGone)
            return failWith(ERROR_BAD_COMMAND);
        *errors = 0;
        *status = COMSTAT{};
        status->cbInQue = static_cast<DWORD>(m_queue.size());
        return TRUE;
    }
    BOOL waitCommEvent(HANDLE port, DWORD* mask, OVERLAPPED* ov) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!usable(port, "WaitCommEvent"))
            return FALSE;
        ++m_waitsArmed;
        if (portGone)
            return failWith(ERROR_BAD_COMMAND);
        if (waitBehaviour == Wait::CannotArm)
            return failWith(ERROR_INVALID_PARAMETER);
        Op& op = start(ov, Kind::Wait, port);
        op.mask = mask;
        if (waitBehaviour == Wait::AbortAtOnce) {
            complete(ov, op, ERROR_OPERATION_ABORTED, 0);
            return failWith(ERROR_IO_PENDING);
        }
        // Only bytes that arrive from now on end the wait, as with drivers that
        // keep no record of the events no wait was armed for.
        return failWith(ERROR_IO_PENDING);
    }
    BOOL readFile(HANDLE port, void* buffer, DWORD size, DWORD* got, OVERLAPPED* ov) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!usable(port, "ReadFile"))
            return FALSE;
        if (portGone)
            return failWith(ERROR_BAD_COMMAND);
        Op& op = start(ov, Kind::Read, port);
        // A read waits for bytes when there are none, whatever the timeouts say,
        // as Wine's does on a pseudo-terminal.
        if (!m_queue.isEmpty()) {
            *got = takeQueued(static_cast<char*>(buffer), size);
            complete(ov, op, ERROR_SUCCESS, *got);
            return TRUE;
        }
        op.buffer = static_cast<char*>(buffer);
        op.size = size;
        return failWith(ERROR_IO_PENDING);
    }
    BOOL writeFile(HANDLE port, const void* bytes, DWORD size, DWORD* written, OVERLAPPED* ov) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!usable(port, "WriteFile"))
            return FALSE;
        switch (writeBehaviour) {
        case Write::Complete: {
            Op& op = start(ov, Kind::Write, port);
            m_written.append(static_cast<const char*>(bytes), static_cast<qsizetype>(size));
            *written = size;
            complete(ov, op, ERROR_SUCCESS, size);
            return TRUE;
        }
        case Write::FailAtOnce:
            return failWith(writeError);
        case Write::FailLater:
            complete(ov, start(ov, Kind::Write, port), writeError, 0);
            return failWith(ERROR_IO_PENDING);
        case Write::Hang:
            start(ov, Kind::Write, port);
            return failWith(ERROR_IO_PENDING);
        }
        return FALSE;
    }
    BOOL getOverlappedResult(HANDLE port, OVERLAPPED* ov, DWORD* transferred, BOOL wait) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!usable(port, "GetOverlappedResult"))
            return FALSE;
        const auto found = m_ops.find(ov);
        if (found == m_ops.end()) {
            m_violations << QStringLiteral("GetOverlappedResult on an OVERLAPPED never used");
            return failWith(ERROR_INVALID_PARAMETER);
        }
        Op& op = found->second;
        if (!op.done) {
            if (!wait)
                return failWith(ERROR_IO_INCOMPLETE);
            m_violations << QStringLiteral("a blocking wait for an operation that nothing completes");
            complete(ov, op, ERROR_OPERATION_ABORTED, 0);
        }
        *transferred = op.transferred;
        return op.error == ERROR_SUCCESS ? TRUE : failWith(op.error);
    }
    DWORD waitForOperation(OVERLAPPED* ov, DWORD milliseconds) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_ops.find(ov);
        if (found != m_ops.end() && found->second.done)
            return WAIT_OBJECT_0;
        if (milliseconds == INFINITE)
            m_violations << QStringLiteral("an unbounded wait for an operation");
        // The time passes at once: the test need not sit it out.
        m_boundedWaits.append(milliseconds);
        return WAIT_TIMEOUT;
    }
    BOOL cancelIo(HANDLE port, OVERLAPPED* ov) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!usable(port, "CancelIoEx"))
            return FALSE;
        bool any = false;
        for (auto& [key, op] : m_ops) {
            if (op.done || op.port != port || (ov != nullptr && key != ov))
                continue;
            m_cancelledWrites += op.kind == Kind::Write ? 1 : 0;
            complete(key, op, ERROR_OPERATION_ABORTED, 0);
            any = true;
        }
        return any ? TRUE : failWith(ERROR_NOT_FOUND);
    }
    DWORD lastError() override { return t_lastError; }
    std::optional<int> latencyTimer(const QString& portName) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_latencyAskedFor.append(portName);
        return latency;
    }

private:
    struct Op {
        Kind kind = Kind::Read;
        HANDLE port = nullptr;
        bool done = false;
        DWORD error = ERROR_SUCCESS;
        DWORD transferred = 0;
        char* buffer = nullptr;
        DWORD size = 0;
        DWORD* mask = nullptr;
    };

    template <typename T> T locked(const T& value) const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return value;
    }
    static BOOL failWith(DWORD error) {
        t_lastError = error;
        return FALSE;
    }
    bool usable(HANDLE port, const char* call) {
        if (m_open.count(port) != 0)
            return true;
        m_violations << QStringLiteral("%1 on a handle that is not open").arg(QLatin1String(call));
        failWith(ERROR_INVALID_HANDLE);
        return false;
    }
    Op& start(OVERLAPPED* ov, Kind kind, HANDLE port) {
        Op& op = m_ops[ov];
        if (op.port != nullptr && !op.done)
            m_violations << QStringLiteral("an OVERLAPPED used again while its operation is under way");
        op = Op{kind, port};
        return op;
    }
    static void complete(OVERLAPPED* ov, Op& op, DWORD error, DWORD transferred) {
        op.done = true;
        op.error = error;
        op.transferred = transferred;
        SetEvent(ov->hEvent);
    }
    DWORD takeQueued(char* buffer, DWORD size) {
        const auto count = std::min<qsizetype>(m_queue.size(), size);
        std::copy_n(m_queue.constData(), count, buffer);
        m_queue.remove(0, count);
        return static_cast<DWORD>(count);
    }

    static inline thread_local DWORD t_lastError = ERROR_SUCCESS;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_holdOpens = false;
    std::map<OVERLAPPED*, Op> m_ops;
    std::set<HANDLE> m_issued;
    std::set<HANDLE> m_open;
    QByteArray m_queue;
    QByteArray m_written;
    DCB m_dcb{};
    COMMTIMEOUTS m_timeouts{};
    DWORD m_mask = 0;
    QList<DWORD> m_purges;
    QList<DWORD> m_boundedWaits;
    QStringList m_violations;
    QStringList m_latencyAskedFor;
    QList<QThread*> m_openThreads;
    int m_waitsArmed = 0;
    int m_cancelledWrites = 0;
    int m_portsOpened = 0;
};
