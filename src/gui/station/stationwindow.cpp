/*
 * A bench window that writes firmware to many devices at once, switching a stacked widget between
 * a set-up page and a run page with one tile per socket. runProfile loads a profile, checks the
 * firmware file, opens a ledger that records every attempt, may start forwarding, and then builds
 * a Station whose signals reach the tiles through keys made from port names. A verdict is kept in
 * m_held so that it can outlive its device until the socket takes another, and a single-shot timer
 * batches progress. Stop works in two presses (no new devices, then stop now), and operator mode
 * puts the set-up, counters, stopping and leaving behind an administrator PIN. teardown must come
 * before another runProfile, which refuses while a station exists.
 */
#include "gui/station/stationwindow.h"

#include "engine/firmware/firmwarefilecheck.h"
#include "engine/firmware/producttable.h"
#include "engine/log/buildinfo.h"
#include "engine/log/runlogheader.h"
#include "engine/station/station.h"
#include "engine/station/stationslot.h"
#include "engine/station/stationslotkey.h"
#include "gui/platform.h"
#include "gui/station/pindialog.h"
#include "gui/station/slotwording.h"
#include "gui/station/stationsetuppage.h"
#include "gui/station/stopdialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace {

// Keys in the INI settings file: the last profile run, whether operator mode was on, and the order
// in which socket keys first got tiles, so that each tile keeps its grid place across restarts.
const QString ProfileKey = QStringLiteral("station/profile");
const QString OperatorKey = QStringLiteral("station/operatorMode");
const QString OrderKey = QStringLiteral("station/tiles");

// Rounds to the nearest whole percent, halves away from zero: 0.875 gives "88 %".
QString percentText(double fraction) {
    return QStringLiteral("%1 %").arg(static_cast<int>(std::lround(fraction * 100)));
}

// A slot's counters, short enough for its tile: the total is theirs added up.
QString slotCountsText(const StationLedger::Counts& counts) {
    QString text = QStringLiteral("%1 updated \u00B7 %2 current \u00B7 %3 failed")
                       .arg(counts.updated)
                       .arg(counts.current)
                       .arg(counts.failed);
    // The yield appears only once a unit was counted, so a fresh ledger shows no percentage.
    if (counts.units > 0)
        text += QStringLiteral(" \u00B7 FPY ") + percentText(counts.firstPassYield());
    return text;
}

// The longer form, for the header and the stopped notice, with the total spelt out.
QString countsText(const StationLedger::Counts& counts) {
    QString text = QStringLiteral("%1 updated, %2 current, %3 failed, %4 total")
                       .arg(counts.updated)
                       .arg(counts.current)
                       .arg(counts.failed)
                       .arg(counts.total());
    if (counts.units > 0)
        text += QStringLiteral(", first pass ") + percentText(counts.firstPassYield());
    return text;
}

} // namespace

// The PIN lives as admin-pin.json in the state folder, and the settings file's place also comes
// from Places.
StationWindow::StationWindow(Platform& platform, Places places, QWidget* parent)
    : QMainWindow(parent)
    , m_platform(platform)
    , m_places(std::move(places))
    , m_settings(std::make_unique<QSettings>(m_places.settingsFile, QSettings::IniFormat))
    , m_pin(QDir(m_places.stateFolder).filePath(QStringLiteral("admin-pin.json"))) {
    setObjectName(QStringLiteral("StationWindow"));
    setWindowTitle(QStringLiteral("Tarnwick Station"));
    m_pages = new QStackedWidget(this);
    m_setup = new StationSetupPage(platform, m_pages);
    m_pages->addWidget(m_setup);
    buildRunPage();
    setCentralWidget(m_pages);
    resize(1280, 720);
    // Progress is drawn at most every 100 ms: onProgress starts this single-shot timer only when
    // it is idle, so a burst of progress signals collapses into one showProgress.
    m_progressTimer.setSingleShot(true);
    m_progressTimer.setInterval(100);
    connect(&m_progressTimer, &QTimer::timeout, this, &StationWindow::showProgress);
    // The second beep of a failure, 250 ms after the first, so the two are heard apart.
    m_secondBeep.setSingleShot(true);
    m_secondBeep.setInterval(250);
    connect(&m_secondBeep, &QTimer::timeout, this, [] { QApplication::beep(); });

    // Forwarding, when the build has it, gets the window before any profile runs; runProfile
    // starts it per profile.
    if (m_places.forwarding)
        m_places.forwarding->attach(*this);
    connect(m_setup, &StationSetupPage::runRequested, this, &StationWindow::runFromSetup);
    connect(m_setup, &StationSetupPage::openRequested, this, &StationWindow::openProfile);

    // The last profile, ready to run: a bench restarted after a power cut goes on as it was.
    const QString last = m_settings->value(ProfileKey).toString();
    QString error;
    // Three cases: no remembered profile shows set-up with a default path in the config folder; a
    // remembered profile that fails to run shows set-up with its error, filled from the profile
    // when it still loads; one that runs goes on.
    if (last.isEmpty()) {
        m_setup->setProfilePath(QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
                                    .filePath(QStringLiteral("station.json")));
        showSetup();
    } else if (!runProfile(last, &error)) {
        if (const auto profile = StationProfile::load(last, nullptr))
            m_setup->setProfile(*profile, last);
        else
            m_setup->setProfilePath(last);
        showSetup(error);
    } else if (m_settings->value(OperatorKey).toBool() && m_pin.isSet()) {
        setOperatorMode(true);
    }
    // No PIN comes with the program: the first start asks for one.
    if (!m_pin.isSet())
        QMetaObject::invokeMethod(this, &StationWindow::askForFirstPin, Qt::QueuedConnection);
}

