#pragma once

// The station window on a bench of simulated devices: their pseudo-terminals are
// plugged in by linking them into a folder that the window's port list reads
// (as TARNWICK_EXTRA_PORTS makes the program do) and pulled out by removing the
// links. Message boxes and dialogs answer through the fake platform.
#include "devsim/simulateddevice.h"
#include "engine/station/stationprofile.h"
#include "gui/station/adminpin.h"
#include "gui/station/pindialog.h"
#include "gui/station/slottile.h"
#include "gui/station/stationwindow.h"
#include "platform/systemportlist.h"
#include "support/fakeplatform.h"
#include "support/simdevice.h"
#include "updatecheck.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

inline const QString BenchPin = QStringLiteral("2580");

inline QString handheldHex() {
    return QStringLiteral(TARNWICK_SOURCE_DIR "/examples/handheld-1.2.4.hex");
}

class StationBench {
public:
    explicit StationBench(double scale = 1.0)
        : platform(scale) {
        ports = dir.filePath(QStringLiteral("ports"));
        QDir().mkpath(ports);
        list.addExtraFolder(ports);
        platform.portSource = &list;
        platform.logs = dir.filePath(QStringLiteral("logs"));
        places.stateFolder = dir.filePath(QStringLiteral("state"));
        places.settingsFile = dir.filePath(QStringLiteral("settings.ini"));
        QDir().mkpath(places.stateFolder);
        record = dir.filePath(QStringLiteral("record.jsonl"));
        profilePath = dir.filePath(QStringLiteral("profile.json"));
    }
    ~StationBench() {
        window.reset();
        devices.clear();
    }

    void setPin() {
        AdminPin(QDir(places.stateFolder).filePath(QStringLiteral("admin-pin.json"))).set(BenchPin, nullptr);
    }

    StationProfile profile() const {
        StationProfile p;
        p.firmwareFile = handheldHex();
        p.portPatterns = {ports + QStringLiteral("/*")};
        p.recordPath = record;
        return p;
    }
    bool saveProfile(const StationProfile& p) {
        QString error;
        const bool saved = p.save(profilePath, &error);
        if (!saved)
            qWarning("profile: %s", qPrintable(error));
        return saved;
    }

    // A window that opens the profile as the last one used.
    StationWindow& open() {
        {
            QSettings settings(places.settingsFile, QSettings::IniFormat);
            settings.setValue(QStringLiteral("station/profile"), profilePath);
        }
        window = std::make_unique<StationWindow>(platform, places);
        window->resize(1366, 768);
        window->show();
        return *window;
    }

    SimulatedDevice& add(SimOptions options = {}, const QByteArray& flash = {}) {
        devices.push_back(startDevice(options, flash));
        initial.push_back(devices.back()->flash());
        return *devices.back();
    }
    QByteArray expected(const SimulatedDevice& device) const {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].get() == &device)
                return flashAfterUpdate(initial[i], handheldHex(), device.product());
        }
        return {};
    }

    void plug(const QString& slot, const SimulatedDevice& device) {
        const auto path = QDir(ports).filePath(slot);
        QFile::remove(path);
        QFile::link(device.portName(), path);
    }
    void unplug(const QString& slot) { QFile::remove(QDir(ports).filePath(slot)); }

    SlotTile* tile(const QString& slot) const { return window ? window->tile(slot) : nullptr; }
    TileState state(const QString& slot) const {
        const auto* t = tile(slot);
        return t ? t->content().state : TileState::Waiting;
    }
    bool waitState(const QString& slot, TileState wanted, int timeoutMs = 30000) const {
        return QTest::qWaitFor([&] { return state(slot) == wanted; }, timeoutMs);
    }

    QList<QJsonObject> records() const {
        QFile file(record);
        QList<QJsonObject> lines;
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        for (const auto& line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                lines.append(QJsonDocument::fromJson(line).object());
        }
        return lines;
    }
    QList<QJsonObject> recordsOf(const QString& slot) const {
        QList<QJsonObject> mine;
        for (const auto& line : records()) {
            if (line.value(QStringLiteral("port")).toString() == slot)
                mine.append(line);
        }
        return mine;
    }

    // The PIN dialog the window opened last, if it is still open.
    PinDialog* pinDialog() const {
        for (auto it = platform.modalDialogs.crbegin(); it != platform.modalDialogs.crend(); ++it) {
            if (auto* dialog = qobject_cast<PinDialog*>(it->data()); dialog && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }
    template <typename Dialog> Dialog* lastDialog() const {
        for (auto it = platform.modalDialogs.crbegin(); it != platform.modalDialogs.crend(); ++it) {
            if (auto* dialog = qobject_cast<Dialog*>(it->data()); dialog && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }
    // Types the PIN into the open dialog and presses OK; true when the dialog took it.
    bool givePin(const QString& pin) {
        auto* dialog = pinDialog();
        if (!dialog)
            return false;
        QPointer<PinDialog> alive(dialog);
        dialog->pinField()->setText(pin);
        if (dialog->confirmField())
            dialog->confirmField()->setText(pin);
        dialog->submit();
        return !alive || !alive->isVisible();
    }

    QTemporaryDir dir;
    QString ports;
    SystemPortList list;
    FakePlatform platform;
    StationWindow::Places places;
    QString record;
    QString profilePath;
    std::unique_ptr<StationWindow> window;
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    std::vector<QByteArray> initial;
};
