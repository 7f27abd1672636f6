#pragma once

#include <QColor>
#include <QString>

// What a slot's tile shows at a glance: a word, an icon's shape and a colour,
// each enough alone, so that nobody depends on telling colours apart.
enum class TileState {
    Waiting,     // no device, or a port not plugged in
    Checking,    // a device is being identified
    Updating,    // being written; the tile shows how far
    Pass,        // updated, and announcing the version expected
    Current,     // already showed the version expected: not written
    Fail,        // the attempt failed; the reason and what to do follow
    NotRecorded, // the attempt's record could not be written
    InUse,       // another program holds the port
    Stopped,     // the station takes no more devices
};

namespace tilestate {

// The state's word, large on its tile.
QString word(TileState state);
// The state's colour as designed, for a light or a dark tile.
QColor hue(TileState state, bool dark);
// The state's colour on that tile, brought to at least `contrast` against it
// (a text's 4.5:1): the state word is drawn in it, and the icon and the border.
QColor ink(TileState state, const QColor& tile, double contrast = 4.5);
// A verdict stays on the tile until its device leaves.
bool isVerdict(TileState state);

} // namespace tilestate
