#include "platform/winportmap.h"

namespace winportmap {

namespace {

const wchar_t* wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

// The names of a key's subkeys.
QStringList subkeys(HKEY key) {
    QStringList names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // The length is in characters and is written back by the call, so it is reset for every
        // index.
        DWORD length = sizeof name / sizeof name[0];
        const LONG result = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        // Any failure other than the end of the list, such as a name longer than 255 characters,
        // skips that one index and goes on to the next.
        if (result == ERROR_SUCCESS)
            names.append(QString::fromWCharArray(name, static_cast<qsizetype>(length)));
    }
    return names;
}

} // namespace

QString driverName(const QString& deviceObject) {
    // Keeps the last path element without its trailing digits. For example, "\Device\Serial0"
    // becomes "Serial". An element made only of digits leaves nothing, and the whole object name
    // is returned instead.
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
        // One wchar_t is held back so that the terminator written below always fits, since
        // registry strings need not carry one.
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

std::optional<int> ftdiLatencyTimer(const QString& portName) {
    return ftdiLatencyTimer(portName, HKEY_LOCAL_MACHINE,
                            QStringLiteral("SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS"));
}

// The root and the path are parameters, so the same walk runs on any key with the FTDIBUS layout.
std::optional<int> ftdiLatencyTimer(const QString& portName, HKEY root, const QString& devices) {
    HKEY devicesKey = nullptr;
    if (RegOpenKeyExW(root, wide(devices), 0, KEY_ENUMERATE_SUB_KEYS, &devicesKey) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<int> latency;
    bool matched = false;
    for (const QString& device : subkeys(devicesKey)) {
        HKEY deviceKey = nullptr;
        if (RegOpenKeyExW(devicesKey, wide(device), 0, KEY_ENUMERATE_SUB_KEYS, &deviceKey) != ERROR_SUCCESS)
            continue;
        for (const QString& instance : subkeys(deviceKey)) {
            const QString parameters = instance + QStringLiteral("\\Device Parameters");
            wchar_t name[64];
            DWORD nameBytes = sizeof name;
            if (RegGetValueW(deviceKey, wide(parameters), L"PortName", RRF_RT_REG_SZ, nullptr, name,
                             &nameBytes) != ERROR_SUCCESS ||
                QString::fromWCharArray(name).compare(portName, Qt::CaseInsensitive) != 0)
                continue;
            matched = true;
            DWORD value = 0;
            DWORD valueBytes = sizeof value;
            if (RegGetValueW(deviceKey, wide(parameters), L"LatencyTimer", RRF_RT_REG_DWORD, nullptr, &value,
                             &valueBytes) == ERROR_SUCCESS)
                latency = static_cast<int>(value);
            // A matched port with no readable LatencyTimer still ends the search, and nothing is
            // returned for it.
            break;
        }
        RegCloseKey(deviceKey);
        if (matched)
            break;
    }
    RegCloseKey(devicesKey);
    return latency;
}

} // namespace winportmap
