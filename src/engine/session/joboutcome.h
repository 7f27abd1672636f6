#pragma once

#include "engine/session/devicestate.h"
#include "engine/session/exitstatus.h"

#include <QString>

class DeviceJob;

// What a device's job came to, in the command-line tool's terms, which every front
// end and the station's record share: its exit status, the reason the summary and
// the JSON events give, the state in one word and the command that brings it back.
namespace joboutcome {
ExitStatus status(const DeviceJob& job);
QString reason(const DeviceJob& job);
// The state in one word, as the JSON events and the station's record give it.
QString stateKey(DeviceState state);
// The command that brings back a device left waiting in its bootloader.
QString recoveryCommand(const QString& file, const QString& port);
// A word as a shell takes it back whole: quoted only where it needs to be.
QString shellQuoted(const QString& word);
} // namespace joboutcome
