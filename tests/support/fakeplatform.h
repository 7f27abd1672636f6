#pragma once

// Test doubles for the platform layer: the serial half's (fakeserial.h), message
// boxes and file dialogs that answer at once, modal dialogs shown without
// blocking, quitting recorded instead of done, and a time scale.
#include "gui/platform.h"
#include "support/fakeserial.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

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

    PortList& ports() override { return portSource ? *portSource : portList; }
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
    QString chooseSaveFile(QWidget*, const QString& suggestedPath, const QStringList& filters) override {
        suggestedSavePaths.append(suggestedPath);
        saveFilters = filters;
        return saveChoices.isEmpty() ? QString() : saveChoices.takeFirst();
    }
    bool openFolder(const QString& path) override {
        openedFolders.append(path);
        return true;
    }
    QString logFolder() const override { return logs; }
    void runModal(QDialog* dialog) override {
        modalDialogs.append(dialog);
        dialog->show();
    }
    void quit() override { ++quitCount; }
    double timeScale() const override { return scale; }

    FakePortList portList;
    // Another port list in its place: the system's, with a folder of port links, say.
    PortList* portSource = nullptr;
    double scale;
    bool realSerial;
    SerialFactory serialFactory;
    FakeSerialControl* serial = nullptr;
    QStringList messages;
    std::function<void(const QString&)> onMessage;
    QStringList fileChoices;
    QStringList saveChoices;
    QStringList suggestedSavePaths;
    // The file types the last save dialog offered, in its order.
    QStringList saveFilters;
    QStringList openedFolders;
    // Where the window keeps its run logs: nowhere unless a test asks for them.
    QString logs;
    QString lastFileType;
    int fileDialogs = 0;
    QList<QPointer<QDialog>> modalDialogs;
    int quitCount = 0;
};
