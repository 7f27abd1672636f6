#include "platform/winportnotifier.h"

#include <QWinEventNotifier>

WinPortNotifier::WinPortNotifier(QObject* parent)
    : QObject(parent) {}

WinPortNotifier::~WinPortNotifier() {
    delete m_notifier;
    // Closing the key ends the pending notification.
    if (m_key)
        RegCloseKey(m_key);
    if (m_event)
        CloseHandle(m_event);
}

bool WinPortNotifier::start() {
    // SERIALCOMM itself is missing while a machine has no COM port at all, and made
    // with the first: its parent is watched, with every key below it.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP", 0, KEY_NOTIFY, &m_key) != ERROR_SUCCESS) {
        m_key = nullptr;
        return false;
    }
    m_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_event || !arm())
        return false;
    m_notifier = new QWinEventNotifier(m_event, this);
    connect(m_notifier, &QWinEventNotifier::activated, this, &WinPortNotifier::signalled);
    return true;
}

bool WinPortNotifier::arm() {
    // Asynchronous: the call returns at once and the event is set at the next change.
    // The notification belongs to the calling thread, the GUI thread here, which
    // lives as long as the process.
    return RegNotifyChangeKeyValue(m_key, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, m_event,
                                   TRUE) == ERROR_SUCCESS;
}

void WinPortNotifier::signalled() {
    // Asked again before the list is read, so that a change made meanwhile is not missed.
    if (!arm())
        m_notifier->setEnabled(false);
    Q_EMIT changed();
}
