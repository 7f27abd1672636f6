#include "platform/serialplatform.h"

#include "platform/logfolder.h"

QString SerialPlatform::logFolder() const {
    return LogFolder::standard();
}
