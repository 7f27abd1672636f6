#include "platform/systemserialplatform.h"

#include "platform/nativeserialcontrol.h"
#include "platform/serialcontrol.h"

std::unique_ptr<SerialControl> SystemSerialPlatform::createSerialControl() {
    return createNativeSerialControl();
}
