#include "engine/protocol/announcedversion.h"

namespace {

// One version component as the firmware prints it: a visible character.
bool isComponent(char c) {
    return c > ' ' && c < '\x7f';
}

bool isLabelAt(const QByteArray& text, qsizetype at) {
    return text.at(at) == 'v' && isComponent(text.at(at + 1)) && text.at(at + 2) == '.' &&
           isComponent(text.at(at + 3)) && text.at(at + 4) == '.' && isComponent(text.at(at + 5));
}

} // namespace

QByteArray AnnouncedVersion::lastLabelIn(const QByteArray& text) {
    for (qsizetype at = text.size() - LabelBytes; at >= 0; --at) {
        if (isLabelAt(text, at))
            return text.mid(at, LabelBytes);
    }
    return {};
}

void AnnouncedVersion::feed(const QByteArray& chunk) {
    const QByteArray text = m_tail + chunk;
    const QByteArray found = lastLabelIn(text);
    if (!found.isEmpty())
        m_label = found;
    m_tail = text.right(LabelBytes - 1);
}

void AnnouncedVersion::clear() {
    m_tail.clear();
    m_label.clear();
}
