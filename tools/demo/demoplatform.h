#pragma once

#include "gui/qtplatform.h"

#include <QString>
#include <QStringList>

// The real platform with the demo's substitutions: the machine's serial ports
// plus the simulated device's terminal, a firmware file chosen in advance, every
// message box printed (and on autopilot answered at once), and a record of how
// the application asked to quit.
class DemoPlatform final : public QtPlatform {
public:
    explicit DemoPlatform(bool autopilot, QString firmware = {});

    // The simulated device's terminal, listed after the machine's own ports.
    void addSimulatedPort(const QString& path);
    // A serial port at the path appears first in the list, as a newly plugged adapter may.
    void plugPort(const QString& path);
    // The port of that name leaves the list; false when no port has it.
    bool unplugPort(const QString& name);

    void messageBox(QWidget* parent, const QString& text) override;
    QString chooseFile(QWidget* parent, const QString& typeName, const QString& extension) override;
    void quit() override;
    // What the open-file dialog returns from now on.
    void setFirmware(const QString& path) { m_firmware = path; }

    const QStringList& messages() const { return m_messages; }
    bool hasQuit() const { return m_quit; }
    // The application quit right after the watchdog's no-response message.
    bool quitAfterWatchdog() const { return m_quitAfterWatchdog; }

    static const QString NoResponseMessage;

private:
    bool m_autopilot = false;
    QString m_firmware;
    QStringList m_messages;
    bool m_quit = false;
    bool m_quitAfterWatchdog = false;
};
