#include "demoplatform.h"

#include "demooutput.h"
#include "platform/portinfo.h"

#include <algorithm>
#include <utility>

const QString DemoPlatform::NoResponseMessage =
    QStringLiteral("No response from device. Please verify the unit is powered up and plugged into the "
                   "computer and try again. "
                   "The program will now exit.");

DemoPlatform::DemoPlatform(bool autopilot, QString firmware)
    : m_autopilot(autopilot)
    , m_firmware(std::move(firmware)) {}

void DemoPlatform::addSimulatedPort(const QString& path) {
    systemPorts().addExtraPort(PortInfo{path, QStringLiteral("devsim"), path});
}

void DemoPlatform::plugPort(const QString& path) {
    systemPorts().addPortFirst(PortInfo{path, QStringLiteral("plugged"), path});
}

bool DemoPlatform::unplugPort(const QString& name) {
    const auto ports = systemPorts().all();
    const bool listed = std::any_of(ports.cbegin(), ports.cend(),
                                    [&name](const PortInfo& port) { return port.name == name; });
    if (listed)
        systemPorts().removePort(name);
    return listed;
}

void DemoPlatform::messageBox(QWidget* parent, const QString& text) {
    m_messages.append(text);
    demooutput::printLine("MESSAGE", text);
    if (!m_autopilot)
        QtPlatform::messageBox(parent, text);
}

QString DemoPlatform::chooseFile(QWidget* parent, const QString& typeName, const QString& extension) {
    if (!m_firmware.isEmpty())
        return m_firmware;
    return QtPlatform::chooseFile(parent, typeName, extension);
}

void DemoPlatform::quit() {
    // Closing the main window on the way out asks to quit again; the first
    // request tells why the application ended.
    if (!m_quit) {
        m_quit = true;
        m_quitAfterWatchdog = !m_messages.isEmpty() && m_messages.constLast() == NoResponseMessage;
    }
    QtPlatform::quit();
}
