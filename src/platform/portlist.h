#pragma once

#include "platform/portinfo.h"

#include <QList>

#include <optional>

// The machine's serial ports in a stable order. The list can change at any
// moment (an adapter plugged in or pulled, a Bluetooth port that comes and
// goes), so a port chosen once is kept by its name, never by its place.
class PortList {
public:
    virtual ~PortList() = default;
    virtual int count() = 0;
    // An index outside 0..count()-1 gives an empty PortInfo (a port that vanished).
    virtual PortInfo at(int index) = 0;

    // Every port listed right now, in order.
    virtual QList<PortInfo> all() {
        QList<PortInfo> ports;
        const int n = count();
        for (int i = 0; i < n; ++i)
            ports.append(at(i));
        return ports;
    }
    // The ports as last read, amended by what the system has said since about
    // ports that came or went; cheap, for a caller that was just told of a change
    // and trusts the telling. A list that keeps nothing reads itself in full.
    virtual QList<PortInfo> known() { return all(); }
    // The same port as listed now, if it still is: the same path the serial
    // control opens (its system location, or its name where it has none).
    virtual std::optional<PortInfo> find(const PortInfo& wanted) {
        if (key(wanted).isEmpty())
            return std::nullopt;
        const auto ports = all();
        for (const auto& port : ports) {
            if (key(port) == key(wanted))
                return port;
        }
        return std::nullopt;
    }

protected:
    static QString key(const PortInfo& port) {
        return port.systemLocation.isEmpty() ? port.name : port.systemLocation;
    }
};
