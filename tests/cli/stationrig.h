#pragma once

// A tarnwick-cli station process over the ports linked in a folder of its own
// (TARNWICK_EXTRA_PORTS): simulated devices are plugged in by linking their
// terminals there and pulled out by removing the links. Output as JSON lines.
#include "clirig.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <csignal>
#include <sys/types.h>

inline QString handheldFile() {
    return examplePath(QStringLiteral("handheld-1.2.4.hex"));
}

class StationRig {
public:
    // `recordPath` empty: a record of its own in the rig's folder.
    explicit StationRig(const QStringList& extra = {}, const QString& recordPath = {},
                        const QString& file = handheldFile()) {
        ports = folder.filePath(QStringLiteral("ports"));
        QDir().mkpath(ports);
        record = recordPath.isEmpty() ? folder.filePath(QStringLiteral("record.jsonl")) : recordPath;
        logs = folder.filePath(QStringLiteral("logs"));
        auto env = CliRig::environment();
        env.insert(QStringLiteral("TARNWICK_EXTRA_PORTS"), ports);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TARNWICK_CLI),
                      QStringList{QStringLiteral("station"), file, QStringLiteral("--json"),
                                  QStringLiteral("--port"), ports + QStringLiteral("/*"),
                                  QStringLiteral("--record"), record, QStringLiteral("--log-dir"), logs} +
                          extra);
        started = process.waitForStarted(5000);
    }
    ~StationRig() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    void plug(const QString& slot, const SimulatedDevice& device) { link(slot, device.portName()); }
    void link(const QString& slot, const QString& terminal) {
        const auto path = QDir(ports).filePath(slot);
        QFile::remove(path);
        QFile::link(terminal, path);
    }
    void unplug(const QString& slot) { QFile::remove(QDir(ports).filePath(slot)); }

    // Every JSON line so far.
    const QList<QJsonObject>& events() {
        buffer += process.readAllStandardOutput();
        while (true) {
            const auto end = buffer.indexOf('\n');
            if (end < 0)
                break;
            const auto line = buffer.left(end);
            buffer.remove(0, end + 1);
            const auto document = QJsonDocument::fromJson(line);
            if (!document.isObject())
                qWarning("not a JSON object: %s", line.constData());
            seen.append(document.object());
        }
        return seen;
    }
    QList<QJsonObject> eventsOf(const QString& slot, const QString& kind = {}) {
        QList<QJsonObject> mine;
        for (const auto& event : events()) {
            if (event.value(QStringLiteral("port")).toString() == slot &&
                (kind.isEmpty() || event.value(QStringLiteral("event")).toString() == kind))
                mine.append(event);
        }
        return mine;
    }
    int count(const QString& slot, const QString& kind) {
        return static_cast<int>(eventsOf(slot, kind).size());
    }
    bool waitFor(const QString& slot, const QString& kind, int times = 1, int timeoutMs = 30000) {
        return QTest::qWaitFor([&] { return count(slot, kind) >= times; }, timeoutMs);
    }

    QList<QJsonObject> records() const {
        QFile file(record);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return CliRig::jsonLines(file.readAll());
    }

    void signal(int number) { ::kill(static_cast<pid_t>(process.processId()), number); }
    // The simulated devices live on this process's event loop: it turns while the tool ends.
    int finish(int timeoutMs = 60000) {
        if (!QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; }, timeoutMs))
            return -1;
        events();
        err += process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

    QTemporaryDir folder;
    QString ports;
    QString record;
    QString logs;
    QProcess process;
    bool started = false;
    QByteArray buffer;
    QList<QJsonObject> seen;
    QByteArray err;
};

inline QJsonObject recordOf(const QList<QJsonObject>& records, const QString& slot, int nth = 0) {
    int seen = 0;
    for (const auto& record : records) {
        if (record.value(QStringLiteral("port")).toString() == slot && seen++ == nth)
            return record;
    }
    return {};
}
