#pragma once

#include "engine/session/updatestate.h"
#include "engine/programming/commandport.h"

// Decides the programming run's next command, one per call: erase the vector page
// and blank the vector row, erase and write the application from address 0 up,
// erase the vector page again and write the vector row with the entry bytes.
class WriteSequencer final {
public:
    // Sends the command for s.state through the port and advances s.state, s.row,
    // s.address and s.Finished only once the port has taken it. Sends nothing for a
    // state outside the six steps, before a product's flash geometry is loaded, and
    // for an application page that would reach the vector row's erase page.
    static void MakePkt(UpdateState& s, CommandPort& port);
};
