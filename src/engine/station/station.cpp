#include "engine/station/station.h"

#include "engine/protocol/timings.h"
#include "engine/session/devicejob.h"
#include "platform/portlist.h"
#include "platform/portwatcher.h"
#include "platform/serialplatform.h"

#include <algorithm>
#include <cmath>
#include <utility>

Station::Station(SerialPlatform& platform, StationPlan plan, PortPatterns patterns, QObject* parent)
    : QObject(parent)
    , m_platform(platform)
    , m_plan(std::move(plan))
    , m_patterns(std::move(patterns)) {
    if (m_plan.product && m_plan.commandsTotal < 0)
        m_plan.commandsTotal = UpdateSession::commandCount(m_plan.lines, *m_plan.product);
    connect(&m_poll, &QTimer::timeout, this, &Station::poll);
}

Station::~Station() {
    for (auto* slot : m_slots)
        delete slot;
}

QString Station::key(const PortInfo& port) {
    return port.systemLocation.isEmpty() ? port.name : port.systemLocation;
}

QList<StationSlot*> Station::slotList() const {
    return QList<StationSlot*>(m_slots.begin(), m_slots.end());
}

int Station::writing() const {
    return static_cast<int>(std::count_if(m_slots.begin(), m_slots.end(),
                                          [](const StationSlot* slot) { return slot->updating(); }));
}

void Station::start() {
    // Watching begins before the first read, so that a port plugged in between is heard.
    m_watcher = m_platform.createPortWatcher();
    if (m_watcher)
        connect(m_watcher.get(), &PortWatcher::portsChanged, this, &Station::heard);
    m_poll.setInterval(static_cast<int>(std::lround(rescanMs() * m_platform.timeScale())));
    poll();
    m_poll.start();
}

int Station::rescanMs() const {
    return m_watcher && m_watcher->complete() ? m_watcher->rescanMs() : Timings::StationListPollMs;
}

QString Station::portsHeardFrom() const {
    return m_watcher && m_watcher->complete() ? m_watcher->sources() : QString();
}

bool Station::takenByDefault(const PortInfo& port) {
    if (port.vendorId || !port.usbLocation.isEmpty())
        return true;
    // The ports a user lists in TARNWICK_EXTRA_PORTS are meant to be used.
    if (port.driverName == QLatin1String("extra"))
        return true;
    // Where the system gives no USB details (the Windows serial-port map), the
    // driver tells: the built-in UARTs' drivers on Linux and Windows.
    static const QStringList builtIn{QStringLiteral("serial8250"), QStringLiteral("serial"),
                                     QStringLiteral("Serial"),     QStringLiteral("pnp"),
                                     QStringLiteral("platform"),   QStringLiteral("amba-pl011")};
    if (port.driverName.isEmpty() || builtIn.contains(port.driverName))
        return false;
#ifdef Q_OS_WIN
    return true;
#else
    // Elsewhere every USB adapter has its details; a port without them is no USB adapter.
    return false;
#endif
}

void Station::poll() {
    follow(m_platform.ports().all());
}

void Station::heard(bool detailed) {
    follow(detailed ? m_platform.ports().known() : m_platform.ports().all());
}

void Station::follow(const QList<PortInfo>& listed) {
    QList<PortInfo> ports;
    if (m_patterns.isEmpty()) {
        for (const auto& port : listed) {
            if (takenByDefault(port))
                ports.append(port);
        }
    } else {
        ports = m_patterns.select(listed);
    }
    QSet<QString> present;
    QHash<QString, QString> portBySerial;
    for (const auto& port : ports) {
        const auto k = key(port);
        present.insert(k);
        // Cheap adapters share one serial number: said once, and nothing relies on it.
        if (!port.serialNumber.isEmpty()) {
            const auto other = portBySerial.value(port.serialNumber);
            if (!other.isEmpty() && !m_warnedSerials.contains(port.serialNumber)) {
                m_warnedSerials.insert(port.serialNumber);
                Q_EMIT warning(QStringLiteral("%1 and %2 give the same adapter serial number %3")
                                   .arg(other, port.name, port.serialNumber));
            }
            portBySerial.insert(port.serialNumber, port.name);
        }
        if (m_byKey.contains(k) || m_stopping)
            continue;
        auto* slot = new StationSlot(m_platform, port, m_plan, m_platform.timeScale());
        m_slots.push_back(slot);
        m_byKey.insert(k, slot);
        connect(slot, &StationSlot::found, this, &Station::found);
        connect(slot, &StationSlot::progressed, this, &Station::progressed);
        connect(slot, &StationSlot::stateChanged, this, &Station::slotChanged);
        connect(slot, &StationSlot::attemptEnded, this, &Station::onAttemptEnded);
        connect(slot, &StationSlot::deviceLeft, this, &Station::onDeviceLeft);
        Q_EMIT plugged(slot);
        slot->start();
    }
    const auto current = m_slots;
    for (auto* slot : current) {
        if (!slot->gone() && !present.contains(key(slot->port())))
            slot->portGone();
    }
}

void Station::onAttemptEnded(StationSlot* slot) {
    switch (slot->attempt().verdict) {
    case StationAttempt::Verdict::Updated:
        ++m_counts.updated;
        break;
    case StationAttempt::Verdict::Current:
        ++m_counts.current;
        break;
    case StationAttempt::Verdict::Failed:
        ++m_counts.failed;
        break;
    }
    if (m_stopping && slot->job() && slot->job()->end() == JobEnd::Interrupted)
        m_stoppedDevices = true;
    Q_EMIT attemptEnded(slot);
    checkFinished();
}

void Station::onDeviceLeft(StationSlot* slot, const QString& why) {
    Q_EMIT removed(slot, why);
    if (!slot->gone())
        return;
    // The port is gone: the slot goes with everything it held.
    m_byKey.remove(key(slot->port()));
    m_slots.erase(std::remove(m_slots.begin(), m_slots.end(), slot), m_slots.end());
    slot->deleteLater();
    checkFinished();
}

void Station::stopTaking() {
    m_stopping = true;
    for (auto* slot : m_slots)
        slot->stopTaking();
    checkFinished();
}

void Station::stopNow() {
    m_stopping = true;
    for (auto* slot : m_slots)
        slot->stopNow();
    checkFinished();
}

void Station::checkFinished() {
    if (!m_stopping || m_finished || writing() > 0)
        return;
    m_finished = true;
    m_poll.stop();
    if (m_watcher)
        disconnect(m_watcher.get(), nullptr, this, nullptr);
    // Reported after the handler that ended the last run has returned.
    QMetaObject::invokeMethod(this, &Station::finished, Qt::QueuedConnection);
}
