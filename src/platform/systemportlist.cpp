#include "platform/systemportlist.h"

#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

QList<PortInfo> SystemPortList::snapshot() const {
    QList<PortInfo> ports;
    const auto available = QSerialPortInfo::availablePorts();
    for (const auto& info : available)
        ports.append(
            {info.portName(), driverNameFor(info.portName(), info.description()), info.systemLocation()});
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return a.name < b.name; });
    ports.append(m_extra);
    return ports;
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
    m_extra.append(port);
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
