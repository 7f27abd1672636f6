#pragma once

#include "engine/session/deviceidentity.h"
#include "platform/portinfo.h"

#include <QList>
#include <QObject>

#include <cstdint>

class PeriodTimer;
class SerialPlatform;
class UpdateSession;

// A device that answered the identify query during a scan, and the port it answered on.
struct FoundDevice : DeviceIdentity {
    PortInfo port;
};

// Finds devices: opens each port in turn through a session's link, sends the
// identify query and gives the port the discovery period to answer. The ports
// are those listed when the scan starts, each kept by its name: a port that
// leaves the list meanwhile is logged and skipped, never another probed in its
// place. Opening never blocks: a port whose open has not finished within its
// period is logged as not opened and left behind.
class DeviceScan final : public QObject {
    Q_OBJECT
public:
    DeviceScan(SerialPlatform& platform, UpdateSession& link, QObject* parent = nullptr);
    ~DeviceScan() override;

    // How long each port has to answer the identify query; the discovery period unless set.
    void setPeriod(int milliseconds);
    // Whether a port's probe ends as soon as its device has identified itself,
    // rather than when its whole period is over (the window keeps the period).
    void setEndAtAnswer(bool end) { m_endAtAnswer = end; }
    // Probes every port listed now, or the ports given.
    void start();
    void start(const QList<PortInfo>& ports);
    bool scanning() const;
    // Back to the state the scan was made in: no port probed, nothing found.
    // A scan under way is given up (its port closed, its session idle) without a report.
    void reset();

    // The ports this scan probes, in order, and the one being probed now.
    const QList<PortInfo>& ports() const { return m_ports; }
    std::int64_t portCount() const { return PortCount; }
    std::int64_t currentPort() const { return CurrentPort; }
    const QList<FoundDevice>& found() const { return m_found; }
    // Every identify reply heard, on a probed port or after the last one.
    std::int64_t devicesFound() const { return DevicesFound; }
    // The index of the port the last reply came on.
    std::int64_t portToUse() const { return PortToUse; }
    // The port of the last device found: the one a run uses.
    PortInfo chosenPort() const;

Q_SIGNALS:
    void started(std::int64_t portCount);
    // The port at this index of ports() is being probed.
    void probing(std::int64_t index);
    void deviceFound(const FoundDevice& device);
    // A port could not be probed: the operating system's reason (or the scan's own, for
    // a port gone from the list or one that did not open in time) and the control's error code.
    void notOpened(const PortInfo& port, const QString& reason, int errorCode);
    // The last port is done; the log lines that close the scan follow, then finished().
    void finishing();
    void finished(std::int64_t devicesFound);

private:
    friend class SessionSeam;

    void CheckforDevice();
    void tmrSerialDiscover_Action();
    void onIdentified(const DeviceIdentity& device);
    void answered(std::int64_t port);
    void onOpenFinished(bool opened);
    void finishScan();
    void logNotOpened(const QString& reason, int errorCode);

    std::int64_t CurrentPort = 0;
    std::int64_t PortCount = 0;
    std::int64_t DevicesFound = 0;
    std::int64_t PortToUse = 0;
    PeriodTimer* tmrSerialDiscover = nullptr;

    SerialPlatform& m_platform;
    UpdateSession& m_link;
    QList<PortInfo> m_ports;
    QList<FoundDevice> m_found;
    bool m_openPending = false;
    bool m_endAtAnswer = false;
};