StationWindow::~StationWindow() {
    // The slots go before the tiles that show them.
    m_station.reset();
    // Forwarding is stopped only if a run of this window started it.
    if (m_forwardingStarted && m_places.forwarding)
        m_places.forwarding->stop();
}

// Builds the run page: a header of title and totals, a hidden notice line, a scrolling tile grid,
// and a bottom row of Stop, the profile line, the forwarding line and the admin buttons. The page
// is the second one added to the stack.
void StationWindow::buildRunPage() {
    m_runPage = new QWidget(m_pages);
    m_runPage->setObjectName(QStringLiteral("runPage"));
    auto* layout = new QVBoxLayout(m_runPage);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);
    auto* header = new QHBoxLayout;
    m_title = new QLabel(m_runPage);
    m_title->setObjectName(QStringLiteral("stationTitle"));
    m_counts = new QLabel(m_runPage);
    m_counts->setObjectName(QStringLiteral("stationCounts"));
    m_counts->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(m_title, 1);
    header->addWidget(m_counts);
    layout->addLayout(header);
    m_profileLine = new QLabel(m_runPage);
    m_profileLine->setObjectName(QStringLiteral("profileLine"));
    m_profileLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An ignored width lets the long line of hash and record path shrink rather than widen the
    // window.
    m_profileLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_notice = new QLabel(m_runPage);
    m_notice->setObjectName(QStringLiteral("notice"));
    m_notice->setWordWrap(true);
    // Hidden until notice() gives it text.
    m_notice->hide();
    layout->addWidget(m_notice);

    auto* scroll = new QScrollArea(m_runPage);
    // Resizable, so the grid's stretches fill the viewport rather than the grid keeping its size
    // hint.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_grid = new QWidget(scroll);
    m_grid->setObjectName(QStringLiteral("tileGrid"));
    m_gridLayout = new QGridLayout(m_grid);
    m_gridLayout->setContentsMargins(0, 0, 0, 0);
    m_gridLayout->setSpacing(6);
    scroll->setWidget(m_grid);
    layout->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    m_stop = new QPushButton(QStringLiteral("&Stop"), m_runPage);
    m_stop->setObjectName(QStringLiteral("stop"));
    m_operator = new QPushButton(QStringLiteral("&Operator mode"), m_runPage);
    m_operator->setObjectName(QStringLiteral("operatorMode"));
    m_reset = new QPushButton(QStringLiteral("&Reset counters..."), m_runPage);
    m_reset->setObjectName(QStringLiteral("resetCounters"));
    m_setupButton = new QPushButton(QStringLiteral("Set-&up..."), m_runPage);
    m_setupButton->setObjectName(QStringLiteral("setup"));
    buttons->addWidget(m_stop);
    buttons->addWidget(m_profileLine, 1);
    m_forwardingLine = new QLabel(m_runPage);
    m_forwardingLine->setObjectName(QStringLiteral("forwardingLine"));
    m_forwardingLine->hide();
    buttons->addWidget(m_forwardingLine);
    buttons->addWidget(m_reset);
    buttons->addWidget(m_setupButton);
    buttons->addWidget(m_operator);
    layout->addLayout(buttons);
    connect(m_stop, &QPushButton::clicked, this, &StationWindow::stopPressed);
    connect(m_operator, &QPushButton::clicked, this, &StationWindow::operatorPressed);
    connect(m_reset, &QPushButton::clicked, this, &StationWindow::resetPressed);
    connect(m_setupButton, &QPushButton::clicked, this, &StationWindow::setupPressed);
    m_pages->addWidget(m_runPage);
    // Needs m_title and m_counts, so it comes only after both are built.
    applyFonts();
}

