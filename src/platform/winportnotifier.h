#pragma once

#include <QObject>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

class QWinEventNotifier;

// Windows: a change to the serial-port map (HKLM\HARDWARE\DEVICEMAP and below,
// where SERIALCOMM lists one value per COM port). A port driver adds its value
// when its port arrives and deletes it when the port leaves, on Windows and
// under Wine alike, and the port list reads that map, so a change there is
// exactly a change of the list. The registry signals an event, which the event
// loop waits on; each notification is asked for again once it has come.
class WinPortNotifier final : public QObject {
    Q_OBJECT
public:
    explicit WinPortNotifier(QObject* parent = nullptr);
    ~WinPortNotifier() override;

    bool start();

Q_SIGNALS:
    void changed();

private:
    bool arm();
    void signalled();

    HKEY m_key = nullptr;
    HANDLE m_event = nullptr;
    QWinEventNotifier* m_notifier = nullptr;
};
