#pragma once

#include <QString>

#include <memory>

class PortList;
class PortWatcher;
class SerialControl;

// The half of the operating system that the conversation with a device needs:
// the port list, serial controls, and the clock's scale for the system's timer
// periods. It holds nothing of a window, so a scan and an update session run
// in any front end; tests and the demo substitute their own.
class SerialPlatform {
public:
    virtual ~SerialPlatform() = default;

    virtual PortList& ports() = 0;
    virtual std::unique_ptr<SerialControl> createSerialControl() = 0;
    // What tells of ports coming and going, for a front end that follows the list
    // (a station); none where the list can only be read over and over.
    virtual std::unique_ptr<PortWatcher> createPortWatcher();

    // 1.0 runs the timers at their real periods; tests may run them faster.
    virtual double timeScale() const { return 1.0; }

    // Where every scan and update keeps its log; empty: nowhere. The user's
    // log folder unless a front end or a test says otherwise.
    virtual QString logFolder() const;
};