// A font is sized either in pixels or in points; pixelSize() is -1 for a point-sized font, so the
// branch scales whichever one is in use: a 10 pt font becomes 13 pt.
void StationWindow::applyFonts() {
    // The header in a size of the system font's own, read from a metre away.
    QFont big = font();
    big.setBold(true);
    if (big.pixelSize() > 0)
        big.setPixelSize(qRound(big.pixelSize() * 1.3));
    else
        big.setPointSizeF(big.pointSizeF() * 1.3);
    m_title->setFont(big);
    m_counts->setFont(big);
}

// The header font is derived once from font(), so a change of the window's font derives it again.
void StationWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        applyFonts();
}

bool StationWindow::showingSetup() const {
    return m_pages->currentWidget() == m_setup;
}

// True from a successful runProfile until teardown, including after the station has finished.
bool StationWindow::running() const {
    return m_station != nullptr;
}

// The ports are refreshed each time set-up comes into view; a problem, if any, is shown once the
// page has switched.
void StationWindow::showSetup(const QString& problem) {
    m_pages->setCurrentWidget(m_setup);
    m_setup->refreshPorts();
    if (!problem.isEmpty())
        m_platform.messageBox(this, problem);
}

// An empty path means the chooser was cancelled; a profile that fails to load leaves the set-up
// page as it was.
void StationWindow::openProfile() {
    const QString path =
        m_platform.chooseFile(this, QStringLiteral("Station profile"), QStringLiteral(".json"));
    if (path.isEmpty())
        return;
    QString error;
    const auto profile = StationProfile::load(path, &error);
    if (!profile) {
        m_platform.messageBox(this, QStringLiteral("%1 cannot be used: %2").arg(path, error));
        return;
    }
    m_setup->setProfile(*profile, path);
}

// The set-up is saved to its path first and the run loads it back from there, so what runs is what
// the file holds; mkpath also succeeds when the folder exists.
void StationWindow::runFromSetup() {
    if (running())
        return;
    const QString problem = m_setup->problem();
    if (!problem.isEmpty()) {
        m_platform.messageBox(this, problem);
        return;
    }
    const StationProfile profile = m_setup->profile();
    const QString path = m_setup->profilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString error;
    if (!profile.save(path, &error)) {
        m_platform.messageBox(this,
                              QStringLiteral("The profile could not be saved in %1: %2").arg(path, error));
        return;
    }
    if (!runProfile(path, &error))
        m_platform.messageBox(this, error);
}

