#include "engine/station/stationledger.h"

#include "engine/session/devicejob.h"
#include "engine/session/joboutcome.h"
#include "engine/station/stationslotkey.h"
#include "platform/appendfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSysInfo>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const QString StateFileName = QStringLiteral("counters.json");
constexpr int StateFormat = 1;
// The record's end read first when looking for lines the counters have not taken:
// a few lines' worth, read again four times longer while the last counted is not in it.
constexpr qint64 FirstTailBytes = 64 * 1024;

const QString Reset = QStringLiteral("reset");
const QString Updated = QStringLiteral("updated");
const QString Current = QStringLiteral("current");
const QString Failed = QStringLiteral("failed");

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString hex4(const std::optional<quint16>& id) {
    return id ? QStringLiteral("%1").arg(*id, 4, 16, QLatin1Char('0')) : QString();
}

// The wall-clock time with the offset from UTC it was taken in.
QString timeText(const QDateTime& time) {
    if (!time.isValid())
        return QString();
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QJsonObject countsJson(const StationLedger::Counts& counts) {
    return {{QStringLiteral("updated"), counts.updated},
            {QStringLiteral("current"), counts.current},
            {QStringLiteral("failed"), counts.failed},
            {QStringLiteral("firstPass"), counts.firstPass},
            {QStringLiteral("units"), counts.units}};
}

StationLedger::Counts countsFrom(const QJsonObject& object) {
    StationLedger::Counts counts;
    const auto number = [&object](const char* key) {
        return std::max(0, object.value(QLatin1String(key)).toInt());
    };
    counts.updated = number("updated");
    counts.current = number("current");
    counts.failed = number("failed");
    counts.firstPass = number("firstPass");
    counts.units = number("units");
    return counts;
}

} // namespace

bool StationLedger::Counts::operator==(const Counts& other) const {
    return updated == other.updated && current == other.current && failed == other.failed &&
           firstPass == other.firstPass && units == other.units;
}

StationLedger::StationLedger(QObject* parent)
    : QObject(parent) {}

StationLedger::~StationLedger() = default;

QString StationLedger::statePath() const {
    return m_stateFolder.isEmpty() ? QString() : QDir(m_stateFolder).filePath(StateFileName);
}

void StationLedger::warn(const QString& text) {
    if (m_warned.contains(text))
        return;
    m_warned.append(text);
    m_warnings.append(text);
}

QStringList StationLedger::takeWarnings() {
    return std::exchange(m_warnings, {});
}

bool StationLedger::open(const QString& recordPath, const QString& stateFolder, const Identity& identity,
                         QString* error) {
    m_open = false;
    m_identity = identity;
    if (m_identity.stationName.trimmed().isEmpty())
        m_identity.stationName = QSysInfo::machineHostName();
    m_counts = {};
    m_slots.clear();
    m_reserved = 0;
    m_counted = 0;
    m_since = {};
    m_hasRecord = !recordPath.isEmpty();
    if (m_hasRecord) {
        if (!m_record.open(recordPath)) {
            if (error)
                *error = m_record.errorString();
            return false;
        }
        if (!m_record.warning().isEmpty())
            warn(m_record.warning());
    }
    m_stateFolder = stateFolder;
    // Counters are worth a warning, never a device: without their folder they are
    // kept in memory, and the numbering goes on from the record.
    if (!m_stateFolder.isEmpty() && !QDir().mkpath(m_stateFolder)) {
        warn(QStringLiteral("cannot make the folder %1 for the station's counters: they are counted from the "
                            "record and kept in memory only")
                 .arg(m_stateFolder));
        m_stateFolder.clear();
    }
    bool torn = false;
    if (loadState(&torn)) {
        reconcile();
    } else {
        if (torn)
            warn(QStringLiteral("the station's counters in %1 could not be read; set aside and counted again "
                                "from the record")
                     .arg(statePath()));
        rebuild();
    }
    saveState();
    m_open = true;
    return true;
}

