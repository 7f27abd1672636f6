#pragma once

#include "engine/station/stationledger.h"
#include "engine/station/stationprofile.h"
#include "gui/station/adminpin.h"
#include "gui/station/slottile.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class Platform;
class QGridLayout;
class QLabel;
class QPushButton;
class QSettings;
class QStackedWidget;
class Station;
class StationSetupPage;
class StationSlot;

// The station in a window, for a service bench or a line: its set-up, then one
// tile per slot in a grid that keeps every slot where it first appeared. It is a
// view of the engine's Station, and every attempt's record and counters come
// from the StationLedger, so nothing about an attempt is worked out twice. In
// operator mode it fills the screen and only the station runs: changing the
// set-up, resetting the counters, stopping or leaving asks for the
// administrator's PIN.
class StationWindow final : public QMainWindow {
    Q_OBJECT
public:
    // Where the window keeps what lasts: the counters, the PIN's hash and
    // the sequence (stateFolder), the last profile and the tiles' order (settingsFile).
    class Forwarding;
    struct Places {
        QString stateFolder;
        QString settingsFile;
        // Where the program carries a database's client: the records' forwarding. It
        // outlives the window.
        Forwarding* forwarding = nullptr;
    };

    // The forwarding of every record to a line's shared database, given by a program
    // that carries the database's client; the window holds none of its own.
    class Forwarding {
    public:
        virtual ~Forwarding() = default;
        // The window that shows where the forwarding stands, before any run starts.
        virtual void attach(StationWindow& window) = 0;
        // A run starts on a profile that names a database: its lines are sent from now
        // on. False, with the reason, when the run must not start.
        virtual bool start(const StationProfile& profile, const QString& stateFolder, StationLedger& ledger,
                           QString* error) = 0;
        // The run ends: what waits stays in the outbox for the next start.
        virtual void stop() = 0;
    };

    StationWindow(Platform& platform, Places places, QWidget* parent = nullptr);
    ~StationWindow() override;

    // Where the records' forwarding stands ("database: 12 waiting, retrying"), shown
    // beside the profile; empty hides it.
    void showForwarding(const QString& text);
    // A line for people in the notice bar.
    void showNotice(const QString& text) { notice(text); }

    // Opens a profile and starts the station on it; false, with the reason, when it cannot.
    bool runProfile(const QString& path, QString* error);
    // The set-up page's profile, saved where it came from (or the default place), then run.
    void runFromSetup();

    bool running() const;
    Station* station() const { return m_station.get(); }
    const StationLedger* ledger() const { return m_ledger.get(); }
    StationSetupPage* setupPage() const { return m_setup; }
    bool showingSetup() const;
    QList<SlotTile*> tiles() const { return m_tiles; }
    SlotTile* tile(const QString& key) const;
    // Where each tile is in the grid: row and column.
    QPair<int, int> place(const SlotTile* tile) const;
    QLabel* countsLabel() const { return m_counts; }
    QLabel* noticeLabel() const { return m_notice; }
    QLabel* forwardingLabel() const { return m_forwardingLine; }
    QPushButton* stopButton() const { return m_stop; }
    QPushButton* operatorButton() const { return m_operator; }
    QPushButton* resetButton() const { return m_reset; }
    QPushButton* setupButton() const { return m_setupButton; }
    bool operatorMode() const { return m_operatorMode; }
    AdminPin& adminPin() { return m_pin; }
    QString profileSha256() const { return m_profileSha; }

    // The controls' actions, as the buttons and the window's close take them.
    void stopPressed();
    void operatorPressed();
    void resetPressed();
    void setupPressed();

Q_SIGNALS:
    // A line for people: what the notice bar shows.
    void noticed(const QString& text);
    // A slot's tile told screen readers of its new state.
    void slotAnnounced(SlotTile* tile, const QString& name);
    // The station stopped and nothing is being written any more.
    void stationFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Held {
        TileContent content;
        bool removed = false;
    };

    void buildRunPage();
    void applyFonts();
    void askForFirstPin();
    // Runs `then` once the administrator's PIN was given; at once when none is needed.
    void withPin(const QString& purpose, std::function<void()> then, bool always = false);
    void setOperatorMode(bool on);
    void stopStation();
    void closeStation(bool now);
    void closeLater();
    // The station and its ledger released; with `tiles`, the tiles too.
    void teardown(bool tiles);
    void askHowToClose();
    void openProfile();
    void showSetup(const QString& problem = {});

    SlotTile* tileFor(const QString& key);
    void layTiles();
    QString keyOf(const StationSlot* slot) const;
    void refresh(StationSlot* slot);
    void onProgress(StationSlot* slot);
    void showProgress();
    void refreshKey(const QString& key);
    TileContent liveContent(const StationSlot* slot, const QString& key) const;
    void refreshCounts();
    void notice(const QString& text);
    void showLedgerWarnings();

    void onPlugged(StationSlot* slot);
    void onFound(StationSlot* slot);
    void onAttemptEnded(StationSlot* slot);
    void onRemoved(StationSlot* slot, const QString& why);
    void onFinished();
    void sound(bool pass);

    Platform& m_platform;
    Places m_places;
    std::unique_ptr<QSettings> m_settings;
    AdminPin m_pin;
    QStackedWidget* m_pages = nullptr;
    StationSetupPage* m_setup = nullptr;
    QWidget* m_runPage = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_profileLine = nullptr;
    QLabel* m_forwardingLine = nullptr;
    bool m_forwardingStarted = false;
    QLabel* m_counts = nullptr;
    QLabel* m_notice = nullptr;
    QWidget* m_grid = nullptr;
    QGridLayout* m_gridLayout = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_operator = nullptr;
    QPushButton* m_reset = nullptr;
    QPushButton* m_setupButton = nullptr;

    StationProfile m_profile;
    QString m_profilePath;
    QString m_profileSha;
    std::unique_ptr<StationLedger> m_ledger;
    std::unique_ptr<Station> m_station;
    QList<SlotTile*> m_tiles;
    QHash<QString, SlotTile*> m_tileByKey;
    QHash<const StationSlot*, QString> m_keyBySlot;
    QHash<QString, QPointer<StationSlot>> m_slotByKey;
    QHash<QString, Held> m_held;
    int m_stopPresses = 0;
    bool m_finished = false;
    bool m_recordFailed = false;
    bool m_operatorMode = false;
    bool m_mayClose = false;
    bool m_closeWhenFinished = false;
    QPointer<QDialog> m_pinDialog;
    QPointer<QDialog> m_stopDialog;
    QTimer m_secondBeep;
    QTimer m_progressTimer;
    QSet<QString> m_progressed;
};