// Needs a non-null error. On failure it returns false with the reason, and the window's profile,
// ledger and station stay as they were: they change only once every check has passed.
bool StationWindow::runProfile(const QString& path, QString* error) {
    // Refused while a station exists: teardown must come first.
    if (running())
        return false;
    QString why;
    const auto profile = StationProfile::load(path, &why);
    if (!profile) {
        *error = QStringLiteral("The profile %1 cannot be used: %2").arg(path, why);
        return false;
    }
    // Checked as every front end checks it, before any port is opened.
    const auto file = FirmwareFileCheck::check(profile->firmwareFile);
    if (!file.accepted) {
        *error = QStringLiteral("%1: %2").arg(profile->firmwareFile, file.refusal);
        return false;
    }
    // The station's plan: the checked file's lines and product, and a log header naming this build
    // and the firmware file.
    StationPlan plan;
    plan.lines = file.lines;
    plan.product = file.product;
    plan.expectVersion = profile->expectVersion;
    plan.logFolder = m_platform.logFolder();
    plan.logHeader = RunLogHeader::describing(buildinfo::version(), buildinfo::build());
    plan.logHeader.setFirmwareFile(profile->firmwareFile);
    plan.logHeader.product = file.product->name;

    StationLedger::Identity identity;
    identity.file = profile->firmwareFile;
    // The hash comes from the log header filled just above, so the ledger and the logs carry one
    // value.
    identity.fileSha256 = plan.logHeader.firmwareSha256;
    identity.profileSha256 = profile->sha256();
    identity.stationName = profile->effectiveStationName();
    identity.toolVersion = buildinfo::version();
    auto ledger = std::make_unique<StationLedger>();
    // A bench promises a record of every attempt: without one it takes no device.
    if (!ledger->open(profile->recordPath, m_places.stateFolder, identity, &why)) {
        *error = QStringLiteral("The record %1 cannot be written: %2").arg(profile->recordPath, why);
        return false;
    }

    // The line's database: forwarded from an outbox of the station's own, so that the
    // network never holds a device; a build without the database's client says so.
    bool forwarding = false;
    if (!profile->databaseUrl.isEmpty()) {
        if (m_places.forwarding) {
            // Forwarding is handed the ledger, so it starts only once the ledger is open; if it
            // fails, the local ledger is dropped with it.
            if (!m_places.forwarding->start(*profile, m_places.stateFolder, *ledger, &why)) {
                *error = QStringLiteral("The records cannot be forwarded to the database: %1").arg(why);
                return false;
            }
            forwarding = true;
        } else {
            notice(QStringLiteral("This build cannot forward records to a database; they stay in the "
                                  "station's own record."));
        }
    }

    // From here nothing fails: the run's state is set.
    m_profile = *profile;
    m_profilePath = path;
    m_profileSha = identity.profileSha256;
    m_ledger = std::move(ledger);
    m_forwardingStarted = forwarding;
    // Without forwarding, the forwarding line is emptied and hidden.
    if (!forwarding)
        showForwarding(QString());
    m_settings->setValue(ProfileKey, path);
    m_setup->setProfile(m_profile, path);
    // A new run forgets the last run's held verdicts, stop presses, finished flag and failed
    // record.
    m_held.clear();
    m_stopPresses = 0;
    m_finished = false;
    m_recordFailed = false;
    // The notice stays up only when a database is named but this build cannot forward, so the
    // message just shown survives.
    if (profile->databaseUrl.isEmpty() || forwarding)
        m_notice->hide();
    m_stop->setText(QStringLiteral("&Stop"));
    m_stop->setEnabled(true);

    // The labelled sockets first, in the order they had: each keeps its place.
    const QStringList order = m_settings->value(OrderKey).toStringList();
    // Saved keys get tiles first, in saved order, but only those this profile labels; then any
    // labelled key still without one. Unlabelled sockets get a tile only when onPlugged sees a
    // device there.
    for (const auto& key : order) {
        if (m_profile.slotLabels.contains(key))
            tileFor(key);
    }
    for (auto it = m_profile.slotLabels.cbegin(); it != m_profile.slotLabels.cend(); ++it)
        tileFor(it.key());
    // Tiles kept by teardown(false) take this profile's labels too, an empty one where it has
    // none.
    for (auto* tile : std::as_const(m_tiles)) {
        tile->setLabel(m_profile.slotLabels.value(tile->key()));
        refreshKey(tile->key());
    }

    m_title->setText(
        QStringLiteral("%1 \u2014 %2 (%3)")
            .arg(identity.stationName, file.product->name, QFileInfo(m_profile.firmwareFile).fileName()));
    m_profileLine->setText(QStringLiteral("Profile SHA-256 %1  \u00B7  record %2%3")
                               .arg(m_profileSha, QDir::toNativeSeparators(m_profile.recordPath),
                                    m_profile.expectVersion.isEmpty()
                                        ? QString()
                                        : QStringLiteral("  \u00B7  expects ") + m_profile.expectVersion));
    // Built last, and its signals connected before start(), so the tiles hear from its first
    // event.
    m_station = std::make_unique<Station>(m_platform, plan, PortPatterns(m_profile.portPatterns));
    connect(m_station.get(), &Station::plugged, this, &StationWindow::onPlugged);
    connect(m_station.get(), &Station::found, this, &StationWindow::onFound);
    connect(m_station.get(), &Station::progressed, this, &StationWindow::onProgress);
    connect(m_station.get(), &Station::slotChanged, this, &StationWindow::refresh);
    connect(m_station.get(), &Station::attemptEnded, this, &StationWindow::onAttemptEnded);
    connect(m_station.get(), &Station::removed, this, &StationWindow::onRemoved);
    connect(m_station.get(), &Station::warning, this, &StationWindow::notice);
    connect(m_station.get(), &Station::finished, this, &StationWindow::onFinished);
    // Totals and ledger warnings are shown once the run page is current.
    refreshCounts();
    m_pages->setCurrentWidget(m_runPage);
    showLedgerWarnings();
    m_station->start();
    return true;
}

// The station goes before the forwarding and the ledger it reports to, and the slot maps are
// emptied with it. With tiles false the tiles stay, so a restart on the same profile keeps each
// socket where it was.
void StationWindow::teardown(bool tiles) {
    // Pending progress would refresh slots that are about to go.
    m_progressTimer.stop();
    m_progressed.clear();
    m_station.reset();
    if (m_forwardingStarted && m_places.forwarding)
        m_places.forwarding->stop();
    m_forwardingStarted = false;
    m_ledger.reset();
    m_keyBySlot.clear();
    m_slotByKey.clear();
    m_held.clear();
    m_finished = false;
    if (tiles) {
        // The new set-up's sockets take their places afresh; labelled ones keep theirs.
        qDeleteAll(m_tiles);
        m_tiles.clear();
        m_tileByKey.clear();
    }
}

// Null for a key that has no tile.
SlotTile* StationWindow::tile(const QString& key) const {
    return m_tileByKey.value(key);
}

// The tile's grid row and column, or -1, -1 when the tile is not in the grid.
QPair<int, int> StationWindow::place(const SlotTile* tile) const {
    const int index = m_gridLayout->indexOf(tile);
    if (index < 0)
        return {-1, -1};
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    m_gridLayout->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    return {row, column};
}

