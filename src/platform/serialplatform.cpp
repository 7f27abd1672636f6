/*
 * Supplies the default answers of a serial platform: the standard log folder, and no port watcher.
 */
#include "platform/serialplatform.h"

#include "platform/logfolder.h"
#include "platform/portwatcher.h"

QString SerialPlatform::logFolder() const {
    return LogFolder::standard();
}

std::unique_ptr<PortWatcher> SerialPlatform::createPortWatcher() {
    return nullptr;
}
