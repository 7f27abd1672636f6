#include "engine/session/devicestate.h"

QString deviceStateWords(DeviceState state) {
    switch (state) {
    case DeviceState::Untouched:
        return QStringLiteral("untouched: nothing was written");
    case DeviceState::BootloaderIntact:
        return QStringLiteral("left in its bootloader, its flash not yet erased (switching it off and on "
                              "starts the old firmware)");
    case DeviceState::BootloaderPartial:
        return QStringLiteral("left in its bootloader, partly written: it waits there for an update");
    case DeviceState::Written:
        return QStringLiteral("written in full; its new firmware had not announced itself yet");
    case DeviceState::Updated:
        return QStringLiteral("updated");
    }
    return QString();
}
