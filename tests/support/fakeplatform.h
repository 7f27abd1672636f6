#pragma once

// Test doubles for the platform layer: a port list the test controls, message
// boxes and file dialogs that answer at once, modal dialogs shown without
// blocking, quitting recorded instead of done, and a time scale.
#include "platform/nativeserialcontrol.h"
#include "platform/platform.h"
#include "platform/portlist.h"
#include "platform/serialcontrol.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QStringList>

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
    QByteArray pending;
    QByteArray written;
    QList<QByteArray> writes;
};

class FakePlatform final : public Platform {
public:
    using SerialFactory = std::function<std::unique_ptr<SerialControl>()>;

    // realSerial: the build's own serial control on real ports (Qt's, or the
    // Win32 one on Windows); otherwise a FakeSerialControl the test drives.
    explicit FakePlatform(double scale = 1.0, bool realSerial = true)
        : scale(scale)
        , realSerial(realSerial) {
        if (realSerial)
            serialFactory = createNativeSerialControl;
    }
    // Any serial control: one that wraps the real one to watch it, say.
    FakePlatform(double scale, SerialFactory factory)
        : scale(scale)
        , realSerial(true)
        , serialFactory(std::move(factory)) {}

    PortList& ports() override { return portList; }
    std::unique_ptr<SerialControl> createSerialControl() override {
        if (serialFactory)
            return serialFactory();
        auto fake = std::make_unique<FakeSerialControl>();
        serial = fake.get();
        return fake;
    }
    void messageBox(QWidget*, const QString& text) override {
        messages.append(text);
        if (onMessage)
            onMessage(text);
    }
    QString chooseFile(QWidget*, const QString& typeName, const QString& extension) override {
        lastFileType = typeName + QLatin1Char('|') + extension;
        ++fileDialogs;
        return fileChoices.isEmpty() ? QString() : fileChoices.takeFirst();
    }
    void runModal(QDialog* dialog) override {
        modalDialogs.append(dialog);
        dialog->show();
    }
    void quit() override { ++quitCount; }
    double timeScale() const override { return scale; }

    FakePortList portList;
    double scale;
    bool realSerial;
    SerialFactory serialFactory;
    FakeSerialControl* serial = nullptr;
    QStringList messages;
    std::function<void(const QString&)> onMessage;
    QStringList fileChoices;
    QString lastFileType;
    int fileDialogs = 0;
    QList<QPointer<QDialog>> modalDialogs;
    int quitCount = 0;
};
