#include "engine/log/runlogheader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSysInfo>

namespace {

QString orNone(const QString& text) {
    return text.isEmpty() ? QStringLiteral("(none)") : text;
}

QString hex4(quint16 id) {
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}

QString portLine(const PortInfo& port) {
    if (port.name.isEmpty())
        return QStringLiteral("Port: (none)");
    QString text = QStringLiteral("Port: ") + port.name;
    // The location as the system gave it ("/dev/ttyUSB0", \\.\COM5): a device
    // name, not a file path to be written the system's way.
    if (!port.systemLocation.isEmpty() && port.systemLocation != port.name)
        text += QStringLiteral(" (") + port.systemLocation + QLatin1Char(')');
    QStringList adapter;
    if (!port.description.isEmpty())
        adapter << port.description;
    if (!port.driverName.isEmpty() && port.driverName != port.description)
        adapter << QStringLiteral("driver ") + port.driverName;
    if (!port.serialNumber.isEmpty())
        adapter << QStringLiteral("serial number ") + port.serialNumber;
    // VID:PID as lsusb and the Windows device manager write them.
    if (port.vendorId || port.productId) {
        adapter << QStringLiteral("USB %1:%2")
                       .arg(port.vendorId ? hex4(*port.vendorId) : QStringLiteral("????"),
                            port.productId ? hex4(*port.productId) : QStringLiteral("????"));
    }
    if (!port.usbLocation.isEmpty())
        adapter << QStringLiteral("at USB ") + port.usbLocation;
    if (!adapter.isEmpty())
        text += QStringLiteral("; ") + adapter.join(QStringLiteral("; "));
    return text;
}

} // namespace

RunLogHeader RunLogHeader::describing(const QString& version, const QString& build) {
    RunLogHeader header;
    header.version = version;
    header.build = build;
    header.system = QStringLiteral("%1; %2 %3; %4")
                        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
                             QSysInfo::currentCpuArchitecture());
    return header;
}

void RunLogHeader::setFirmwareFile(const QString& path) {
    firmwarePath = path;
    firmwareSize = -1;
    firmwareSha256.clear();
    firmwareProblem.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        firmwareProblem = file.errorString();
        return;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        firmwareProblem = file.errorString();
        return;
    }
    firmwareSize = file.size();
    firmwareSha256 = QString::fromLatin1(hash.result().toHex());
}

QStringList RunLogHeader::lines() const {
    QStringList text;
    text << QStringLiteral("Tarnwick %1 (build %2), Qt %3")
                .arg(orNone(version), orNone(build), QString::fromLatin1(qVersion()));
    text << QStringLiteral("System: ") + orNone(system);
    text << portLine(port);
    if (firmwarePath.isEmpty())
        text << QStringLiteral("Firmware file: (none)");
    else if (!firmwareProblem.isEmpty())
        text << QStringLiteral("Firmware file: %1 (could not be read: %2)")
                    .arg(QDir::toNativeSeparators(firmwarePath), firmwareProblem);
    else
        text << QStringLiteral("Firmware file: %1 (%2 bytes, SHA-256 %3)")
                    .arg(QDir::toNativeSeparators(firmwarePath), QString::number(firmwareSize),
                         firmwareSha256);
    text << QStringLiteral("Product: ") + orNone(product);
    return text;
}
