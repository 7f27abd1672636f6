#pragma once

#include "platform/portinfo.h"

#include <QList>
#include <QString>

#include <optional>

class SystemPortList;

// How the tool's port names map onto the port list.
class PortNames final {
public:
    // The ports listed in TARNWICK_EXTRA_PORTS (a developer aid: the simulator's
    // pseudo-terminals are in no system list), in their order. A folder there
    // stands for the ports linked in it (see SystemPortList::addExtraFolder).
    static QList<PortInfo> extraPortsFromEnvironment();
    // Adds them after the system's ports.
    static void addExtraPorts(SystemPortList& list);
    // A port by the name 'ports' prints or by its path (a macOS dial-in name, tty.*,
    // gives its listed call-out twin, cu.*); a path to an existing file that no
    // list holds (a terminal the tool is pointed at directly) is taken as it is,
    // and joins the list so that a session may open it.
    static std::optional<PortInfo> resolve(SystemPortList& list, const QString& name);
};
