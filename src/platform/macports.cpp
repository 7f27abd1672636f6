#include "platform/macports.h"

#include <QSet>
#include <QStringList>

namespace {

const QString callOutPrefix = QStringLiteral("cu.");
const QString dialInPrefix = QStringLiteral("tty.");

// Services of the Mac itself, not adapters: the Bluetooth serial service that waits for another
// machine to connect (and the two it had before OS X 10.8), the debug console of Apple silicon and T2
// Macs, and the Wi-Fi chip's debug port of some Intel Macs. A probe of one finds nothing and costs the
// scan its full wait; a Bluetooth device the user paired (cu.HC-05-SerialPort) has a name of its own
// and stays.
const QStringList builtInServices = {
    QStringLiteral("Bluetooth-Incoming-Port"),
    QStringLiteral("Bluetooth-Modem"),
    QStringLiteral("Bluetooth-PDA-Sync"),
    QStringLiteral("debug-console"),
    QStringLiteral("wlan-debug"),
};

} // namespace

QList<PortInfo> MacPorts::callOutOnly(const QList<PortInfo>& ports) {
    QSet<QString> callOut;
    for (const auto& port : ports) {
        if (port.name.startsWith(callOutPrefix))
            callOut.insert(port.name.mid(callOutPrefix.size()));
    }
    QList<PortInfo> kept;
    for (const auto& port : ports) {
        if (port.name.startsWith(dialInPrefix) && callOut.contains(port.name.mid(dialInPrefix.size())))
            continue;
        const qsizetype prefix = port.name.startsWith(callOutPrefix)  ? callOutPrefix.size()
                                 : port.name.startsWith(dialInPrefix) ? dialInPrefix.size()
                                                                      : -1;
        if (prefix > 0 && builtInServices.contains(port.name.mid(prefix)))
            continue;
        kept.append(port);
    }
    return kept;
}

QString MacPorts::callOutTwin(const QString& nameOrPath) {
    const qsizetype slash = nameOrPath.lastIndexOf(QLatin1Char('/'));
    const QString directory = nameOrPath.left(slash + 1);
    const QString name = nameOrPath.mid(slash + 1);
    if (!name.startsWith(dialInPrefix) || name.size() == dialInPrefix.size())
        return {};
    return directory + callOutPrefix + name.mid(dialInPrefix.size());
}
