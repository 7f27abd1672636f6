#pragma once

// Test doubles for the serial half of the platform: a port list the test
// controls, a serial control without a device, and a platform of the two that
// holds nothing of a window, for the engine's tests.
#include "platform/nativeserialcontrol.h"
#include "platform/portlist.h"
#include "platform/serialcontrol.h"
#include "platform/serialplatform.h"

#include <QList>

#include <functional>
#include <memory>
#include <utility>

class FakePortList final : public PortList {
public:
    int count() override { return static_cast<int>(ports.size()); }
    PortInfo at(int index) override {
        return index >= 0 && index < ports.size() ? ports.at(index) : PortInfo{};
    }

    void add(const QString& path, const QString& driver = QStringLiteral("pty")) {
        ports.append({path, driver, path});
    }

    QList<PortInfo> ports;
};

// A serial control without a device: records what is written and lets the
// test hand it received bytes, for the link's logic where no terminal is needed.
class FakeSerialControl final : public SerialControl {
public:
    void setPort(const PortInfo& port) override {
        close();
        bound = port;
    }
    bool open() override {
        if (failOpen) {
            errorText = QStringLiteral("Permission denied");
            return false;
        }
        opened = true;
        ++openCount;
        return true;
    }
    void close() override { opened = false; }
    bool isOpen() const override { return opened; }
    qint64 write(const QByteArray& bytes) override {
        if (!opened)
            return -1;
        written.append(bytes);
        writes.append(bytes);
        return bytes.size();
    }
    QByteArray readAll() override {
        QByteArray out;
        out.swap(pending);
        return out;
    }
    int lastErrorCode() const override { return errorCode; }
    QString lastErrorText() const override { return errorText; }
    QString latencyHint() const override { return hint; }

    // Bytes "arrive": the data-available event fires once for the chunk.
    void receive(const QByteArray& bytes) {
        pending.append(bytes);
        Q_EMIT dataAvailable();
    }
    void raiseError(int code) {
        errorCode = code;
        Q_EMIT errorOccurred();
    }

    PortInfo bound;
    bool opened = false;
    bool failOpen = false;
    int openCount = 0;
    int errorCode = 0;
    QString errorText;
    QString hint;
    QByteArray pending;
    QByteArray written;
    QList<QByteArray> writes;
};

class FakeSerialPlatform final : public SerialPlatform {
public:
    using SerialFactory = std::function<std::unique_ptr<SerialControl>()>;

    // Without a factory, the build's own serial control on real ports.
    explicit FakeSerialPlatform(double scale = 1.0, SerialFactory factory = createNativeSerialControl)
        : scale(scale)
        , serialFactory(std::move(factory)) {}

    PortList& ports() override { return portList; }
    std::unique_ptr<SerialControl> createSerialControl() override { return serialFactory(); }
    double timeScale() const override { return scale; }
    QString logFolder() const override { return logs; }

    FakePortList portList;
    double scale;
    SerialFactory serialFactory;
    QString logs;
};
