/*
 * Passes each serial-control call straight to the Win32 function of the same purpose and returns
 * its answer unchanged. The FTDI latency lookup is the only one that reads the registry, through
 * winportmap.
 */
#include "platform/systemwincommapi.h"

#include "platform/winportmap.h"

HANDLE SystemWinCommApi::openPort(const QString& devicePath) {
    // Share mode 0 opens the port exclusively. FILE_FLAG_OVERLAPPED means every later read, write
    // and wait on this handle must be given an OVERLAPPED whose event signals completion.
    // QString's UTF-16 data can be passed as wchar_t because wchar_t is 16-bit on Windows.
    return CreateFileW(reinterpret_cast<const wchar_t*>(devicePath.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

BOOL SystemWinCommApi::closeHandle(HANDLE handle) {
    return CloseHandle(handle);
}

HANDLE SystemWinCommApi::createEvent() {
    // Manual reset (TRUE) keeps the event signalled after a completion until resetEvent() clears
    // it. It starts unsignalled (FALSE).
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

BOOL SystemWinCommApi::resetEvent(HANDLE event) {
    return ResetEvent(event);
}

BOOL SystemWinCommApi::getCommState(HANDLE port, DCB* dcb) {
    return GetCommState(port, dcb);
}

BOOL SystemWinCommApi::setCommState(HANDLE port, DCB* dcb) {
    return SetCommState(port, dcb);
}

BOOL SystemWinCommApi::setCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) {
    return SetCommTimeouts(port, timeouts);
}

BOOL SystemWinCommApi::setCommMask(HANDLE port, DWORD mask) {
    return SetCommMask(port, mask);
}

BOOL SystemWinCommApi::purgeComm(HANDLE port, DWORD flags) {
    return PurgeComm(port, flags);
}

BOOL SystemWinCommApi::clearCommError(HANDLE port, DWORD* errors, COMSTAT* status) {
    return ClearCommError(port, errors, status);
}

BOOL SystemWinCommApi::waitCommEvent(HANDLE port, DWORD* mask, OVERLAPPED* overlapped) {
    return WaitCommEvent(port, mask, overlapped);
}

BOOL SystemWinCommApi::readFile(HANDLE port, void* buffer, DWORD size, DWORD* got, OVERLAPPED* overlapped) {
    return ReadFile(port, buffer, size, got, overlapped);
}

BOOL SystemWinCommApi::writeFile(HANDLE port, const void* bytes, DWORD size, DWORD* written,
                                 OVERLAPPED* overlapped) {
    return WriteFile(port, bytes, size, written, overlapped);
}

BOOL SystemWinCommApi::getOverlappedResult(HANDLE port, OVERLAPPED* overlapped, DWORD* transferred,
                                           BOOL wait) {
    return GetOverlappedResult(port, overlapped, transferred, wait);
}

DWORD SystemWinCommApi::waitForOperation(OVERLAPPED* overlapped, DWORD milliseconds) {
    // Waits on the OVERLAPPED's own event, so hEvent must hold a handle from createEvent() before
    // the call.
    return WaitForSingleObject(overlapped->hEvent, milliseconds);
}

BOOL SystemWinCommApi::cancelIo(HANDLE port, OVERLAPPED* overlapped) {
    // With a null OVERLAPPED, CancelIoEx cancels every pending operation this process has on the
    // handle.
    return CancelIoEx(port, overlapped);
}

DWORD SystemWinCommApi::lastError() {
    return GetLastError();
}

std::optional<int> SystemWinCommApi::latencyTimer(const QString& portName) {
    return winportmap::ftdiLatencyTimer(portName);
}
