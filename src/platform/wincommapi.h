#pragma once

#include <QString>

#include <optional>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The Win32 calls the serial control makes on a port. What a driver answers
// decides what the control does (an aborted wait, a failed write, a slow open),
// and real drivers differ from one another and from Wine; behind this seam a
// test plays any driver's answers. SystemWinCommApi makes the real calls.
//
// Each call returns what its Win32 namesake returns; after a failed call,
// lastError() is the calling thread's error, as GetLastError() gives it. The
// control calls openPort() and the configuration calls from a worker thread
// when it opens without blocking, everything else from the GUI thread.
class WinCommApi {
public:
    virtual ~WinCommApi() = default;

    // CreateFileW: read and write, not shared, overlapped.
    virtual HANDLE openPort(const QString& devicePath) = 0;
    virtual BOOL closeHandle(HANDLE handle) = 0;
    // A manual-reset event, not signalled.
    virtual HANDLE createEvent() = 0;
    virtual BOOL resetEvent(HANDLE event) = 0;
    virtual BOOL getCommState(HANDLE port, DCB* dcb) = 0;
    virtual BOOL setCommState(HANDLE port, DCB* dcb) = 0;
    virtual BOOL setCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) = 0;
    virtual BOOL setCommMask(HANDLE port, DWORD mask) = 0;
    virtual BOOL purgeComm(HANDLE port, DWORD flags) = 0;
    virtual BOOL clearCommError(HANDLE port, DWORD* errors, COMSTAT* status) = 0;
    virtual BOOL waitCommEvent(HANDLE port, DWORD* mask, OVERLAPPED* overlapped) = 0;
    virtual BOOL readFile(HANDLE port, void* buffer, DWORD size, DWORD* got, OVERLAPPED* overlapped) = 0;
    virtual BOOL writeFile(HANDLE port, const void* bytes, DWORD size, DWORD* written,
                           OVERLAPPED* overlapped) = 0;
    virtual BOOL getOverlappedResult(HANDLE port, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) = 0;
    // WaitForSingleObject on the operation's event: WAIT_OBJECT_0 once it has
    // completed, WAIT_TIMEOUT when the time ran out first.
    virtual DWORD waitForOperation(OVERLAPPED* overlapped, DWORD milliseconds) = 0;
    // CancelIoEx: the one operation, or every operation on the port when null.
    virtual BOOL cancelIo(HANDLE port, OVERLAPPED* overlapped) = 0;
    virtual DWORD lastError() = 0;
    // The latency timer, in milliseconds, of the FTDI adapter behind a port
    // ("COM5"); nothing for another driver's port or when the registry does not say.
    virtual std::optional<int> latencyTimer(const QString& portName) = 0;
};
