#include "platform/portwatcher.h"

#include <QFileSystemWatcher>
#include <QTimer>

#if defined(TARNWICK_HAVE_LIBUDEV)
#include "platform/udevportmonitor.h"
#elif defined(Q_OS_WIN)
#include "platform/winportnotifier.h"
#elif defined(Q_OS_MACOS)
#include "platform/macportnotifier.h"
#endif

PortWatcher::PortWatcher(const QStringList& folders, QObject* parent)
    : QObject(parent)
    , m_folders(new QFileSystemWatcher(this))
    , m_burst(new QTimer(this)) {
    bool ok = false;
    const int rescan = qEnvironmentVariableIntValue("TARNWICK_PORT_RESCAN_MS", &ok);
    if (ok && rescan > 0)
        m_rescanMs = rescan;
    m_deaf = qEnvironmentVariableIntValue("TARNWICK_NO_PORT_WATCH") != 0;

    // The rest of a burst is read in the same turn of the event loop.
    m_burst->setSingleShot(true);
    m_burst->setInterval(0);
    connect(m_burst, &QTimer::timeout, this, &PortWatcher::burstEnded);
    connect(m_folders, &QFileSystemWatcher::directoryChanged, this, &PortWatcher::folderChanged);

    bool system = false;
#if defined(TARNWICK_HAVE_LIBUDEV)
    auto* udev = new UdevPortMonitor(this);
    if (udev->start()) {
        connect(udev, &UdevPortMonitor::portAppeared, this, &PortWatcher::appeared);
        connect(udev, &UdevPortMonitor::portLeft, this, &PortWatcher::left);
        connect(udev, &UdevPortMonitor::changed, this, [this] { heard(false); });
        m_sources << QStringLiteral("udev");
        system = true;
    } else {
        delete udev;
    }
#elif defined(Q_OS_WIN)
    auto* map = new WinPortNotifier(this);
    if (map->start()) {
        connect(map, &WinPortNotifier::changed, this, [this] { heard(false); });
        m_sources << QStringLiteral("the serial-port map");
        system = true;
    } else {
        delete map;
    }
#elif defined(Q_OS_MACOS)
    auto* iokit = new MacPortNotifier(this);
    if (iokit->start()) {
        connect(iokit, &MacPortNotifier::changed, this, [this] { heard(false); });
        m_sources << QStringLiteral("IOKit");
        system = true;
    } else {
        delete iokit;
    }
#endif
#ifdef Q_OS_LINUX
    // Where no udev runs, the kernel makes and removes the device nodes itself (devtmpfs).
    if (!system && m_folders->addPath(QStringLiteral("/dev"))) {
        m_sources << QStringLiteral("/dev");
        m_devFolder = true;
        system = true;
    }
#endif
    if (!system)
        m_complete = false;
    for (const auto& folder : folders)
        watchFolder(folder);
}

PortWatcher::~PortWatcher() = default;

void PortWatcher::watchFolder(const QString& folder) {
    if (m_folders->addPath(folder))
        m_sources << folder;
    else
        // Too many watches (the user's inotify limit), or no such folder.
        m_complete = false;
}

void PortWatcher::heard(bool detailed) {
    if (m_deaf)
        return;
    if (m_burst->isActive()) {
        m_burstDetailed = m_burstDetailed && detailed;
    } else {
        m_burstDetailed = detailed;
        m_burst->start();
    }
}

void PortWatcher::burstEnded() {
    Q_EMIT portsChanged(m_burstDetailed);
}

void PortWatcher::folderChanged(const QString& folder) {
    // A folder of links is read whole at every listing; the kernel's /dev holds no details.
    heard(!(m_devFolder && folder == QLatin1String("/dev")));
}

void PortWatcher::appeared(const PortInfo& port) {
    if (m_deaf)
        return;
    Q_EMIT portAppeared(port);
    heard(true);
}

void PortWatcher::left(const QString& systemLocation) {
    if (m_deaf)
        return;
    Q_EMIT portLeft(systemLocation);
    heard(true);
}
