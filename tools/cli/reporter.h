#pragma once

#include "engine/session/devicestate.h"

#include <QList>
#include <QString>
#include <QStringList>

class DeviceJob;

// How a command shows what its devices go through: live lines on a terminal,
// plain lines for a log, or JSON for a script.
class Reporter {
public:
    enum class Event { Found, Started, Connected, Progress, Written, Finished, Failed };

    virtual ~Reporter() = default;

    // The jobs of the command, before anything happens to them.
    virtual void begin(const QList<DeviceJob*>& jobs) { m_jobs = jobs; }
    // FILE as the user gave it, for the recovery commands.
    void setFile(const QString& file) { m_file = file; }
    virtual void event(const DeviceJob& job, Event what) = 0;
    // The command's end: the summary, and for every device not updated, its state
    // and what brings it back. `file` is FILE as the user gave it.
    virtual void end(int status, const QString& file, bool interrupted) = 0;
    // The whole command ended before any device: FILE refused, no port at all.
    virtual void abandon(int status, const QString& message);
    // The terminal closed: a reporter that draws on it draws nothing more.
    virtual void terminalGone() {}

    // The summary table: port, model, old version -> new version, result, seconds.
    static QString summaryTable(const QList<DeviceJob*>& jobs);
    // One line for people per device that was not updated: where it was left, for a
    // device left in its bootloader the command that brings it back, and where a
    // failed device's log is.
    static QString aftermath(const QList<DeviceJob*>& jobs, const QString& file, bool interrupted);
    static QString recoveryCommand(const QString& file, const QString& port);
    // The result column: "updated", "failed (4): ...".
    static QString result(const DeviceJob& job);
    // The state in one word, as the JSON events and the station's record give it.
    static QString stateKey(DeviceState state);
    // What puts these lines on a terminal in place of the block drawn before it
    // (linesBefore lines high): each line cleared before it is written, and the
    // lines the block no longer has cleared too. Each line must fit the terminal's
    // width (terminaltext::cut): one that wraps takes two rows and the next redraw
    // goes back one row short.
    static QString redrawn(const QStringList& lines, qsizetype linesBefore);
    // What takes the block drawn last (linesBefore lines high) off the terminal,
    // leaving the cursor where it began, so that a message written there stays above
    // the block drawn again under it.
    static QString erased(qsizetype linesBefore);
    // The terminal's width in character cells; 80 where it will not say.
    static int terminalColumns();
    // A file's path as the system writes it (backslashes on Windows).
    static QString shownPath(const QString& path);
    // "[#########---------------]  38 %".
    static QString bar(double fraction);
    static QString versions(const DeviceJob& job);
    static QString shellQuoted(const QString& word);

protected:
    QList<DeviceJob*> visibleJobs() const;

    QList<DeviceJob*> m_jobs;
    QString m_file;
};
