#include "engine/protocol/replyrecognition.h"

namespace {

constexpr qsizetype IdentifyBytes = 5;

} // namespace

Recognition ReplyRecognition::recognise(const QByteArray& inBuff, const QByteArray& deviceChar, bool finished,
                                        bool probing) {
    Recognition r;
    r.consumed = inBuff.size();
    if (inBuff.size() == 1) {
        switch (inBuff.at(0)) {
        case 'K':
            r.kind = ReplyKind::Ack;
            break;
        case 'N':
            r.kind = ReplyKind::ChecksumError;
            break;
        case 'V':
            r.kind = ReplyKind::VerificationFail;
            break;
        case 'P':
            r.kind = ReplyKind::ProtectionTripped;
            break;
        case 'U':
            r.kind = ReplyKind::UnknownCommand;
            break;
        default:
            break;
        }
        if (r.kind != ReplyKind::OtherText) {
            r.packet = inBuff;
            return r;
        }
    }

    if (!finished && deviceChar.size() == 1) {
        const auto m = inBuff.indexOf(deviceChar.at(0));
        if (m >= 0) {
            const auto k = inBuff.indexOf('K');
            if (m < k) {
                // The count taken is the position of the "K" (from 1), not the
                // reply's length: with bytes before the device character, that
                // many bytes after the "K" come along too. The reply itself ends
                // at the "K"; whatever follows it is the next reply's.
                r.kind = ReplyKind::VersionReply;
                r.packet = inBuff.mid(m, k + 1);
                r.consumed = k + 1;
            } else {
                r.kind = ReplyKind::VersionIncomplete;
                r.leadingNull = inBuff.at(0) == '\0';
                r.consumed = 0;
            }
            return r;
        }
    }

    if (!finished) {
        if (inBuff.size() == IdentifyBytes && inBuff.contains('!')) {
            r.kind = ReplyKind::IdentifyReply;
            r.identify = inBuff;
            return r;
        }
        if (probing && inBuff.size() > IdentifyBytes && inBuff.at(inBuff.size() - IdentifyBytes) == '!') {
            r.kind = ReplyKind::IdentifyReply;
            r.identify = inBuff.right(IdentifyBytes);
            return r;
        }
        if (probing) {
            // At a short latency the adapter hands the five bytes over in pieces.
            const auto from =
                inBuff.indexOf('!', std::max<qsizetype>(0, inBuff.size() - (IdentifyBytes - 1)));
            if (from >= 0) {
                r.kind = ReplyKind::IdentifyIncomplete;
                r.consumed = from;
                return r;
            }
        }
    }
    if (!inBuff.isEmpty() && inBuff.at(0) == '\0') {
        r.kind = ReplyKind::Null;
        return r;
    }
    r.kind = ReplyKind::OtherText;
    return r;
}

QByteArray ReplyRecognition::versionLabel(const QByteArray& identifyReply) {
    QByteArray label("v");
    label.append(identifyReply.mid(2, 1))
        .append('.')
        .append(identifyReply.mid(3, 1))
        .append('.')
        .append(identifyReply.mid(4, 1));
    return label;
}
