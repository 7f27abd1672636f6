#include "platform/systemportlist.h"

#include "platform/portwatcher.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#ifdef Q_OS_WIN
#include "platform/winportmap.h"
#else
#include <QSerialPortInfo>
#endif
#ifdef Q_OS_MACOS
#include "platform/macports.h"
#endif

#include <algorithm>
#include <utility>

namespace {

#ifdef Q_OS_WIN
// COM2 before COM10: the number counts, not its first digit.
bool portNameBefore(const PortInfo& a, const PortInfo& b) {
    const auto split = [](const QString& name) {
        qsizetype digits = name.size();
        while (digits > 0 && name.at(digits - 1).isDigit())
            --digits;
        return std::make_pair(name.left(digits).toUpper(), name.mid(digits).toLongLong());
    };
    return split(a.name) < split(b.name);
}
#else
bool portNameBefore(const PortInfo& a, const PortInfo& b) {
    return a.name < b.name;
}

PortInfo portFrom(const QSerialPortInfo& info) {
    PortInfo port{info.portName(), SystemPortList::driverNameFor(info.portName(), info.description()),
                  info.systemLocation()};
    port.description = info.description();
    port.serialNumber = info.serialNumber();
    if (info.hasVendorIdentifier())
        port.vendorId = info.vendorIdentifier();
    if (info.hasProductIdentifier())
        port.productId = info.productIdentifier();
    port.usbLocation = SystemPortList::usbLocationFor(info.portName());
    return port;
}
#endif

// An entry of a watched folder: a port whatever it points at, named as the entry.
PortInfo folderEntry(const QString& name, const QString& location) {
    PortInfo port;
    port.name = name;
    port.driverName = QStringLiteral("extra");
    port.systemLocation = location;
    return port;
}

} // namespace

SystemPortList::SystemPortList(SystemRead read)
    : m_read(std::move(read)) {}

QList<PortInfo> SystemPortList::readSystem() const {
    if (m_read)
        return m_read();
#ifdef Q_OS_WIN
    return winportmap::ports();
#else
    QList<PortInfo> ports;
    const auto available = QSerialPortInfo::availablePorts();
    for (const auto& info : available)
        ports.append(portFrom(info));
    return ports;
#endif
}

QList<PortInfo> SystemPortList::snapshot() {
    auto ports = readSystem();
#ifdef Q_OS_MACOS
    // Only the call-out port of each device: its dial-in twin would be probed a second time, and its
    // open waits for a carrier that never comes.
    ports = MacPorts::callOutOnly(ports);
#endif
    std::sort(ports.begin(), ports.end(), portNameBefore);
    m_kept = ports;
    return compose(ports);
}

QList<PortInfo> SystemPortList::known() {
    if (!m_kept)
        return snapshot();
    return compose(*m_kept);
}

QList<PortInfo> SystemPortList::compose(const QList<PortInfo>& system) const {
    QList<PortInfo> fromFolders;
    for (const auto& folder : m_extraFolders) {
        const QDir dir(folder);
        const auto names =
            dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        for (const auto& name : names) {
            fromFolders.append(folderEntry(name, dir.filePath(name)));
        }
    }
    auto ports = m_first + system + m_extra + fromFolders;
    ports.removeIf([this](const PortInfo& port) { return m_removed.contains(port.name); });
    return ports;
}

void SystemPortList::portAppeared(const PortInfo& port) {
    // Until a full read there is nothing to amend: the first read finds the port anyway.
    if (!m_kept || port.systemLocation.isEmpty())
        return;
    portLeft(port.systemLocation);
    const auto at = std::upper_bound(m_kept->begin(), m_kept->end(), port, portNameBefore);
    m_kept->insert(at, port);
}

void SystemPortList::portLeft(const QString& systemLocation) {
    if (!m_kept || systemLocation.isEmpty())
        return;
    m_kept->removeIf([&](const PortInfo& kept) { return kept.systemLocation == systemLocation; });
}

std::unique_ptr<PortWatcher> SystemPortList::createWatcher() {
    auto watcher = std::make_unique<PortWatcher>(m_extraFolders);
    QObject::connect(watcher.get(), &PortWatcher::portAppeared, watcher.get(),
                     [this](const PortInfo& port) { portAppeared(port); });
    QObject::connect(watcher.get(), &PortWatcher::portLeft, watcher.get(),
                     [this](const QString& systemLocation) { portLeft(systemLocation); });
    return watcher;
}

std::optional<PortInfo> SystemPortList::find(const PortInfo& wanted) {
    // Every port is opened after a check that it is still listed. Reading the whole
    // list for it asks udev about every terminal of the machine, thousands of system
    // calls on a bench; a station opening its ports one after another would spend
    // that once a port, and more the more ports it has.
    if (const auto port = findQuickly(wanted))
        return port;
    // Gone, or a port the quick look does not know: the whole list decides.
    return PortList::find(wanted);
}

