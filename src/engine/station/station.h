#pragma once

#include "engine/station/stationslot.h"
#include "platform/portpatterns.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <memory>
#include <vector>

class PortWatcher;
class SerialPlatform;

// Updates every device plugged in, for as long as it runs: it follows the port
// list (read again whenever the system says a port came or went, and in full now and then
// in case a notification was lost; over and over where nothing tells), gives every port the patterns select a
// slot of its own (StationSlot), and counts what the attempts came to. One slot's trouble never touches
// another: each has its own jobs, sessions and timers, and a slot is released with everything it held when
// its port leaves.
class Station final : public QObject {
    Q_OBJECT
public:
    struct Counts {
        int updated = 0;
        int current = 0;
        int failed = 0;
        int total() const { return updated + current + failed; }
    };

    Station(SerialPlatform& platform, StationPlan plan, PortPatterns patterns, QObject* parent = nullptr);
    ~Station() override;

    void start();
    // How often the list is read without being told it changed (ms, before the time
    // scale): the safety net beside the notifications, or the only means without them.
    int rescanMs() const;
    // Where the station hears of ports coming and going ("udev, /srv/bench-ports"), once
    // started; empty where some source of ports is not heard and the list is read over and over.
    QString portsHeardFrom() const;
    // The first Ctrl+C: no new device is taken; those being written finish.
    void stopTaking();
    // The second: those being written are stopped at once.
    void stopNow();
    bool stopping() const { return m_stopping; }
    // Devices stopped in the middle of their update.
    bool stoppedDevices() const { return m_stoppedDevices; }
    int writing() const;

    const Counts& counts() const { return m_counts; }
    // The slots, in the order their ports appeared.
    QList<StationSlot*> slotList() const;

    // Without patterns a station takes USB serial ports (and the ports the user
    // added to the list), never a computer's built-in ones: probing those only
    // holds them from whatever else uses them. Named ports are taken whatever they are.
    static bool takenByDefault(const PortInfo& port);

Q_SIGNALS:
    void plugged(StationSlot* slot);
    void found(StationSlot* slot);
    void progressed(StationSlot* slot);
    // Counted already; the slot's job() tells the rest until the handlers return.
    void attemptEnded(StationSlot* slot);
    void removed(StationSlot* slot, const QString& why);
    void slotChanged(StationSlot* slot);
    // Two ports whose adapters give the same serial number.
    void warning(const QString& text);
    // Stopping, and no device is being written any more.
    void finished();

private:
    // The list read in full: at the start, on the timer, and on a notice that does not tell what changed.
    void poll();
    // The system told of a change; a notice that carried its ports' details leaves the list amended already.
    void heard(bool detailed);
    void follow(const QList<PortInfo>& listed);
    void onAttemptEnded(StationSlot* slot);
    void onDeviceLeft(StationSlot* slot, const QString& why);
    void checkFinished();
    static QString key(const PortInfo& port);

    SerialPlatform& m_platform;
    StationPlan m_plan;
    PortPatterns m_patterns;
    std::unique_ptr<PortWatcher> m_watcher;
    QTimer m_poll;
    std::vector<StationSlot*> m_slots;
    QHash<QString, StationSlot*> m_byKey;
    QSet<QString> m_warnedSerials;
    Counts m_counts;
    bool m_stopping = false;
    bool m_stoppedDevices = false;
    bool m_finished = false;
};
