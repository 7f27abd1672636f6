#pragma once

// A main window wired to simulated devices on real pseudo-terminals, listed
// through the injected port list, with message boxes and file dialogs that
// answer at once.
#include "devsim/simulateddevice.h"
#include "engine/session/sessionseam.h"
#include "gui/frmagree.h"
#include "gui/textarea.h"
#include "gui/window1.h"
#include "platform/periodtimer.h"
#include "support/fakeplatform.h"
#include "support/ptypair.h"
#include "support/simdevice.h"

#include <QStringList>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

struct E2eRig {
    explicit E2eRig(double timeScale = 0.05)
        : scanOnEvents(timeScale < 1.0)
        , platform(timeScale) {}

    // A device powered up with the given flash, or as shipped when it is empty;
    // the boot rule decides whether its application or its bootloader runs.
    SimulatedDevice& addDevice(SimOptions options = {}, const QByteArray& flash = {}) {
        auto device = startDevice(options, flash);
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
        if (scanOnEvents)
            stepScansOnEvents();
        return *window;
    }

    // Each port of a scan gets its 2000 ms window by the clock only in the
    // real-period tests. Elsewhere the scan moves to the next port when what
    // the port can give has arrived: the application's identify reply, the
    // bootloader's discarding of the "H", or at once for a port with no device
    // behind it. A scaled window would be
    // a margin that a busy machine can miss, and then the device goes unfound.
    void stepScansOnEvents() {
        auto* w = window.get();
        SessionSeam::discoverTimer(w->scan()).setHeld(true);
        QObject::connect(w, &Window1::logged, w, [this, w](const QString& line) {
            static const QString looking = QStringLiteral("Looking for Devices on Port ");
            if (line.startsWith(looking)) {
                const QString port = line.mid(looking.size()).chopped(3);
                SimulatedDevice* behind = nullptr;
                for (const auto& device : devices) {
                    if (device->isOpen() && device->portName() == port)
                        behind = device.get();
                }
                if (!behind) {
                    nextPort(w);
                } else if (behind->mode() == SimulatedDevice::Mode::Bootloader) {
                    // A bootloader takes "H" for the start of a command and drops it
                    // after its idle gap; until then it would take a poll for part of it.
                    auto* once = new QObject(w);
                    QObject::connect(behind, &SimulatedDevice::commandDiscarded, once, [w, once] {
                        nextPort(w);
                        once->deleteLater();
                    });
                }
            } else if (line == QStringLiteral("Device Found.") ||
                       line.startsWith(QStringLiteral("Could not open Port "))) {
                nextPort(w);
            }
        });
    }

    // After the handler that logged the line has returned, once per port.
    static void nextPort(Window1* w) {
        const auto port = w->scan().currentPort();
        QTimer::singleShot(0, w, [w, port] {
            if (w->scan().currentPort() == port && w->session().phase() == RunPhase::Scanning)
                SessionSeam::discoverTimer(w->scan()).tickNow();
        });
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

    bool scanOnEvents = true;
    FakePlatform platform;
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    std::vector<std::unique_ptr<PtyPair>> silent;
    std::unique_ptr<Window1> window;
};
