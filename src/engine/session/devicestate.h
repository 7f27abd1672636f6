#pragma once

#include <QString>

// Where a device stands after a run, or when one is cut short: what a user needs
// to know to bring it back.
enum class DeviceState {
    Untouched,         // nothing but the identify query was sent
    BootloaderIntact,  // asked to restart into its bootloader; the flash is as it was
    BootloaderPartial, // the bootloader began writing: it waits there for a new update
    Written,           // every command sent; the new firmware had not announced itself
    Updated,
};

// The state in a few words for people, as the logs and the command-line tool say it.
QString deviceStateWords(DeviceState state);
// The device waits in its bootloader: an update in recovery mode brings it back.
inline bool deviceNeedsRecovery(DeviceState state) {
    return state == DeviceState::BootloaderIntact || state == DeviceState::BootloaderPartial;
}