bool StationLedger::loadState(bool* torn) {
    *torn = false;
    const QString path = statePath();
    if (path.isEmpty() || !QFile::exists(path))
        return false;
    QFile file(path);
    QJsonObject object;
    bool readable = file.open(QIODevice::ReadOnly);
    if (readable) {
        QJsonParseError parse{};
        const auto document = QJsonDocument::fromJson(file.readAll(), &parse);
        object = document.object();
        readable = parse.error == QJsonParseError::NoError && document.isObject() &&
                   object.value(QStringLiteral("format")).toInt() == StateFormat &&
                   object.value(QStringLiteral("reserved")).isDouble() &&
                   object.value(QStringLiteral("counted")).isDouble();
    }
    file.close();
    if (!readable) {
        *torn = true;
        // Kept for whoever wants to know what happened to it; the next save makes a new one.
        const QString aside = path + QStringLiteral(".unreadable-") +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QFile::remove(aside);
        QFile::rename(path, aside);
        return false;
    }
    m_reserved = static_cast<qint64>(object.value(QStringLiteral("reserved")).toDouble());
    m_counted = static_cast<qint64>(object.value(QStringLiteral("counted")).toDouble());
    m_since = QDateTime::fromString(object.value(QStringLiteral("since")).toString(), Qt::ISODateWithMs);
    m_counts = countsFrom(object.value(QStringLiteral("counts")).toObject());
    const auto perSlot = object.value(QStringLiteral("slots")).toObject();
    for (auto it = perSlot.begin(); it != perSlot.end(); ++it) {
        const auto slot = it.value().toObject();
        SlotState state;
        state.counts = countsFrom(slot.value(QStringLiteral("counts")).toObject());
        state.failedInRow = std::max(0, slot.value(QStringLiteral("failedInRow")).toInt());
        state.lastUnit = slot.value(QStringLiteral("lastUnit")).toString();
        state.lastFailed = slot.value(QStringLiteral("lastFailed")).toBool();
        state.lastEnded =
            QDateTime::fromString(slot.value(QStringLiteral("lastEnded")).toString(), Qt::ISODateWithMs);
        state.lastModel = slot.value(QStringLiteral("lastModel")).toString();
        m_slots.insert(it.key(), state);
    }
    if (!m_since.isValid())
        m_since = QDateTime::currentDateTime();
    return true;
}

void StationLedger::saveState() {
    const QString path = statePath();
    if (path.isEmpty())
        return;
    QJsonObject perSlot;
    for (auto it = m_slots.cbegin(); it != m_slots.cend(); ++it) {
        perSlot.insert(it.key(), QJsonObject{{QStringLiteral("counts"), countsJson(it->counts)},
                                             {QStringLiteral("failedInRow"), it->failedInRow},
                                             {QStringLiteral("lastUnit"), it->lastUnit},
                                             {QStringLiteral("lastFailed"), it->lastFailed},
                                             {QStringLiteral("lastEnded"), timeText(it->lastEnded)},
                                             {QStringLiteral("lastModel"), it->lastModel}});
    }
    const QJsonObject object{{QStringLiteral("format"), StateFormat},
                             {QStringLiteral("station"), m_identity.stationName},
                             {QStringLiteral("since"), timeText(m_since)},
                             {QStringLiteral("reserved"), m_reserved},
                             {QStringLiteral("counted"), m_counted},
                             {QStringLiteral("counts"), countsJson(m_counts)},
                             {QStringLiteral("slots"), perSlot}};
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Replaced whole, after the data is synced: a crash leaves the old file or the new one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        warn(QStringLiteral("the station's counters could not be saved in %1: %2")
                 .arg(path, file.errorString()));
        return;
    }
    AppendFile::syncFolder(path);
}

void StationLedger::reconcile() {
    if (!m_hasRecord)
        return;
    // The lines this station wrote after the last it counted are at the record's end.
    QList<StationRecord::Line> later;
    for (qint64 tail = FirstTailBytes;; tail *= 4) {
        bool whole = false;
        const auto lines = StationRecord::read(m_record.path(), tail, &whole);
        later.clear();
        bool reachedCounted = false;
        for (const auto& line : lines) {
            if (line.value(QStringLiteral("station")) != m_identity.stationName)
                continue;
            bool ok = false;
            const qint64 seq = line.value(QStringLiteral("seq")).toLongLong(&ok);
            if (!ok)
                continue;
            if (seq <= m_counted)
                reachedCounted = true;
            else
                later.append(line);
        }
        // A record that is no file (a pipe, a device) has nothing to read back.
        if (reachedCounted || whole || tail >= QFileInfo(m_record.path()).size())
            break;
    }
    for (const auto& line : later) {
        const qint64 seq = line.value(QStringLiteral("seq")).toLongLong();
        count(line);
        m_counted = std::max(m_counted, seq);
    }
    // A seq reserved whose line never reached the disk is passed over, never given again.
    m_reserved = std::max(m_reserved, m_counted);
    m_counted = m_reserved;
}

