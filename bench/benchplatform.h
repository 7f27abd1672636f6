#pragma once

// The platform for a measured run: the simulated devices' terminals as the port
// list, the real serial control behind a timing wrapper, a firmware file chosen
// in advance, message boxes recorded and answered at once, and the system's
// timer periods unscaled.
#include "gui/platform.h"
#include "platform/nativeserialcontrol.h"
#include "support/fakeplatform.h"
#include "timingserialcontrol.h"

#include <QDialog>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class BenchPlatform final : public Platform {
public:
    PortList& ports() override { return portList; }
    std::unique_ptr<SerialControl> createSerialControl() override {
        auto control = std::make_unique<TimingSerialControl>(createNativeSerialControl());
        serial = control.get();
        return control;
    }
    void messageBox(QWidget*, const QString& text) override { messages.append(text); }
    QString chooseFile(QWidget*, const QString&, const QString&) override {
        return fileChoices.isEmpty() ? QString() : fileChoices.takeFirst();
    }
    QString chooseSaveFile(QWidget*, const QString&, const QStringList&) override { return QString(); }
    bool openFolder(const QString&) override { return false; }
    // A measured run keeps its log as a user's does, in a folder of its own.
    QString logFolder() const override { return logs.path(); }
    void runModal(QDialog* dialog) override { dialog->show(); }
    void quit() override {
        ++quitCount;
        if (onQuit)
            onQuit();
    }

    FakePortList portList;
    QTemporaryDir logs;
    TimingSerialControl* serial = nullptr;
    QStringList messages;
    QStringList fileChoices;
    int quitCount = 0;
    std::function<void()> onQuit;
};
