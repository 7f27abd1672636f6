#pragma once

#include "engine/station/stationledger.h"
#include "gui/station/slottile.h"

class StationSlot;

// What a slot's tile says, in the operator's words, from what the engine's
// station and ledger report: the slot as it is now, or the verdict of the
// attempt that just ended with what to do next.
namespace slotwording {

// The slot as it is now; no slot (its port left): a socket with nothing in it.
TileContent live(const StationSlot* slot, bool stopping);
// Whether the slot is where a verdict, once given, shows until its device leaves:
// not while a device is being identified or written, nor while the port is held.
bool showsVerdict(const StationSlot* slot);
// The attempt that just ended, as the ledger recorded it (or could not).
TileContent verdict(const StationSlot& slot, const StationLedger::AttemptEntry& entry);

} // namespace slotwording
