#pragma once

#include "fakebytesource.h"
#include "engine/programming/commandport.h"
#include "engine/programming/flashcommands.h"

#include <QByteArray>
#include <QList>

// A port that builds each command as Window1 does and keeps it instead of sending it.
// While refusing it takes nothing, neither from the link nor from the image.
class RecordingPort final : public CommandPort {
public:
    RecordingPort(UpdateState& state, FakeByteSource& reader)
        : m_state(state)
        , m_reader(reader) {}

    bool ErasePage(std::int64_t address) override {
        if (refusing)
            return false;
        sent.append(FlashCommands::ErasePage(address));
        return true;
    }

    bool WriteRow(std::int64_t address, bool AddSuffix, bool BlankRow) override {
        if (refusing)
            return false;
        const auto command =
            FlashCommands::WriteRow(m_state, address, AddSuffix, BlankRow, [this] { return m_reader(); });
        if (command.isEmpty())
            return false;
        sent.append(command);
        return true;
    }

    QList<QByteArray> sent;
    bool refusing = false;

private:
    UpdateState& m_state;
    FakeByteSource& m_reader;
};
