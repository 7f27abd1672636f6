#pragma once

#include "clioptions.h"
#include "engine/firmware/firmwarefilecheck.h"
#include "platform/interruptwatcher.h"
#include "platform/systemserialplatform.h"

#include <QList>
#include <QObject>

class DeviceJob;
class Reporter;

// `update` and `scan`: the file's checks, the identify probe of every port at once,
// then one update session per matching device, all running together.
class UpdateCommand final : public QObject {
    Q_OBJECT
public:
    UpdateCommand(const CliOptions& options, Reporter* reporter, QObject* parent = nullptr);
    ~UpdateCommand() override;

    // Checks what can be checked before a port is touched; false when the command
    // ends there, with its status in status().
    bool prepare();
    void start();
    // SIGINT or SIGTERM: stop sending, let the ports go, report.
    void interrupt();
    // An interrupt, or a closing console, as above; a terminal that went away lets
    // the devices finish, with nothing more drawn on it, since nobody can act on a
    // report there and a device stopped mid-write needs a recovery.
    void stop(InterruptWatcher::Kind kind);

    int status() const { return m_status; }
    const QList<DeviceJob*>& jobs() const { return m_jobs; }

Q_SIGNALS:
    void done(int status);

private:
    void onStageChanged(DeviceJob* job);
    void probesOver();
    void startUpdates();
    void finish();
    void emitDone(int status);
    bool scanOnly() const { return m_options.command == CliOptions::Command::Scan; }

    CliOptions m_options;
    Reporter* m_reporter = nullptr;
    SystemSerialPlatform m_platform;
    FirmwareFileCheck::Result m_file;
    QList<DeviceJob*> m_jobs;
    int m_status = 0;
    bool m_updating = false;
    bool m_interrupted = false;
    bool m_finished = false;
    bool m_logWarned = false;
};
