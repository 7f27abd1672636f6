#pragma once

#include "devsim/simoptions.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <functional>

class SimulatedDevice;

// A simulated device either in the caller's event loop, as tarnwick-demo runs
// it, or on a thread of its own, as a real device is a processor of its own.
// On a small virtual machine the thread costs more than it saves: every hop
// between the two threads wakes the other processor. On a thread, its figures
// are read there.
class DeviceRunner final {
public:
    explicit DeviceRunner(const SimOptions& options, bool ownThread);
    ~DeviceRunner();
    DeviceRunner(const DeviceRunner&) = delete;
    DeviceRunner& operator=(const DeviceRunner&) = delete;

    bool open(QString* error);
    QString portName();
    // Bytes the device has received and sent so far.
    qint64 bytesMoved();
    int commandCount();
    QByteArray applicationVersion();
    // CPU time the device's thread has used so far, in seconds.
    double cpuSeconds();

private:
    void onDeviceThread(const std::function<void()>& work);

    QThread m_thread;
    SimulatedDevice* m_device = nullptr;
    bool m_ownThread = false;
};
