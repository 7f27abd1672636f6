#pragma once

#include "platform/serialplatform.h"
#include "platform/systemportlist.h"

// The machine's own serial ports and the build's serial control on them.
class SystemSerialPlatform final : public SerialPlatform {
public:
    PortList& ports() override { return m_ports; }
    std::unique_ptr<SerialControl> createSerialControl() override;
    // The system's ports and the folders of links added to the list.
    std::unique_ptr<PortWatcher> createPortWatcher() override;

    SystemPortList& systemPorts() { return m_ports; }

private:
    SystemPortList m_ports;
};
