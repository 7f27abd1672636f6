/*
 * Builds the station set-up form and keeps a StationProfile in step with it. setProfile fills the
 * fields, profile reads them back over the loaded copy so settings the form lacks survive, and
 * changed recomputes the profile's SHA-256 and the first blocking problem after each edit,
 * enabling Save and run only when there is none. The slot table lists the sockets the chosen ports
 * map to plus every labelled socket; label edits go into m_labels. m_filling silences that
 * bookkeeping while the code itself writes to the controls.
 */
#include "gui/station/stationsetuppage.h"

#include "engine/firmware/firmwarefilecheck.h"
#include "engine/firmware/producttable.h"
#include "engine/log/runlogheader.h"
#include "engine/station/station.h"
#include "engine/station/stationslotkey.h"
#include "gui/platform.h"
#include "platform/portlist.h"
#include "platform/portpatterns.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Column order of the slot table; the label column is the only editable one.
enum Column { SlotColumn, PortColumn, LabelColumn };

} // namespace

StationSetupPage::StationSetupPage(Platform& platform, QWidget* parent)
    : QWidget(parent)
    , m_platform(platform) {
    setObjectName(QStringLiteral("StationSetupPage"));
    auto* layout = new QVBoxLayout(this);
    m_title = new QLabel(QStringLiteral("Station set-up"), this);
    m_title->setObjectName(QStringLiteral("setupTitle"));
    layout->addWidget(m_title);
    applyFonts();
    m_pathLabel = new QLabel(this);
    m_pathLabel->setObjectName(QStringLiteral("profilePath"));
    m_pathLabel->setWordWrap(true);
    auto* open = new QPushButton(QStringLiteral("&Open a profile..."), this);
    open->setObjectName(QStringLiteral("openProfile"));
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(m_pathLabel, 1);
    pathRow->addWidget(open);
    layout->addLayout(pathRow);
    connect(open, &QPushButton::clicked, this, &StationSetupPage::openRequested);

    auto* form = new QFormLayout;
    m_firmware = new QLineEdit(this);
    m_firmware->setObjectName(QStringLiteral("firmware"));
    m_firmware->setReadOnly(true);
    auto* chooseFile = new QPushButton(QStringLiteral("Choose..."), this);
    chooseFile->setObjectName(QStringLiteral("chooseFirmware"));
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_firmware, 1);
    fileRow->addWidget(chooseFile);
    auto* fileCaption = new QLabel(QStringLiteral("&Firmware file:"), this);
    // The access key focuses the Choose button, since the firmware field itself is read-only.
    fileCaption->setBuddy(chooseFile);
    form->addRow(fileCaption, fileRow);
    m_facts = new QLabel(this);
    m_facts->setObjectName(QStringLiteral("firmwareFacts"));
    m_facts->setWordWrap(true);
    m_facts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QString(), m_facts);
    m_expect = new QLineEdit(this);
    m_expect->setObjectName(QStringLiteral("expectVersion"));
    m_expect->setPlaceholderText(QStringLiteral("any (such as v1.2.4)"));
    form->addRow(QStringLiteral("&Expected version:"), m_expect);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("stationName"));
    // The host name is only a placeholder; an empty field saves an empty station name.
    m_name->setPlaceholderText(QSysInfo::machineHostName());
    form->addRow(QStringLiteral("Station &name:"), m_name);

    m_allPorts = new QRadioButton(QStringLiteral("Every &USB serial port"), this);
    m_allPorts->setObjectName(QStringLiteral("allPorts"));
    m_somePorts = new QRadioButton(QStringLiteral("Ports &matching:"), this);
    m_somePorts->setObjectName(QStringLiteral("somePorts"));
    m_patterns = new QLineEdit(this);
    m_patterns->setObjectName(QStringLiteral("patterns"));
    m_patterns->setPlaceholderText(QStringLiteral("/dev/serial/by-path/*usb-0:1.* ttyUSB*"));
    auto* portsBox = new QVBoxLayout;
    portsBox->addWidget(m_allPorts);
    auto* someRow = new QHBoxLayout;
    someRow->addWidget(m_somePorts);
    someRow->addWidget(m_patterns, 1);
    portsBox->addLayout(someRow);
    form->addRow(QStringLiteral("Slots:"), portsBox);
    // Every port is the choice until a profile with patterns says otherwise.
    m_allPorts->setChecked(true);

    m_slots = new QTableWidget(0, 3, this);
    m_slots->setObjectName(QStringLiteral("slotTable"));
    m_slots->setHorizontalHeaderLabels(
        {QStringLiteral("Socket"), QStringLiteral("Port"), QStringLiteral("Label")});
    m_slots->horizontalHeader()->setSectionResizeMode(SlotColumn, QHeaderView::Stretch);
    m_slots->horizontalHeader()->setSectionResizeMode(PortColumn, QHeaderView::ResizeToContents);
    m_slots->horizontalHeader()->setSectionResizeMode(LabelColumn, QHeaderView::Stretch);
    m_slots->verticalHeader()->hide();
    auto* refresh = new QPushButton(QStringLiteral("&Look for ports again"), this);
    refresh->setObjectName(QStringLiteral("refreshPorts"));
    auto* slotBox = new QVBoxLayout;
    slotBox->addWidget(m_slots, 1);
    slotBox->addWidget(refresh, 0, Qt::AlignLeft);
    form->addRow(QStringLiteral("Labels:"), slotBox);

    m_record = new QLineEdit(this);
    m_record->setObjectName(QStringLiteral("record"));
    auto* chooseRecord = new QPushButton(QStringLiteral("C&hoose..."), this);
    chooseRecord->setObjectName(QStringLiteral("chooseRecord"));
    auto* recordRow = new QHBoxLayout;
    recordRow->addWidget(m_record, 1);
    recordRow->addWidget(chooseRecord);
    // A caption beside a row of controls names its field itself, for its access key.
    auto* recordCaption = new QLabel(QStringLiteral("&Record file:"), this);
    recordCaption->setBuddy(m_record);
    form->addRow(recordCaption, recordRow);
    // A line's shared database, as a connection string; its password comes from the
    // user's password file, never from the profile.
    m_database = new QLineEdit(this);
    m_database->setObjectName(QStringLiteral("database"));
    m_database->setPlaceholderText(QStringLiteral("none (such as postgresql://station@db.example/line)"));
    form->addRow(QStringLiteral("Line &database:"), m_database);
    m_sounds = new QCheckBox(QStringLiteral("&Sounds for pass and fail"), this);
    m_sounds->setObjectName(QStringLiteral("sounds"));
    form->addRow(QString(), m_sounds);
    layout->addLayout(form, 1);

    m_hash = new QLabel(this);
    m_hash->setObjectName(QStringLiteral("profileHash"));
    m_hash->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_hash->setWordWrap(true);
    m_run = new QPushButton(QStringLiteral("Save and &run"), this);
    m_run->setObjectName(QStringLiteral("run"));
    m_run->setDefault(true);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_hash, 1);
    bottom->addWidget(m_run);
    layout->addLayout(bottom);

    connect(chooseFile, &QPushButton::clicked, this, &StationSetupPage::chooseFirmware);
    connect(chooseRecord, &QPushButton::clicked, this, &StationSetupPage::chooseRecord);
    connect(refresh, &QPushButton::clicked, this, &StationSetupPage::refreshPorts);
    connect(m_run, &QPushButton::clicked, this, &StationSetupPage::runRequested);
    // Edits to these fields only re-evaluate the profile; they change no other control.
    for (auto* edit : {m_expect, m_name, m_record, m_database})
        connect(edit, &QLineEdit::textChanged, this, &StationSetupPage::changed);
    // Typing a pattern selects the pattern choice, except during a fill, and the table is rebuilt
    // from the new patterns on each keystroke.
    connect(m_patterns, &QLineEdit::textChanged, this, [this] {
        if (!m_filling && !m_patterns->text().isEmpty())
            m_somePorts->setChecked(true);
        refreshPorts();
    });
    // m_allPorts toggles whenever either radio choice is made, so this one connection rebuilds the
    // table for both.
    connect(m_allPorts, &QRadioButton::toggled, this, &StationSetupPage::refreshPorts);
    connect(m_sounds, &QCheckBox::toggled, this, &StationSetupPage::changed);
    // Only user edits to the label column are recorded, since fills and rebuilds set m_filling.
    // The socket key is read from the same row's first column; a blank or whitespace-only label
    // removes that socket's entry.
    connect(m_slots, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (m_filling || item->column() != LabelColumn)
            return;
        const QString key = m_slots->item(item->row(), SlotColumn)->text();
        const QString label = item->text().trimmed();
        if (label.isEmpty())
            m_labels.remove(key);
        else
            m_labels.insert(key, label);
        changed();
    });
    // Starts from an empty profile with no path, which fills the form and shows its first problem
    // at once.
    setProfile(StationProfile{}, QString());
}

