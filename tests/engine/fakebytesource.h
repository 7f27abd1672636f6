#pragma once

#include "engine/session/updatestate.h"

#include <QByteArray>

#include <cstdint>
#include <utility>

// Stands in for GetNextByte: hands out an image's bytes one by one and keeps the
// reader's fields in the update state the way the real reader does.
class FakeByteSource final {
public:
    FakeByteSource(UpdateState& state, QByteArray image)
        : m_state(state)
        , m_image(std::move(image)) {}

    std::int64_t operator()() {
        ++m_calls;
        if (m_state.EndOfHexFile)
            return 255;
        if (m_position == 0) {
            m_state.PacketSuffix1 = byteAt(0);
            m_state.PacketSuffix2 = byteAt(1);
            m_state.PacketSuffix3 = byteAt(2);
            m_state.PacketSuffix4 = byteAt(3);
        }
        const auto value = byteAt(m_position++);
        // The end is known in the same call that delivers the last byte.
        if (m_position >= m_image.size())
            m_state.EndOfHexFile = true;
        return value;
    }

    int calls() const { return m_calls; }

private:
    std::int64_t byteAt(qsizetype i) const {
        return i < m_image.size() ? static_cast<quint8>(m_image.at(i)) : 255;
    }

    UpdateState& m_state;
    const QByteArray m_image;
    qsizetype m_position = 0;
    int m_calls = 0;
};