// One tile per key. A new key is added to the saved order, so a later run gives it the same index.
SlotTile* StationWindow::tileFor(const QString& key) {
    if (auto* tile = m_tileByKey.value(key))
        return tile;
    auto* tile = new SlotTile(key, m_grid);
    tile->setLabel(m_profile.slotLabels.value(key));
    // The platform opens the log's folder; if nothing can, a box says so.
    connect(tile, &SlotTile::logRequested, this, [this](const QString& path) {
        if (!m_platform.openFolder(path))
            m_platform.messageBox(this, QStringLiteral("Nothing could show the log %1.").arg(path));
    });
    // Passed on as the window's own slotAnnounced, together with the tile.
    connect(tile, &SlotTile::announced, this,
            [this, tile](const QString& name) { Q_EMIT slotAnnounced(tile, name); });
    m_tiles.append(tile);
    m_tileByKey.insert(key, tile);
    QStringList order = m_settings->value(OrderKey).toStringList();
    if (!order.contains(key)) {
        order.append(key);
        m_settings->setValue(OrderKey, order);
    }
    // Every new tile lays out the whole grid again.
    layTiles();
    return tile;
}

void StationWindow::layTiles() {
    // Four columns up to sixteen tiles (a 1366x768 screen read from a metre); more
    // tiles add columns. A tile keeps its place while the count stays in one band.
    const auto count = m_tiles.size();
    // Up to 16 tiles this gives 4 columns; 20 tiles give ceil(sqrt(20·16/9)) = ceil(5.96) = 6.
    // Tile i goes to row i / columns and column i % columns, so with 6 columns tile 7 is at row 1,
    // column 1.
    const int columns = count <= 16 ? 4 : static_cast<int>(std::ceil(std::sqrt(count * 16.0 / 9.0)));
    for (qsizetype i = 0; i < count; ++i) {
        m_gridLayout->removeWidget(m_tiles.at(i));
        m_gridLayout->addWidget(m_tiles.at(i), static_cast<int>(i / columns), static_cast<int>(i % columns));
    }
    for (int c = 0; c < columns; ++c)
        m_gridLayout->setColumnStretch(c, 1);
    // The rows in use share the height; a tile grows or shrinks, never moves.
    const int rows = static_cast<int>((count + columns - 1) / columns);
    // A grid's row count never falls, so rows left from a larger layout get no stretch and take no
    // height.
    for (int r = 0; r < std::max(rows, m_gridLayout->rowCount()); ++r)
        m_gridLayout->setRowStretch(r, r < rows ? 1 : 0);
    // Tiles added while the window is visible would stay hidden without this.
    for (auto* tile : std::as_const(m_tiles))
        tile->show();
}

// A slot seen by onPlugged keeps the key it got then; any other gets one made from its port.
QString StationWindow::keyOf(const StationSlot* slot) const {
    return m_keyBySlot.value(slot, stationSlotKey(slot->port()));
}

// Maps slot and key both ways, so that progress, removal and refreshKey can find each from the
// other.
void StationWindow::onPlugged(StationSlot* slot) {
    const QString key = stationSlotKey(slot->port());
    m_keyBySlot.insert(slot, key);
    m_slotByKey.insert(key, slot);
    tileFor(key);
    // A device plugged into the socket again: what the last one left there is over.
    m_held.remove(key);
    refresh(slot);
    refreshCounts();
}

// Finding a device also ends the verdict held for its socket, as plugging does.
void StationWindow::onFound(StationSlot* slot) {
    const QString key = keyOf(slot);
    m_held.remove(key);
    refresh(slot);
}

void StationWindow::onProgress(StationSlot* slot) {
    // Progress comes with every command of every slot: the tiles show it ten times a
    // second at most, so that sixteen slots being written cost the window little.
    m_progressed.insert(keyOf(slot));
    if (!m_progressTimer.isActive())
        m_progressTimer.start();
}

// The pending set is taken and emptied at once, so progress arriving during the refresh starts a
// new round; a key with no live slot is skipped.
void StationWindow::showProgress() {
    const auto keys = std::exchange(m_progressed, {});
    for (const auto& key : keys) {
        if (auto* slot = m_slotByKey.value(key).data())
            refresh(slot);
    }
}

// A slot whose key has no tile is ignored.
void StationWindow::refresh(StationSlot* slot) {
    const QString key = keyOf(slot);
    if (auto* tile = m_tileByKey.value(key))
        tile->setContent(liveContent(slot, key));
}