void StationSetupPage::applyFonts() {
    QFont big = font();
    big.setBold(true);
    // pixelSize is positive only for a font sized in pixels, so pixel and point fonts are each
    // scaled by 1.4 in their own unit.
    if (big.pixelSize() > 0)
        big.setPixelSize(qRound(big.pixelSize() * 1.4));
    else
        big.setPointSizeF(big.pointSizeF() * 1.4);
    m_title->setFont(big);
}

void StationSetupPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Re-derives the title's larger font when the page's font changes, so it follows the base
    // size.
    if (event->type() == QEvent::FontChange)
        applyFonts();
}

void StationSetupPage::setProfilePath(const QString& path) {
    m_profilePath = path;
    m_pathLabel->setText(QStringLiteral("Profile: %1").arg(QDir::toNativeSeparators(path)));
}

void StationSetupPage::setProfile(const StationProfile& profile, const QString& path) {
    // With m_filling set, the signals these setters fire neither record labels nor recompute;
    // checkFirmware and refreshPorts after the reset then recompute with every field in place.
    m_filling = true;
    m_loaded = profile;
    setProfilePath(path);
    m_firmware->setText(QDir::toNativeSeparators(profile.firmwareFile));
    m_expect->setText(profile.expectVersion);
    m_name->setText(profile.stationName);
    m_patterns->setText(profile.portPatterns.join(QLatin1Char(' ')));
    (profile.portPatterns.isEmpty() ? m_allPorts : m_somePorts)->setChecked(true);
    m_labels = profile.slotLabels;
    m_record->setText(QDir::toNativeSeparators(profile.recordPath));
    m_database->setText(profile.databaseUrl);
    m_sounds->setChecked(profile.sounds);
    m_filling = false;
    checkFirmware();
    refreshPorts();
}

