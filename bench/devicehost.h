#pragma once

#include "devsim/simoptions.h"

#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

class SimulatedDevice;

// Many simulated devices spread over a few threads, each with its own event loop, so
// that paced devices answer on time however many of them are busy at once: on one
// thread, 64 devices exchanging a command every few milliseconds queue behind each
// other, and each reply leaves later than its wire time says. A device is made on the
// caller's thread and moved to its host thread before it opens; everything read from
// it afterwards is read on that thread, through a blocking call.
class DeviceHost final {
public:
    explicit DeviceHost(int threads);
    ~DeviceHost();
    DeviceHost(const DeviceHost&) = delete;
    DeviceHost& operator=(const DeviceHost&) = delete;

    // Adds a device, the next thread in turn taking it, and opens it; nullptr when it
    // does not open (error says why).
    SimulatedDevice* add(const SimOptions& options, QString* error = nullptr);
    int threadCount() const { return static_cast<int>(m_threads.size()); }

    // Runs work on the device's thread and returns once it has run there.
    void onDeviceThread(SimulatedDevice* device, const std::function<void()>& work);

private:
    std::vector<std::unique_ptr<QThread>> m_threads;
    std::vector<SimulatedDevice*> m_devices;
};
