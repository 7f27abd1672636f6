#pragma once

#include "platform/portinfo.h"

#include <QList>
#include <QObject>

#include <cstdint>

class PeriodTimer;
class SerialPlatform;
class UpdateSession;

// A device that answered the identify query during a scan.
struct FoundDevice {
    PortInfo port;
    QString model;   // empty for a product digit no product has
    QString version; // "v1.2.3"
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

    // Probes every port listed now, or the ports given.
    void start();
    void start(const QList<PortInfo>& ports);
    bool scanning() const;

    void CheckforDevice();
    void tmrSerialDiscover_Action();

    // The ports this scan probes, in order.
    const QList<PortInfo>& ports() const { return m_ports; }
    const QList<FoundDevice>& found() const { return m_found; }
    // The port of the last device found: the one a run uses.
    PortInfo chosenPort() const;

    std::int64_t CurrentPort = 0;
    std::int64_t PortCount = 0;
    std::int64_t DevicesFound = 0;
    std::int64_t PortToUse = 0;
    PeriodTimer* tmrSerialDiscover = nullptr;

Q_SIGNALS:
    void started(std::int64_t portCount);
    // The port at this index of ports() is being probed.
    void probing(std::int64_t index);
    void deviceFound(const FoundDevice& device);
    // The last port is done; the log lines that close the scan follow, then finished().
    void finishing();
    void finished(std::int64_t devicesFound);

private:
    void onIdentified(const QByteArray& reply);
    void onOpenFinished(bool opened);
    void finishScan();
    void logNotOpened(const QString& reason);

    SerialPlatform& m_platform;
    UpdateSession& m_link;
    QList<PortInfo> m_ports;
    QList<FoundDevice> m_found;
    bool m_openPending = false;
};