void StationLedger::rebuild() {
    m_counts = {};
    m_slots.clear();
    m_since = {};
    if (m_hasRecord) {
        const auto lines = StationRecord::read(m_record.path());
        for (const auto& line : lines) {
            // Lines from before records named their station are this station's too.
            const QString station = line.value(QStringLiteral("station"));
            if (!station.isEmpty() && station != m_identity.stationName)
                continue;
            if (!m_since.isValid())
                m_since = QDateTime::fromString(line.value(QStringLiteral("time")), Qt::ISODateWithMs);
            count(line);
            bool ok = false;
            const qint64 seq = line.value(QStringLiteral("seq")).toLongLong(&ok);
            if (ok)
                m_reserved = std::max(m_reserved, seq);
        }
    }
    m_counted = m_reserved;
    if (!m_since.isValid())
        m_since = QDateTime::currentDateTime();
}

void StationLedger::count(const StationRecord::Line& line) {
    const QString result = line.value(QStringLiteral("result"));
    const QDateTime time = QDateTime::fromString(line.value(QStringLiteral("time")), Qt::ISODateWithMs);
    if (result == Reset) {
        m_counts = {};
        m_slots.clear();
        m_since = time.isValid() ? time : QDateTime::currentDateTime();
        return;
    }
    if (result != Updated && result != Current && result != Failed)
        return;
    // Lines from before records named their slot go by their port.
    QString key = line.value(QStringLiteral("slot"));
    if (key.isEmpty())
        key = line.value(QStringLiteral("port"));
    SlotState& slot = m_slots[key];
    const QString attempt = line.value(QStringLiteral("attempt"));
    const QString unit = line.value(QStringLiteral("unit"));
    const bool newUnit = unit.isEmpty() || unit == attempt;
    const bool passed = result != Failed;
    for (Counts* counts : {&m_counts, &slot.counts}) {
        if (result == Updated)
            ++counts->updated;
        else if (result == Current)
            ++counts->current;
        else
            ++counts->failed;
        if (newUnit) {
            ++counts->units;
            if (passed && line.value(QStringLiteral("entry")) != QLatin1String("bootloader"))
                ++counts->firstPass;
        }
    }
    slot.failedInRow = passed ? 0 : slot.failedInRow + 1;
    slot.lastUnit = unit.isEmpty() ? attempt : unit;
    slot.lastFailed = !passed;
    const double seconds = line.value(QStringLiteral("seconds")).toDouble();
    slot.lastEnded = time.isValid() ? time.addMSecs(static_cast<qint64>(std::llround(seconds * 1000))) : time;
    slot.lastModel = line.value(QStringLiteral("model"));
}

void StationLedger::countLine(const QList<QPair<QString, QVariant>>& values) {
    StationRecord::Line line;
    for (const auto& [key, value] : values)
        line.insert(key, value.toString());
    count(line);
}

qint64 StationLedger::reserve() {
    // On disk before the line that takes it: after a crash the next seq starts above it.
    ++m_reserved;
    saveState();
    return m_reserved;
}

StationLedger::Counts StationLedger::slotCounts(const QString& slotKey) const {
    const auto it = m_slots.constFind(slotKey);
    return it == m_slots.cend() ? Counts{} : it->counts;
}

bool StationLedger::slotFlagged(const QString& slotKey) const {
    const auto it = m_slots.constFind(slotKey);
    return it != m_slots.cend() && it->failedInRow >= FlagAfterFailures;
}

StationLedger::Facts StationLedger::factsOf(const StationSlot& slot) {
    Facts facts;
    facts.attempt = slot.attempt();
    facts.port = slot.port();
    facts.slotKey = stationSlotKey(slot.port());
    if (const auto* job = slot.job()) {
        facts.status = joboutcome::status(*job);
        facts.reason = joboutcome::reason(*job);
        facts.log = QDir::toNativeSeparators(job->logPath());
    }
    return facts;
}

StationLedger::AttemptEntry StationLedger::record(const StationSlot& slot, const QString& label) {
    Facts facts = factsOf(slot);
    facts.label = label;
    return record(facts);
}