QStringList StationSetupPage::patterns() const {
    if (m_allPorts->isChecked())
        return {};
    // Patterns split on runs of spaces and commas, e.g. "ttyUSB*, ttyACM*" gives two; with every
    // port chosen the list is empty.
    return m_patterns->text().split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
}

StationProfile StationSetupPage::profile() const {
    // Starts from the loaded profile so settings the form does not show are kept unchanged.
    StationProfile profile = m_loaded;
    profile.firmwareFile = QDir::fromNativeSeparators(m_firmware->text());
    profile.expectVersion = m_expect->text().trimmed();
    profile.stationName = m_name->text().trimmed();
    profile.portPatterns = patterns();
    profile.slotLabels = m_labels;
    profile.recordPath = QDir::fromNativeSeparators(m_record->text().trimmed());
    profile.databaseUrl = m_database->text().trimmed();
    profile.sounds = m_sounds->isChecked();
    return profile;
}

// Checks in a fixed order and returns only the first problem found; empty means the profile can
// run.
QString StationSetupPage::problem() const {
    if (m_firmware->text().isEmpty())
        return QStringLiteral("Choose the firmware file.");
    if (!m_fileProblem.isEmpty())
        return m_fileProblem;
    if (m_record->text().trimmed().isEmpty())
        return QStringLiteral("Choose the record file: the bench keeps a record of every attempt.");
    // Patterns chosen but none given, such as only spaces or commas, blocks the run.
    if (!m_allPorts->isChecked() && patterns().isEmpty())
        return QStringLiteral("Give the ports' patterns, or choose every USB serial port.");
    const QString database = StationProfile::databaseUrlProblem(m_database->text().trimmed());
    if (!database.isEmpty())
        return QStringLiteral("Line database: %1.").arg(database);
    return QString();
}

