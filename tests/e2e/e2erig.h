#pragma once

// A main window wired to simulated devices on real pseudo-terminals, listed
// through the injected port list, with message boxes and file dialogs that
// answer at once.
#include "app/frmagree.h"
#include "app/textarea.h"
#include "app/window1.h"
#include "devsim/simulateddevice.h"
#include "platform/periodtimer.h"
#include "support/fakeplatform.h"
#include "support/ptypair.h"

#include <QStringList>
#include <QTest>

#include <memory>
#include <vector>

struct E2eRig {
    explicit E2eRig(double timeScale = 0.05)
        : platform(timeScale) {}

    // A device powered up with the given flash, or as shipped when it is empty;
    // the boot rule decides whether its application or its bootloader runs.
    SimulatedDevice& addDevice(SimOptions options = {}, const QByteArray& flash = {}) {
        auto device = std::make_unique<SimulatedDevice>(options);
        QString error;
        if ((!flash.isEmpty() && !device->setFlash(flash, &error)) || !device->open(&error))
            qFatal("simulated device: %s", qPrintable(error));
        platform.portList.add(device->portName(), QStringLiteral("devsim"));
        devices.push_back(std::move(device));
        return *devices.back();
    }

    // A terminal with nothing behind it: it opens, and never answers.
    QString addSilentPort() {
        silent.push_back(std::make_unique<PtyPair>());
        platform.portList.add(silent.back()->slavePath(), QStringLiteral("pty"));
        return silent.back()->slavePath();
    }

    void addMissingPort(const QString& path) { platform.portList.add(path, QStringLiteral("gone")); }

    Window1& open(BuildVariant variant = BuildVariant::MacX64) {
        window = std::make_unique<Window1>(platform, variant);
        return *window;
    }

    // Continue, then "I Agree & Continue", as the user does.
    void agree() {
        window->cmdContinue_Action();
        window->agreementWindow()->PushButton1_Action();
    }

    // Discovery, the agreement and the file, up to the Program Device page.
    bool reachProgramPage(const QString& hexFile) {
        agree();
        if (!QTest::qWaitFor([this] { return window->WIZARD_PAGE == 2; }, 10000))
            return false;
        platform.fileChoices << hexFile;
        window->cmdBrowse_Action();
        return window->WIZARD_PAGE == 3;
    }

    QStringList logLines() const {
        auto lines = window->txtLog->text().split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    FakePlatform platform;
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    std::vector<std::unique_ptr<PtyPair>> silent;
    std::unique_ptr<Window1> window;
};
