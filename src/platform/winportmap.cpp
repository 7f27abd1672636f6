#include "platform/winportmap.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace winportmap {

QString driverName(const QString& deviceObject) {
    QString name = deviceObject.section(QLatin1Char('\\'), -1);
    while (!name.isEmpty() && name.back().isDigit())
        name.chop(1);
    return name.isEmpty() ? deviceObject : name;
}

QList<PortInfo> ports() {
    QList<PortInfo> found;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return found;
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[512];
        DWORD nameLength = sizeof valueName / sizeof valueName[0];
        wchar_t data[256];
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataBytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataBytes / sizeof(wchar_t)] = L'\0';
        const QString port = QString::fromWCharArray(data).trimmed();
        if (port.isEmpty())
            continue;
        const QString object = QString::fromWCharArray(valueName, static_cast<qsizetype>(nameLength));
        found.append({port, driverName(object), QStringLiteral("\\\\.\\") + port});
    }
    RegCloseKey(key);
    return found;
}

} // namespace winportmap
