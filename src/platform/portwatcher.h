#pragma once

#include "platform/portinfo.h"

#include <QObject>
#include <QStringList>

class QFileSystemWatcher;
class QTimer;

// Hears the system say that a serial port came or went, so that the port list is
// read again when it changes instead of over and over: on Linux a udev monitor of
// the tty subsystem (or, where no udev runs, the kernel's own device folder), on
// Windows the serial-port map in the registry, on macOS IOKit's notifications for
// serial services. Folders of links to ports (TARNWICK_EXTRA_PORTS) are watched
// for links made and removed. A notification says that the list may have changed:
// the list is the truth, and one that is watched is still read in full now and then
// in case a notification was lost. Where the system's notice carries the port
// (udev's device), the port's details come with it, so that the list need not ask
// the system for every port's details again.
class PortWatcher final : public QObject {
    Q_OBJECT
public:
    // How often a watched list is read in full all the same.
    static constexpr int DefaultRescanMs = 5000;

    explicit PortWatcher(const QStringList& folders, QObject* parent = nullptr);
    ~PortWatcher() override;

    // Whether every source of ports is heard: the system's and each folder's. Where
    // one is not, the list must be read as often as a port may appear.
    bool complete() const { return m_complete; }
    // How often the list is read in full though it is watched (TARNWICK_PORT_RESCAN_MS
    // sets it, for tests and benchmarks).
    int rescanMs() const { return m_rescanMs; }
    // What is heard, in a few words, for a log line.
    QString sources() const { return m_sources.join(QStringLiteral(", ")); }

    // A notice that the list may have changed. Detailed: what came or went has been
    // told already (portAppeared, portLeft), or is a folder's entry, which costs
    // nothing to read; otherwise only a full read of the list finds out.
    void heard(bool detailed);

Q_SIGNALS:
    // The port list may have changed. A burst of notifications (sixteen adapters
    // plugged through one hub) comes out as one, detailed when every notice of the
    // burst was.
    void portsChanged(bool detailed);
    // The system told of a port that came, with its details, or of the port at a
    // path that went; each before the portsChanged that follows it.
    void portAppeared(const PortInfo& port);
    void portLeft(const QString& systemLocation);

private:
    void burstEnded();
    void folderChanged(const QString& folder);
    void appeared(const PortInfo& port);
    void left(const QString& systemLocation);
    void watchFolder(const QString& folder);

    QFileSystemWatcher* m_folders = nullptr;
    QTimer* m_burst = nullptr;
    QStringList m_sources;
    bool m_complete = true;
    // Every notice of the burst under way carried its details.
    bool m_burstDetailed = true;
    // /dev is watched for want of udev: a node made there tells nothing of the port.
    bool m_devFolder = false;
    // TARNWICK_NO_PORT_WATCH: every notification is dropped, as if each were lost,
    // and the full read alone finds the ports.
    bool m_deaf = false;
    int m_rescanMs = DefaultRescanMs;
};
