#pragma once

// Simulated devices on real pseudo-terminals in the test process, and the real
// tarnwick-cli run against them as a separate process. The simulators live on
// this process's event loop, so every wait here turns it.
#include "devsim/simulateddevice.h"
#include "engine/firmware/producttable.h"
#include "updatecheck.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

// Calls `then` when the device has handled a run's last command: the second write to
// its vector row (a run first writes it blank), after which the device restarts.
inline void afterFinalCommand(SimulatedDevice& device, std::function<void()> then) {
    auto writes = std::make_shared<int>(0);
    QObject::connect(&device, &SimulatedDevice::commandHandled, &device,
                     [&device, writes, then = std::move(then)](int n, const QByteArray&) {
                         const auto frame = device.commands().at(n - 1);
                         const std::int64_t address = (static_cast<unsigned char>(frame.at(0)) << 16) |
                                                      (static_cast<unsigned char>(frame.at(1)) << 8) |
                                                      static_cast<unsigned char>(frame.at(2));
                         if (frame.at(3) == 2 && address == device.product().AppVectorAddr && ++*writes == 2)
                             then();
                     });
}

struct CliResult {
    int status = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
    QString outText() const { return QString::fromUtf8(out); }
    QString errText() const { return QString::fromUtf8(err); }
};

inline QString examplePath(const QString& name) {
    return QStringLiteral(TARNWICK_SOURCE_DIR "/examples/") + name;
}
inline QString dataPath(const QString& name) {
    return QStringLiteral(TARNWICK_SOURCE_DIR "/tests/data/firmware/") + name;
}

class CliRig {
public:
    SimulatedDevice& addDevice(SimProduct product, const QList<SimFault>& faults = {}, bool pace = false,
                               const QByteArray& flash = {}) {
        SimOptions options;
        options.product = product;
        options.faults = faults;
        options.pace = pace;
        return addDevice(options, flash);
    }
    SimulatedDevice& addDevice(const SimOptions& options, const QByteArray& flash = {}) {
        auto device = std::make_unique<SimulatedDevice>(options);
        if (!flash.isEmpty())
            device->setFlash(flash);
        QString error;
        if (!device->open(&error))
            qFatal("simulated device: %s", qPrintable(error));
        initial.push_back(device->flash());
        devices.push_back(std::move(device));
        return *devices.back();
    }
    SimulatedDevice& device(int i) { return *devices.at(static_cast<std::size_t>(i)); }
    QString port(int i) { return device(i).portName(); }
    QStringList portArgs(const QList<int>& which) {
        QStringList args;
        for (const int i : which)
            args << QStringLiteral("--port") << port(i);
        return args;
    }
    // What device i's flash must hold after a complete update with the file.
    QByteArray expected(int i, const QString& file) {
        return flashAfterUpdate(initial.at(static_cast<std::size_t>(i)), file, device(i).product());
    }
    QByteArray initialFlash(int i) const { return initial.at(static_cast<std::size_t>(i)); }

    static QProcessEnvironment environment(const QStringList& extraPorts = {}) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("TARNWICK_EXTRA_PORTS"));
        // The user's log folder, as the tool finds it, is one of the test's own.
        env.insert(QStringLiteral("XDG_STATE_HOME"), stateHome());
        if (!extraPorts.isEmpty())
            env.insert(QStringLiteral("TARNWICK_EXTRA_PORTS"), extraPorts.join(QLatin1Char(':')));
        return env;
    }

    // Lives as long as the test process.
    static QString stateHome() {
        static QTemporaryDir dir;
        return dir.path();
    }
    static QString logFolder() { return stateHome() + QStringLiteral("/tarnwick/logs"); }

    static CliResult run(const QStringList& args, const QProcessEnvironment& env = environment(),
                         int timeoutMs = 60000) {
        QProcess process;
        process.setProcessEnvironment(env);
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(TARNWICK_CLI), args);
        CliResult result;
        if (!process.waitForStarted(5000))
            return result;
        if (!finished.wait(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.crashed = process.exitStatus() != QProcess::NormalExit;
        result.status = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    // Each line of standard output as a JSON object; an empty list when any line is not one.
    static QList<QJsonObject> jsonLines(const QByteArray& out) {
        QList<QJsonObject> objects;
        const auto lines = out.split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines.at(i).isEmpty() && i == lines.size() - 1)
                break;
            QJsonParseError error{};
            const auto document = QJsonDocument::fromJson(lines.at(i), &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) {
                qWarning("not a JSON object: %s", lines.at(i).constData());
                return {};
            }
            objects.append(document.object());
        }
        return objects;
    }

    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    std::vector<QByteArray> initial;
};