QList<QPair<QString, QVariant>> StationLedger::lineOf(const Facts& facts, const AttemptEntry& entry,
                                                      const QString& unit) const {
    const auto& attempt = facts.attempt;
    const auto& port = facts.port;
    return {
        {QStringLiteral("time"), timeText(attempt.started)},
        {QStringLiteral("seconds"), std::round(attempt.seconds * 10) / 10},
        {QStringLiteral("port"), port.name},
        {QStringLiteral("serial"), port.serialNumber},
        {QStringLiteral("vid"), hex4(port.vendorId)},
        {QStringLiteral("pid"), hex4(port.productId)},
        {QStringLiteral("location"), port.usbLocation},
        {QStringLiteral("model"), attempt.model},
        {QStringLiteral("before"), attempt.before},
        {QStringLiteral("after"), attempt.after},
        {QStringLiteral("result"), entry.result},
        {QStringLiteral("code"), entry.code},
        {QStringLiteral("reason"), entry.reason},
        {QStringLiteral("state"), entry.state},
        // How the device was entered: restarted from its firmware, or found waiting in its bootloader.
        {QStringLiteral("entry"),
         attempt.fromBootloader ? QStringLiteral("bootloader") : QStringLiteral("restart")},
        {QStringLiteral("file"), m_identity.file},
        {QStringLiteral("sha256"), m_identity.fileSha256},
        {QStringLiteral("version"), m_identity.toolVersion},
        {QStringLiteral("log"), entry.log},
        {QStringLiteral("attempt"), entry.attemptId},
        {QStringLiteral("unit"), unit},
        {QStringLiteral("station"), m_identity.stationName},
        {QStringLiteral("seq"), entry.seq},
        {QStringLiteral("slot"), facts.slotKey.isEmpty() ? port.name : facts.slotKey},
        {QStringLiteral("label"), facts.label},
        {QStringLiteral("profile"), m_identity.profileSha256},
    };
}

StationLedger::AttemptEntry StationLedger::record(const Facts& facts) {
    const auto& attempt = facts.attempt;
    AttemptEntry entry;
    entry.attemptId = attempt.id.isEmpty() ? newId() : attempt.id;
    switch (attempt.verdict) {
    case StationAttempt::Verdict::Updated:
        entry.result = Updated;
        break;
    case StationAttempt::Verdict::Current:
        entry.result = Current;
        break;
    case StationAttempt::Verdict::Failed:
        entry.result = Failed;
        break;
    }
    ExitStatus status = facts.status;
    entry.reason = facts.reason;
    // The new firmware runs, but announces another version than the station expects.
    if (!attempt.mismatch.isEmpty()) {
        status = ExitStatus::WrongVersion;
        entry.reason = attempt.mismatch;
    }
    entry.code = code(status);
    // The record's states: the flash untouched, left in the bootloader, or written.
    entry.state =
        joboutcome::stateKey(attempt.state == DeviceState::Updated ? DeviceState::Written : attempt.state);
    if (attempt.verdict == StationAttempt::Verdict::Failed && deviceNeedsRecovery(attempt.state))
        entry.recovery = joboutcome::recoveryCommand(m_identity.file, facts.port.name);
    entry.log = facts.log;

    const QString key = facts.slotKey.isEmpty() ? facts.port.name : facts.slotKey;
    QString unit = entry.attemptId;
    if (const auto it = m_slots.constFind(key);
        it != m_slots.cend() && it->lastFailed && !it->lastUnit.isEmpty()) {
        const bool sameModel =
            attempt.model.isEmpty() || it->lastModel.isEmpty() || attempt.model == it->lastModel;
        const bool soon = attempt.started.isValid() && it->lastEnded.isValid() &&
                          std::abs(it->lastEnded.secsTo(attempt.started)) <= RetryWindowMinutes * 60;
        if (attempt.fromBootloader || (soon && sameModel))
            unit = it->lastUnit;
    }

    entry.seq = reserve();
    entry.values = lineOf(facts, entry, unit);
    entry.recorded = !m_hasRecord || m_record.append(entry.values);
    if (!entry.recorded)
        entry.notRecorded = m_record.errorString();
    countLine(entry.values);
    m_counted = entry.seq;
    saveState();
    if (entry.recorded)
        Q_EMIT recorded(entry.values);
    return entry;
}

bool StationLedger::resetCounters(const QString& reason, QString* error) {
    if (reason.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("a reset of the counters needs a reason");
        return false;
    }
    const qint64 seq = reserve();
    const QList<QPair<QString, QVariant>> values{
        {QStringLiteral("time"), timeText(QDateTime::currentDateTime())},
        {QStringLiteral("result"), Reset},
        {QStringLiteral("reason"), reason.trimmed()},
        {QStringLiteral("file"), m_identity.file},
        {QStringLiteral("sha256"), m_identity.fileSha256},
        {QStringLiteral("version"), m_identity.toolVersion},
        {QStringLiteral("attempt"), newId()},
        {QStringLiteral("station"), m_identity.stationName},
        {QStringLiteral("seq"), seq},
        {QStringLiteral("profile"), m_identity.profileSha256},
    };
    if (m_hasRecord && !m_record.append(values)) {
        if (error)
            *error = m_record.errorString();
        m_counted = seq;
        saveState();
        return false;
    }
    countLine(values);
    m_counted = seq;
    saveState();
    Q_EMIT recorded(values);
    return true;
}
