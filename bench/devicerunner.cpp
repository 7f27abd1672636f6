#include "devicerunner.h"

#include "devsim/simulateddevice.h"

#include <QMetaObject>

#include <sys/resource.h>

DeviceRunner::DeviceRunner(const SimOptions& options, bool ownThread)
    : m_device(new SimulatedDevice(options))
    , m_ownThread(ownThread) {
    if (!m_ownThread)
        return;
    m_thread.setObjectName(QStringLiteral("simulated device"));
    m_device->moveToThread(&m_thread);
    m_thread.start();
}

DeviceRunner::~DeviceRunner() {
    SimulatedDevice* const device = m_device;
    onDeviceThread([device] { delete device; });
    if (m_ownThread) {
        m_thread.quit();
        m_thread.wait();
    }
}

void DeviceRunner::onDeviceThread(const std::function<void()>& work) {
    if (!m_ownThread) {
        work();
        return;
    }
    QMetaObject::invokeMethod(m_device, work, Qt::BlockingQueuedConnection);
}

bool DeviceRunner::open(QString* error) {
    bool opened = false;
    onDeviceThread([&] { opened = m_device->open(error); });
    return opened;
}

QString DeviceRunner::portName() {
    QString name;
    onDeviceThread([&] { name = m_device->portName(); });
    return name;
}

qint64 DeviceRunner::bytesMoved() {
    qint64 bytes = 0;
    onDeviceThread([&] { bytes = m_device->bytesReceived() + m_device->bytesSent(); });
    return bytes;
}

int DeviceRunner::commandCount() {
    int count = 0;
    onDeviceThread([&] { count = static_cast<int>(m_device->commands().size()); });
    return count;
}

QByteArray DeviceRunner::applicationVersion() {
    QByteArray version;
    onDeviceThread([&] { version = m_device->applicationVersion(); });
    return version;
}

double DeviceRunner::cpuSeconds() {
    double seconds = 0;
    onDeviceThread([&] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    });
    return seconds;
}