// Works from the key alone, so a socket whose slot has gone still shows its held verdict; counts
// are drawn only while a ledger is open.
void StationWindow::refreshKey(const QString& key) {
    auto* tile = m_tileByKey.value(key);
    if (!tile)
        return;
    const StationSlot* slot = m_slotByKey.value(key);
    tile->setContent(liveContent(slot, key));
    if (m_ledger) {
        tile->setCounts(slotCountsText(m_ledger->slotCounts(key)), m_ledger->slotFlagged(key));
    }
}

// A held verdict wins only while slotwording::showsVerdict allows one for the slot; otherwise the
// live wording is used, marked as stopping while the station stops.
TileContent StationWindow::liveContent(const StationSlot* slot, const QString& key) const {
    const auto held = m_held.constFind(key);
    if (held != m_held.cend() && slotwording::showsVerdict(slot))
        return held->content;
    return slotwording::live(slot, m_station && m_station->stopping());
}

void StationWindow::onAttemptEnded(StationSlot* slot) {
    const QString key = keyOf(slot);
    // On disk before the tile shows it.
    const StationLedger::AttemptEntry entry = m_ledger->record(*slot, m_profile.slotLabels.value(key));
    const TileContent content = slotwording::verdict(*slot, entry);
    // Only the first unrecorded attempt raises the notice and stops taking; later ones just show
    // as not recorded. Raising the presses to at least 1 makes the next Stop press stop the
    // devices at once.
    if (!entry.recorded && !m_recordFailed) {
        m_recordFailed = true;
        // A bench promises a record of every attempt: those being written finish, no other is taken.
        notice(QStringLiteral("The record %1 could not be written (%2): no new devices are taken. Check the "
                              "drive, then start the station again.")
                   .arg(QDir::toNativeSeparators(m_profile.recordPath), entry.notRecorded));
        m_stopPresses = std::max(m_stopPresses, 1);
        m_stop->setText(QStringLiteral("&Stop now"));
        m_station->stopTaking();
    }
    // Held with removed false; onRemoved decides whether it outlives the device.
    m_held.insert(key, Held{content, false});
    refreshKey(key);
    refreshCounts();
    showLedgerWarnings();
    // Pass and Current get one beep, every other state two.
    if (m_profile.sounds)
        sound(content.state == TileState::Pass || content.state == TileState::Current);
}

// A held failure's reason gets the prefix once: "Checksum" becomes "Removed. Checksum", and the
// startsWith check keeps a second removal from doubling it.
void StationWindow::onRemoved(StationSlot* slot, const QString& why) {
    const QString key = keyOf(slot);
    auto held = m_held.find(key);
    if (held != m_held.end()) {
        // A pass leaves with its device; a failure, or a result the record lacks,
        // stays until the socket takes another device, for whoever comes to see to it.
        if (held->content.state == TileState::Fail || held->content.state == TileState::NotRecorded) {
            held->removed = true;
            if (!held->content.reason.startsWith(QStringLiteral("Removed. ")))
                held->content.reason = QStringLiteral("Removed. ") + held->content.reason;
        } else {
            m_held.erase(held);
        }
    }
    // The reason for removal is not shown; the held verdict carries what the tile needs.
    Q_UNUSED(why)
    if (slot->gone()) {
        m_keyBySlot.remove(slot);
        if (m_slotByKey.value(key) == slot)
            m_slotByKey.remove(key);
    }
    refreshKey(key);
}

// Nothing until a ledger is open; "since" appears only when the ledger has a valid start, in the
// locale's short format.
void StationWindow::refreshCounts() {
    if (!m_ledger)
        return;
    const auto counts = m_ledger->counts();
    QString text = countsText(counts);
    const QDateTime since = m_ledger->countingSince();
    if (since.isValid())
        text += QStringLiteral(" since ") + QLocale().toString(since, QLocale::ShortFormat);
    m_counts->setText(text);
    for (auto* tile : std::as_const(m_tiles))
        tile->setCounts(slotCountsText(m_ledger->slotCounts(tile->key())),
                        m_ledger->slotFlagged(tile->key()));
}

void StationWindow::showLedgerWarnings() {
    // What stops nothing but should be known: counters rebuilt from the record, a
    // state file that could not be written.
    const auto warnings = m_ledger ? m_ledger->takeWarnings() : QStringList();
    if (warnings.isEmpty())
        return;
    const QString text = warnings.join(QLatin1Char(' '));
    // After a record failure, warnings are added to that notice rather than replacing it.
    notice(m_recordFailed ? m_notice->text() + QLatin1Char(' ') + text : text);
}

void StationWindow::showForwarding(const QString& text) {
    m_forwardingLine->setText(text);
    m_forwardingLine->setVisible(!text.isEmpty());
}

// Each notice replaces the last one's text and is passed on as noticed.
void StationWindow::notice(const QString& text) {
    m_notice->setText(text);
    m_notice->show();
    Q_EMIT noticed(text);
}

