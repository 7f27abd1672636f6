#pragma once

#include "platform/portinfo.h"

// The machine's serial ports in a stable order; ports are addressed by index,
// and the index is taken at the moment of binding.
class PortList {
public:
    virtual ~PortList() = default;
    virtual int count() = 0;
    // An index outside 0..count()-1 gives an empty PortInfo (a port that vanished).
    virtual PortInfo at(int index) = 0;
};
