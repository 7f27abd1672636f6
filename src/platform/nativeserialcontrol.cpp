#include "platform/nativeserialcontrol.h"

#ifdef Q_OS_WIN
#include "platform/winserialcontrol.h"
#else
#include "platform/qtserialcontrol.h"
#endif

std::unique_ptr<SerialControl> createNativeSerialControl() {
#ifdef Q_OS_WIN
    return std::make_unique<WinSerialControl>();
#else
    return std::make_unique<QtSerialControl>();
#endif
}