void StationWindow::sound(bool pass) {
    QApplication::beep();
    // A failure is two beeps: told apart without looking.
    if (!pass)
        m_secondBeep.start();
}

// One button, three uses: after the station has finished it restarts; otherwise the first press
// stops taking and the second stops now; later presses do nothing. In operator mode each press
// needs the PIN first.
void StationWindow::stopPressed() {
    if (!m_station)
        return;
    if (m_finished) {
        // Stopped: the button starts the station again on the same profile.
        const QString path = m_profilePath;
        // teardown(false) keeps the tiles, so the restart lays no socket anew.
        teardown(false);
        QString error;
        if (!runProfile(path, &error)) {
            m_platform.messageBox(this, error);
            showSetup();
        }
        return;
    }
    // Checks again for a station, since the PIN may be answered after teardown.
    const auto act = [this] {
        if (!m_station)
            return;
        ++m_stopPresses;
        if (m_stopPresses == 1) {
            const int writing = m_station->writing();
            // With 3 being written the notice reads "Stopping: no new devices; 3 being written
            // will finish…".
            notice(writing == 0
                       ? QStringLiteral("Stopping.")
                       : QStringLiteral("Stopping: no new devices; %1 being written will finish (Stop now "
                                        "stops them at once).")
                             .arg(writing));
            m_stop->setText(QStringLiteral("&Stop now"));
            m_station->stopTaking();
        } else if (m_stopPresses == 2) {
            notice(QStringLiteral("Stopping the devices being written."));
            m_stop->setEnabled(false);
            m_station->stopNow();
        }
    };
    if (m_operatorMode)
        withPin(QStringLiteral("Stopping the station needs the administrator's PIN."), act);
    else
        act();
}

void StationWindow::onFinished() {
    m_finished = true;
    const QString stopped = QStringLiteral("Stopped. %1").arg(countsText(m_ledger->counts()));
    // Why the station stopped taking devices stays in view, above all a record that failed.
    notice(m_recordFailed ? m_notice->text() + QLatin1Char(' ') + stopped : stopped);
    m_stop->setText(QStringLiteral("&Start again"));
    // Disabled while a close is pending, since the window goes instead of starting again.
    m_stop->setEnabled(!m_closeWhenFinished);
    for (auto* tile : std::as_const(m_tiles))
        refreshKey(tile->key());
    Q_EMIT stationFinished();
    if (m_closeWhenFinished)
        closeLater();
}

void StationWindow::closeLater() {
    // Closed from the event loop: a close asked for inside the window's own close
    // handling (a dialog run there) would be taken for the one under way.
    m_mayClose = true;
    QTimer::singleShot(0, this, &QWidget::close);
}

// With nothing being written it closes at once. Otherwise now=true counts as a second press and
// disables Stop; now=false counts as a first press, so a later press or close can still stop at
// once.
void StationWindow::closeStation(bool now) {
    if (!m_station || m_station->writing() == 0) {
        closeLater();
        return;
    }
    m_closeWhenFinished = true;
    m_stopPresses = now ? 2 : std::max(m_stopPresses, 1);
    m_stop->setEnabled(!now);
    if (now) {
        notice(QStringLiteral("Stopping the devices being written, then closing."));
        m_station->stopNow();
    } else {
        notice(QStringLiteral("No new devices; closing once the %1 being written have finished.")
                   .arg(m_station->writing()));
        m_station->stopTaking();
    }
}

// With nothing being written it simply closes; only one stop dialog shows at a time, and a close
// meanwhile does nothing.
void StationWindow::askHowToClose() {
    if (!m_station || m_station->writing() == 0) {
        closeStation(false);
        return;
    }
    if (m_stopDialog && m_stopDialog->isVisible())
        return;
    auto* dialog = new StopDialog(m_station->writing(), this);
    m_stopDialog = dialog;
    connect(dialog, &StopDialog::chosen, this, [this](StopDialog::Choice choice) {
        if (choice == StopDialog::Choice::Finish)
            closeStation(false);
        else if (choice == StopDialog::Choice::StopNow)
            closeStation(true);
    });
    m_platform.runModal(dialog);
}

void StationWindow::closeEvent(QCloseEvent* event) {
    const bool writing = m_station && m_station->writing() > 0;
    // Accepted when closeLater allowed it, or outside operator mode with nothing being written and
    // no close pending; the station then stops taking before the platform quits. Otherwise the
    // close is ignored and goes through the PIN and the stop dialog.
    if (m_mayClose || (!m_operatorMode && !writing && !m_closeWhenFinished)) {
        if (m_station)
            m_station->stopTaking();
        event->accept();
        m_platform.quit();
        return;
    }
    event->ignore();
    if (m_closeWhenFinished) {
        // Already closing once the writing ends: a second close stops it at once.
        closeStation(true);
        return;
    }
    if (m_operatorMode)
        withPin(QStringLiteral("Leaving the station needs the administrator's PIN."),
                [this] { askHowToClose(); });
    else
        askHowToClose();
}

