#include "engine/session/devicescan.h"

#include "engine/protocol/replyrecognition.h"
#include "engine/protocol/timings.h"
#include "engine/protocol/wireformat.h"
#include "engine/session/updatesession.h"
#include "platform/periodtimer.h"
#include "platform/portlist.h"
#include "platform/serialcontrol.h"
#include "platform/serialplatform.h"

DeviceScan::DeviceScan(SerialPlatform& platform, UpdateSession& link, QObject* parent)
    : QObject(parent)
    , m_platform(platform)
    , m_link(link) {
    tmrSerialDiscover = new PeriodTimer(Timings::DiscoverPeriodMs, m_platform.timeScale(), this);
    tmrSerialDiscover->setEnabled(false);
    connect(tmrSerialDiscover, &PeriodTimer::Action, this, &DeviceScan::tmrSerialDiscover_Action);
    connect(&m_link, &UpdateSession::identified, this, &DeviceScan::onIdentified);
    connect(m_link.Serial1.get(), &SerialControl::openFinished, this, &DeviceScan::onOpenFinished);
}

DeviceScan::~DeviceScan() = default;

void DeviceScan::setPeriod(int milliseconds) {
    tmrSerialDiscover->setPeriod(milliseconds);
}

bool DeviceScan::scanning() const {
    return m_link.Phase == RunPhase::Scanning;
}

void DeviceScan::start() {
    start(m_platform.ports().all());
}

void DeviceScan::start(const QList<PortInfo>& ports) {
    m_ports = ports;
    m_found.clear();
    CurrentPort = 0;
    DevicesFound = 0;
    PortCount = m_ports.size();
    m_link.setPhase(RunPhase::Scanning);
    Q_EMIT started(PortCount);
    CheckforDevice();
}

void DeviceScan::reset() {
    tmrSerialDiscover->setEnabled(false);
    m_openPending = false;
    if (scanning()) {
        m_link.Serial1->close();
        m_link.setPhase(RunPhase::Idle);
    }
    m_ports.clear();
    m_found.clear();
    CurrentPort = 0;
    PortCount = 0;
    DevicesFound = 0;
    PortToUse = 0;
}

void DeviceScan::CheckforDevice() {
    if (CurrentPort > PortCount - 1) {
        finishScan();
        return;
    }

    if (CurrentPort > 0)
        m_link.Serial1->close();
    const auto port = m_ports.at(static_cast<qsizetype>(CurrentPort));
    m_link.LogTxt(QStringLiteral("Looking for Devices on Port ") + port.name + QStringLiteral("..."));
    m_link.Serial1->setPort(port);
    Q_EMIT probing(CurrentPort);
    if (m_platform.ports().find(port)) {
        m_openPending = true;
        m_link.Serial1->openAsync();
    } else {
        logNotOpened(QStringLiteral("The port is no longer present."), SerialControl::DeviceNotFoundError);
    }
    tmrSerialDiscover->setEnabled(true);
}

void DeviceScan::onOpenFinished(bool opened) {
    if (!m_openPending || !scanning())
        return;
    m_openPending = false;
    if (opened)
        m_link.SendData(wire::identifyQuery());
    else
        // The operating system's reason tells a Linux user, for one, that they
        // need access to the serial device.
        logNotOpened(m_link.Serial1->lastErrorText(), m_link.Serial1->lastErrorCode());
}

void DeviceScan::logNotOpened(const QString& reason, int errorCode) {
    const auto port = m_ports.at(static_cast<qsizetype>(CurrentPort));
    m_link.LogTxt(QStringLiteral("Could not open Port ") + port.name + QStringLiteral("."));
    if (!reason.isEmpty())
        m_link.LogTxt(reason);
    Q_EMIT notOpened(port, reason, errorCode);
}

void DeviceScan::tmrSerialDiscover_Action() {
    tmrSerialDiscover->setEnabled(false);
    if (!scanning())
        return;
    // A port still connecting (a Bluetooth port, say) is given up on: the
    // scan keeps its pace, and the control drops the late open.
    if (m_openPending) {
        m_openPending = false;
        m_link.Serial1->close();
        logNotOpened(
            QStringLiteral("The port did not open within %1 seconds.").arg(Timings::DiscoverPeriodMs / 1000),
            SerialControl::OpenError);
    }
    // This port's probe is over: a piece of an identify reply that never completed
    // is not joined to what the next port sends.
    if (ReplyRecognition::recognise(m_link.InBuff, m_link.DeviceChar, m_link.Finished, true).kind ==
        ReplyKind::IdentifyIncomplete)
        m_link.InBuff.clear();
    CurrentPort = CurrentPort + 1;
    CheckforDevice();
}

void DeviceScan::onIdentified(const DeviceIdentity& identity) {
    PortToUse = CurrentPort;
    DevicesFound = DevicesFound + 1;
    // Only an answer on a port this scan probes names a port a run may use;
    // one that comes after the last port (the device on the port left open
    // says who it is again) leaves the port found before as it was.
    if (CurrentPort < 0 || CurrentPort >= m_ports.size())
        return;
    FoundDevice device;
    static_cast<DeviceIdentity&>(device) = identity;
    device.port = m_ports.at(static_cast<qsizetype>(CurrentPort));
    m_found.append(device);
    Q_EMIT deviceFound(device);
    // Ended once the session has finished with the reply that is being read now.
    if (m_endAtAnswer)
        QMetaObject::invokeMethod(
            this, [this, port = CurrentPort] { answered(port); }, Qt::QueuedConnection);
}

void DeviceScan::answered(std::int64_t port) {
    // The period may have run out meanwhile, or the scan been reset.
    if (!scanning() || CurrentPort != port || !tmrSerialDiscover->isEnabled())
        return;
    tmrSerialDiscover_Action();
}

PortInfo DeviceScan::chosenPort() const {
    return m_found.isEmpty() ? PortInfo{} : m_found.constLast().port;
}

void DeviceScan::finishScan() {
    Q_EMIT finishing();
    m_link.setPhase(RunPhase::Idle);
    if (DevicesFound == 0) {
        m_link.LogTxt(QStringLiteral("-"));
        m_link.LogTxt(QStringLiteral(
            "Could not find any connected devices. Please make sure the power is on and try again."));
    } else {
        m_link.LogTxt(QStringLiteral("Finished searching for devices."));
        m_link.LogTxt(QStringLiteral("Using ") + chosenPort().name);
    }
    Q_EMIT finished(DevicesFound);
    // The last port probed stays open; a programming run rebinds the control.
}
