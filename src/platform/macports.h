#pragma once

#include "platform/portinfo.h"

#include <QList>
#include <QString>

// macOS lists every serial device twice: as a call-out port (/dev/cu.usbserial-A10K3Q), whose open
// returns at once, and as its dial-in twin (/dev/tty.usbserial-A10K3Q), whose open waits for the carrier
// line that a USB-serial adapter with a device behind it does not raise. It also lists ports of the Mac's
// own (the Bluetooth serial service, the debug console) that no device of ours is ever on.
class MacPorts final {
public:
    // The ports a user may choose, in the order given: each device's call-out port, neither its dial-in
    // twin nor the Mac's own ports. A dial-in port whose call-out twin is missing stays, as does any
    // name of neither kind.
    static QList<PortInfo> callOutOnly(const QList<PortInfo>& ports);

    // The call-out twin's name for a dial-in port's name or path ("tty.usbserial-A10K3Q" gives
    // "cu.usbserial-A10K3Q", "/dev/tty.usbserial-A10K3Q" gives "/dev/cu.usbserial-A10K3Q"); empty
    // for anything else.
    static QString callOutTwin(const QString& nameOrPath);
};
