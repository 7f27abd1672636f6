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
    connect(m_burst, &QTimer::timeout, this, &PortWatcher::portsChanged);
    connect(m_folders, &QFileSystemWatcher::directoryChanged, this, &PortWatcher::heard);

    bool system = false;
#if defined(TARNWICK_HAVE_LIBUDEV)
    auto* udev = new UdevPortMonitor(this);
    if (udev->start()) {
        connect(udev, &UdevPortMonitor::changed, this, &PortWatcher::heard);
        m_sources << QStringLiteral("udev");
        system = true;
    } else {
        delete udev;
    }
#elif defined(Q_OS_WIN)
    auto* map = new WinPortNotifier(this);
    if (map->start()) {
        connect(map, &WinPortNotifier::changed, this, &PortWatcher::heard);
        m_sources << QStringLiteral("the serial-port map");
        system = true;
    } else {
        delete map;
    }
#elif defined(Q_OS_MACOS)
    auto* iokit = new MacPortNotifier(this);
    if (iokit->start()) {
        connect(iokit, &MacPortNotifier::changed, this, &PortWatcher::heard);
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

void PortWatcher::heard() {
    if (m_deaf)
        return;
    if (!m_burst->isActive())
        m_burst->start();
}
