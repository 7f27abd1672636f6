/*
 * Declares the real implementation of the WinCommApi seam. Every override forwards to its Win32
 * namesake, and nothing is cached between calls. A test uses another WinCommApi in its place to
 * play a driver's answers.
 */
#pragma once

#include "platform/wincommapi.h"

// The serial control's Win32 calls, made for real.
class SystemWinCommApi final : public WinCommApi {
public:
    HANDLE openPort(const QString& devicePath) override;
    BOOL closeHandle(HANDLE handle) override;
    HANDLE createEvent() override;
    BOOL resetEvent(HANDLE event) override;
    BOOL getCommState(HANDLE port, DCB* dcb) override;
    BOOL setCommState(HANDLE port, DCB* dcb) override;
    BOOL setCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) override;
    BOOL setCommMask(HANDLE port, DWORD mask) override;
    BOOL purgeComm(HANDLE port, DWORD flags) override;
    BOOL clearCommError(HANDLE port, DWORD* errors, COMSTAT* status) override;
    BOOL waitCommEvent(HANDLE port, DWORD* mask, OVERLAPPED* overlapped) override;
    BOOL readFile(HANDLE port, void* buffer, DWORD size, DWORD* got, OVERLAPPED* overlapped) override;
    BOOL writeFile(HANDLE port, const void* bytes, DWORD size, DWORD* written,
                   OVERLAPPED* overlapped) override;
    BOOL getOverlappedResult(HANDLE port, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) override;
    DWORD waitForOperation(OVERLAPPED* overlapped, DWORD milliseconds) override;
    BOOL cancelIo(HANDLE port, OVERLAPPED* overlapped) override;
    DWORD lastError() override;
    // Reads the registry on each call, so a latency changed in the driver's settings is seen at
    // the next open.
    std::optional<int> latencyTimer(const QString& portName) override;
};
