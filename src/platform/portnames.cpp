#include "platform/portnames.h"

#include "platform/macports.h"
#include "platform/systemportlist.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

QList<PortInfo> PortNames::extraPortsFromEnvironment() {
    const QString value = qEnvironmentVariable("TARNWICK_EXTRA_PORTS");
    QList<PortInfo> ports;
    const auto paths = value.split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const auto& path : paths)
        ports.append({path, QStringLiteral("extra"), path});
    return ports;
}

void PortNames::addExtraPorts(SystemPortList& list) {
    const auto extra = extraPortsFromEnvironment();
    for (const auto& port : extra) {
        // A folder stands for the ports linked in it, as they come and go.
        if (QFileInfo(port.systemLocation).isDir())
            list.addExtraFolder(port.systemLocation);
        else
            list.addExtraPort(port);
    }
}

std::optional<PortInfo> PortNames::resolve(SystemPortList& list, const QString& name) {
    const auto ports = list.all();
    const auto named = [&ports](const QString& wanted) -> std::optional<PortInfo> {
        for (const auto& port : ports) {
            if (port.name == wanted || port.systemLocation == wanted)
                return port;
        }
        return std::nullopt;
    };
    if (const auto port = named(name))
        return port;
    // A macOS dial-in port (tty.usbserial-A10K3Q, /dev/tty.usbserial-A10K3Q), as many guides name the
    // adapter, means its listed call-out twin: opened as it is, it would wait for a carrier.
    if (const QString twin = MacPorts::callOutTwin(name); !twin.isEmpty()) {
        if (const auto port = named(twin))
            return port;
    }
#ifdef Q_OS_WIN
    // A COM port the registry's map does not list (some virtual and
    // Bluetooth drivers leave it out) still opens by its name.
    static const QRegularExpression comPort(QStringLiteral(R"(^(\\\\\.\\)?COM[1-9][0-9]*$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (comPort.match(name).hasMatch()) {
        const PortInfo direct{name, QString(), name};
        list.addExtraPort(direct);
        return direct;
    }
#endif
    // ttyUSB0 and /dev/ttyUSB0 name the same port; so may a symbolic link such as
    // /dev/serial/by-id/..., which is how a bench tells its adapters apart.
    const QString canonical = QFileInfo(name).canonicalFilePath();
    if (!canonical.isEmpty()) {
        for (const auto& port : ports) {
            if (QFileInfo(port.systemLocation).canonicalFilePath() == canonical)
                return port;
        }
#ifndef Q_OS_WIN
        const PortInfo direct{name, QString(), name};
        list.addExtraPort(direct);
        return direct;
#endif
    }
    return std::nullopt;
}
