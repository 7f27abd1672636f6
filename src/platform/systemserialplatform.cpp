/*
 * Serial controls come from the build's native control, and the port watcher from the owned system
 * port list.
 */
#include "platform/systemserialplatform.h"

#include "platform/nativeserialcontrol.h"
#include "platform/portwatcher.h"
#include "platform/serialcontrol.h"

std::unique_ptr<SerialControl> SystemSerialPlatform::createSerialControl() {
    return createNativeSerialControl();
}

std::unique_ptr<PortWatcher> SystemSerialPlatform::createPortWatcher() {
    return m_ports.createWatcher();
}
