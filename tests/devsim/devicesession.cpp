#include "devicesession.h"

#include "engine/protocol/wireformat.h"

#include <QDebug>
#include <QSignalSpy>

bool DeviceSession::start(const SimOptions& options, const QByteArray& flash) {
    device = std::make_unique<SimulatedDevice>(options);
    if (!flash.isEmpty() && !device->setFlash(flash))
        return false;
    QString error;
    if (!device->open(&error)) {
        qWarning() << error;
        return false;
    }
    host = std::make_unique<HostPort>();
    return host->open(device->portName());
}

bool DeviceSession::enterBootloader() {
    QSignalSpy modes(device.get(), &SimulatedDevice::modeChanged);
    host->send(QByteArray(1, wire::BootloaderEntry));
    if (!modes.wait(2000))
        return false;
    host->take();
    return device->mode() == SimulatedDevice::Mode::Bootloader;
}

QByteArray DeviceSession::exchange(const QByteArray& message) {
    host->send(message);
    if (!host->waitForBytes(1))
        return {};
    return host->take();
}

SimOptions DeviceSession::optionsFor(SimProduct product) {
    SimOptions options;
    options.product = product;
    return options;
}

QByteArray DeviceSession::patternedFlash(SimProduct product) {
    QByteArray flash = SimulatedDevice::initialFlash(product);
    const auto bootStart = static_cast<qsizetype>(SimulatedDevice::bootloaderStart(product));
    flash.replace(0, bootStart, QByteArray(bootStart, '\x5A'));
    return flash;
}
