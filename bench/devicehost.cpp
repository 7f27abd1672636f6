/*
 * Starts a fixed set of threads and hands each added device to the next one in turn. Each device
 * is opened there and later deleted there, through a blocking queued call, so the caller waits
 * every time until the work has run on the device's thread.
 */
#include "devicehost.h"

#include "devsim/simulateddevice.h"

#include <QMetaObject>

#include <algorithm>

DeviceHost::DeviceHost(int threads) {
    for (int i = 0; i < std::max(1, threads); ++i) {
        auto thread = std::make_unique<QThread>();
        thread->setObjectName(QStringLiteral("simulated devices %1").arg(i + 1));
        thread->start();
        m_threads.push_back(std::move(thread));
    }
}

DeviceHost::~DeviceHost() {
    // A device's terminal and timers belong to its thread: they go there, before it ends.
    for (auto* device : m_devices)
        onDeviceThread(device, [device] { delete device; });
    for (auto& thread : m_threads) {
        thread->quit();
        thread->wait();
    }
}

SimulatedDevice* DeviceHost::add(const SimOptions& options, QString* error) {
    auto* device = new SimulatedDevice(options);
    // With three threads, the first four devices go to threads 1, 2, 3 and then 1 again.
    device->moveToThread(m_threads.at(m_devices.size() % m_threads.size()).get());
    m_devices.push_back(device);
    bool opened = false;
    onDeviceThread(device, [&] { opened = device->open(error); });
    return opened ? device : nullptr;
}

void DeviceHost::onDeviceThread(SimulatedDevice* device, const std::function<void()>& work) {
    QMetaObject::invokeMethod(device, work, Qt::BlockingQueuedConnection);
}