// Nothing if a PIN exists or a PIN dialog is already showing.
void StationWindow::askForFirstPin() {
    if (m_pin.isSet() || (m_pinDialog && m_pinDialog->isVisible()))
        return;
    auto* dialog =
        new PinDialog(m_pin, PinDialog::Mode::Set,
                      QStringLiteral("Choose the administrator's PIN. It is needed to change the set-up, "
                                     "reset the counters and leave operator mode. Nobody can read it "
                                     "back: keep it safe."),
                      this);
    m_pinDialog = dialog;
    m_platform.runModal(dialog);
}

// Outside operator mode the action runs at once unless always is true. With no PIN yet the dialog
// sets one, and the action runs only when the dialog is accepted. A request while a PIN dialog
// shows is dropped, action and all.
void StationWindow::withPin(const QString& purpose, std::function<void()> then, bool always) {
    if (!always && !m_operatorMode) {
        then();
        return;
    }
    if (m_pinDialog && m_pinDialog->isVisible())
        return;
    const bool set = m_pin.isSet();
    auto* dialog =
        new PinDialog(m_pin, set ? PinDialog::Mode::Enter : PinDialog::Mode::Set,
                      set ? purpose : purpose + QStringLiteral(" None is set yet: choose it now."), this);
    m_pinDialog = dialog;
    connect(dialog, &QDialog::accepted, this, [then = std::move(then)] { then(); });
    m_platform.runModal(dialog);
}

// Saved at once, so a restart comes back in this mode when a PIN exists. Leaving hides the notice,
// whatever it held.
void StationWindow::setOperatorMode(bool on) {
    m_operatorMode = on;
    m_settings->setValue(OperatorKey, on);
    m_operator->setText(on ? QStringLiteral("Leave &operator mode...") : QStringLiteral("&Operator mode"));
    if (on) {
        showFullScreen();
        notice(QStringLiteral(
            "Operator mode: the set-up, the counters and leaving need the administrator's PIN."));
    } else {
        showNormal();
        m_notice->hide();
    }
}

void StationWindow::operatorPressed() {
    if (m_operatorMode) {
        withPin(QStringLiteral("Leaving operator mode needs the administrator's PIN."),
                [this] { setOperatorMode(false); });
        return;
    }
    // Entering needs a PIN to exist, so that there is a way out.
    if (!m_pin.isSet()) {
        // always forces the dialog, which with no PIN set has one chosen before operator mode
        // starts.
        withPin(
            QStringLiteral("Operator mode needs the administrator's PIN."), [this] { setOperatorMode(true); },
            true);
        return;
    }
    setOperatorMode(true);
}

// Always needs the PIN, even outside operator mode. The reason is trimmed and must not be empty,
// so a reason of only spaces is refused; a failed reset leaves the counters shown as they were.
void StationWindow::resetPressed() {
    withPin(
        QStringLiteral("Resetting the counters needs the administrator's PIN."),
        [this] {
            auto* dialog = new QInputDialog(this);
            dialog->setObjectName(QStringLiteral("resetReason"));
            // Deleted when closed, since each reset makes its own dialog.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setWindowTitle(QStringLiteral("Reset the counters"));
            dialog->setLabelText(
                QStringLiteral("Why are the counters reset? The reason goes into the record."));
            dialog->setOkButtonText(QStringLiteral("Reset"));
            connect(dialog, &QInputDialog::textValueSelected, this, [this](const QString& reason) {
                if (!m_ledger)
                    return;
                if (reason.trimmed().isEmpty()) {
                    m_platform.messageBox(this,
                                          QStringLiteral("The counters were not reset: give a reason."));
                    return;
                }
                QString error;
                if (!m_ledger->resetCounters(reason.trimmed(), &error)) {
                    m_platform.messageBox(this, QStringLiteral("The counters were not reset: %1").arg(error));
                    return;
                }
                refreshCounts();
            });
            m_platform.runModal(dialog);
        },
        true);
}

void StationWindow::setupPressed() {
    // Refused while devices are being written. Otherwise teardown(true) drops the tiles too, since
    // the next profile lays out its sockets afresh, and operator mode is left so the set-up page
    // can be used.
    withPin(QStringLiteral("Changing the set-up needs the administrator's PIN."), [this] {
        if (m_station && m_station->writing() > 0) {
            m_platform.messageBox(this, QStringLiteral("Devices are being written: stop the station first."));
            return;
        }
        teardown(true);
        if (m_operatorMode)
            setOperatorMode(false);
        showSetup();
    });
}