void StationSetupPage::chooseFirmware() {
    const QString path = m_platform.chooseFile(this, QStringLiteral("Hex"), QStringLiteral(".hex"));
    // A cancelled dialog leaves the field and its facts as they were.
    if (path.isEmpty())
        return;
    m_firmware->setText(QDir::toNativeSeparators(path));
    checkFirmware();
}

void StationSetupPage::chooseRecord() {
    // Suggests station.jsonl in the home folder when no record file is set yet.
    const QString suggested = m_record->text().isEmpty()
                                  ? QDir::home().filePath(QStringLiteral("station.jsonl"))
                                  : m_record->text();
    const QString path = m_platform.chooseSaveFile(
        this, suggested, {QStringLiteral("JSON Lines (*.jsonl)"), QStringLiteral("CSV (*.csv)")});
    if (!path.isEmpty())
        m_record->setText(QDir::toNativeSeparators(path));
}

void StationSetupPage::checkFirmware() {
    // The previous refusal is cleared first, so a newly accepted file unblocks the run.
    m_fileProblem.clear();
    const QString path = QDir::fromNativeSeparators(m_firmware->text());
    if (path.isEmpty()) {
        m_facts->setText(QStringLiteral("No file chosen."));
        changed();
        return;
    }
    const auto result = FirmwareFileCheck::check(path);
    if (!result.accepted) {
        m_fileProblem = result.refusal;
        m_facts->setText(QStringLiteral("Refused: ") + result.refusal);
    } else {
        RunLogHeader header;
        header.setFirmwareFile(path);
        // Shows the product name, the file size in bytes and the SHA-256 as the run log header
        // works it out for this file.
        m_facts->setText(QStringLiteral("%1 firmware, %2 bytes\nSHA-256 %3")
                             .arg(result.product->name)
                             .arg(QFileInfo(path).size())
                             .arg(header.firmwareSha256));
    }
    changed();
}

void StationSetupPage::refreshPorts() {
    // Saves and restores m_filling, since this runs both inside setProfile's fill and on its own.
    const bool wasFilling = m_filling;
    m_filling = true;
    const auto listed = m_platform.ports().all();
    QList<PortInfo> taken;
    if (m_allPorts->isChecked()) {
        for (const auto& port : listed) {
            // With every port chosen, the station's default rule decides which ports become slots.
            if (Station::takenByDefault(port))
                taken.append(port);
        }
    } else {
        taken = PortPatterns(patterns()).select(listed);
    }
    QStringList keys;
    QHash<QString, QString> portOf;
    for (const auto& port : taken) {
        // Ports that map to one socket key share a row, and the last such port is the one shown.
        const QString key = stationSlotKey(port);
        if (!keys.contains(key))
            keys.append(key);
        portOf.insert(key, port.name);
    }
    // Labelled sockets with nothing plugged in keep their rows.
    for (auto it = m_labels.cbegin(); it != m_labels.cend(); ++it) {
        if (!keys.contains(it.key()))
            keys.append(it.key());
    }
    // The table is rebuilt from scratch each time: plugged-in sockets first, then labelled empty
    // sockets, which show "(not plugged in)".
    m_slots->setRowCount(static_cast<int>(keys.size()));
    for (int row = 0; row < keys.size(); ++row) {
        const QString& key = keys.at(row);
        auto* slotItem = new QTableWidgetItem(QDir::toNativeSeparators(key));
        slotItem->setData(Qt::UserRole, key);
        slotItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        slotItem->setText(key);
        auto* portItem = new QTableWidgetItem(portOf.value(key, QStringLiteral("(not plugged in)")));
        portItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // Only the label item keeps the default editable flags.
        auto* labelItem = new QTableWidgetItem(m_labels.value(key));
        m_slots->setItem(row, SlotColumn, slotItem);
        m_slots->setItem(row, PortColumn, portItem);
        m_slots->setItem(row, LabelColumn, labelItem);
    }
    m_filling = wasFilling;
    changed();
}

void StationSetupPage::changed() {
    if (m_filling)
        return;
    // The hash is of the profile as it would be saved now, with the blocking problem, if any, on a
    // line under it.
    const QString problem = this->problem();
    m_hash->setText(
        QStringLiteral("Profile SHA-256 %1%2")
            .arg(profile().sha256(), problem.isEmpty() ? QString() : QStringLiteral("\n") + problem));
    m_run->setEnabled(problem.isEmpty());
}
