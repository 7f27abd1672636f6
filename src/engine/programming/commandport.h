#pragma once

#include <cstdint>

// Where the write sequencer hands its commands: Window1 builds the bytes and puts
// them on the serial link. A false return means the command did not reach the port.
class CommandPort {
public:
    virtual ~CommandPort() = default;

    virtual bool ErasePage(std::int64_t address) = 0;
    // The image's bytes can be read only once, so decide whether the port can take
    // the command before pulling the row from the image: a WriteRow that returns
    // false must have taken no byte, or the retried step would write the next row's
    // bytes in this row's place.
    virtual bool WriteRow(std::int64_t address, bool AddSuffix, bool BlankRow) = 0;
};
