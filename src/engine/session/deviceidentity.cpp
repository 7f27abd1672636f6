#include "engine/session/deviceidentity.h"

#include "engine/firmware/producttable.h"
#include "engine/protocol/replyrecognition.h"

QString DeviceIdentity::productName() const {
    return product ? product->name
                   : QStringLiteral("unknown product \"%1\"").arg(QString::fromLatin1(&digit, 1));
}

DeviceIdentity DeviceIdentity::fromReply(const QByteArray& identifyReply) {
    DeviceIdentity device;
    device.digit = identifyReply.size() > 1 ? identifyReply.at(1) : '\0';
    device.product = ProductTable::findByDigit(device.digit);
    device.model = ProductTable::modelForDigit(device.digit);
    device.version = QString::fromLatin1(ReplyRecognition::versionLabel(identifyReply));
    return device;
}