std::optional<PortInfo> SystemPortList::findQuickly(const PortInfo& wanted) const {
    const QString wantedKey = key(wanted);
    if (wantedKey.isEmpty() || m_removed.contains(wanted.name))
        return std::nullopt;
    for (const auto& list : {m_first, m_extra}) {
        for (const auto& port : list) {
            if (key(port) == wantedKey)
                return port;
        }
    }
    const QFileInfo entry(wanted.systemLocation);
    for (const auto& folder : m_extraFolders) {
        // An entry is a port whatever it points at, as the list reads the folder.
        if (entry.absolutePath() == QDir(folder).absolutePath() && (entry.exists() || entry.isSymLink())) {
            return folderEntry(entry.fileName(), wanted.systemLocation);
        }
    }
#ifdef Q_OS_LINUX
    // A terminal the system lists is one with a device behind it in sysfs; the port was
    // listed when it was chosen, and is still there while its device and node are.
    if (!wanted.name.isEmpty() && wanted.systemLocation == QStringLiteral("/dev/") + wanted.name &&
        QFileInfo::exists(QStringLiteral("/sys/class/tty/%1/device").arg(wanted.name)) &&
        QFileInfo::exists(wanted.systemLocation))
        return wanted;
#endif
    return std::nullopt;
}

int SystemPortList::count() {
    return static_cast<int>(snapshot().size());
}

PortInfo SystemPortList::at(int index) {
    const auto ports = snapshot();
    if (index < 0 || index >= ports.size())
        return {};
    return ports.at(index);
}

void SystemPortList::addExtraPort(const PortInfo& port) {
    m_removed.removeAll(port.name);
    m_extra.append(port);
}

void SystemPortList::addExtraFolder(const QString& folder) {
    m_extraFolders.append(folder);
}

void SystemPortList::addPortFirst(const PortInfo& port) {
    m_removed.removeAll(port.name);
    m_first.prepend(port);
}

void SystemPortList::removePort(const QString& name) {
    m_removed.append(name);
}

QString SystemPortList::driverNameFor(const QString& portName, const QString& description) {
#ifdef Q_OS_LINUX
    const QFileInfo driverLink(QStringLiteral("/sys/class/tty/%1/device/driver").arg(portName));
    if (driverLink.exists()) {
        const auto target = driverLink.symLinkTarget();
        if (!target.isEmpty())
            return QFileInfo(target).fileName();
    }
#else
    Q_UNUSED(portName)
#endif
    return description;
}

QString SystemPortList::usbLocationFor(const QString& portName) {
#ifdef Q_OS_LINUX
    return usbLocationFromDevicePath(
        QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(portName)).canonicalFilePath());
#else
    Q_UNUSED(portName)
    return {};
#endif
}

QString SystemPortList::usbLocationFromDevicePath(const QString& devicePath) {
    // The kernel names a USB interface "<bus>-<port>[.<port>...]:<config>.<interface>"
    // and puts it below the device it belongs to, whose name is the bus path alone.
    // A usb-serial driver (ftdi_sio, cp210x) hangs its port below the interface; a
    // CDC ACM port is the interface itself; either way the interface is in the path.
    static const QRegularExpression usbInterface(QStringLiteral(R"(^(\d+-\d+(?:\.\d+)*):\d+\.\d+$)"));
    const auto parts = devicePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (auto part = parts.crbegin(); part != parts.crend(); ++part) {
        const auto match = usbInterface.match(*part);
        if (match.hasMatch())
            return match.captured(1);
    }
    return {};
}

std::optional<PortInfo> SystemPortList::fromUdevTty(const QString& name, const QString& devnode,
                                                    const QString& parentDriver, const QString& parentSyspath,
                                                    const std::function<QString(const char*)>& property) {
    if (name.isEmpty() || devnode.isEmpty() || parentSyspath.isEmpty())
        return std::nullopt;
    // The kernel makes a tty for every 8250 slot it reserves, present or not; a full read opens it to see.
    if (parentDriver == QLatin1String("serial8250"))
        return std::nullopt;
    const auto text = [&property](const char* key) { return property ? property(key) : QString(); };
    const auto identifier = [&text](const char* key) -> std::optional<quint16> {
        bool ok = false;
        const auto value = text(key).toUShort(&ok, 16);
        return ok ? std::optional<quint16>(value) : std::nullopt;
    };
    PortInfo port;
    port.name = name;
    port.systemLocation = devnode;
    // udev's database writes spaces in the adapter's strings as underscores.
    port.description = text("ID_MODEL").replace(QLatin1Char('_'), QLatin1Char(' '));
    port.driverName = parentDriver.isEmpty() ? port.description : parentDriver;
    port.serialNumber = text("ID_SERIAL_SHORT");
    port.vendorId = identifier("ID_VENDOR_ID");
    port.productId = identifier("ID_MODEL_ID");
    port.usbLocation = usbLocationFromDevicePath(parentSyspath);
    return port;
}
