/*
 * Turns the engine's view of a station slot into a tile's state and words. live describes a slot
 * while a device is identified or written, verdict describes an ended attempt through its ledger
 * entry, and showsVerdict tells whether a verdict already given may stay on screen. The two
 * helpers in the anonymous namespace build the device line both use. Nothing is kept between
 * calls; each builds a fresh TileContent.
 */
#include "gui/station/slotwording.h"

#include "engine/session/devicejob.h"
#include "engine/session/devicestate.h"
#include "engine/station/stationslot.h"
#include "platform/portdiagnosis.h"

namespace {

// Both versions known gives "before → after", e.g. 1.2.3 and 1.2.4 give "1.2.3 → 1.2.4"; only the
// new one gives "now 1.2.4"; otherwise the old one, which may be empty.
QString versions(const StationAttempt& attempt) {
    if (!attempt.after.isEmpty() && !attempt.before.isEmpty())
        return attempt.before + QStringLiteral(" \u2192 ") + attempt.after;
    if (!attempt.after.isEmpty())
        return QStringLiteral("now ") + attempt.after;
    return attempt.before;
}

// Joins model and version with two spaces, dropping whichever is empty; both empty give an empty
// line.
QString deviceLine(const QString& model, const QString& version) {
    if (model.isEmpty())
        return version;
    return version.isEmpty() ? model : model + QStringLiteral("  ") + version;
}

} // namespace

namespace slotwording {

bool showsVerdict(const StationSlot* slot) {
    // A missing or departed slot counts as settled, so a verdict already shown stays.
    if (!slot || slot->gone())
        return true;
    switch (slot->state()) {
    case StationSlot::State::Waiting:
    case StationSlot::State::Done:
    case StationSlot::State::Stopped:
        return true;
    case StationSlot::State::Settling:
    case StationSlot::State::Probing:
    case StationSlot::State::Updating:
    case StationSlot::State::InUse:
        return false;
    }
    // Reached only for a state value outside the listed cases.
    return false;
}

TileContent live(const StationSlot* slot, bool stopping) {
    TileContent content;
    // A slot without a device reads as an empty socket, shown as Stopped instead of Waiting once
    // the station is stopping.
    if (!slot || slot->gone()) {
        content.state = stopping ? TileState::Stopped : TileState::Waiting;
        content.reason = QStringLiteral("Nothing plugged into this socket.");
        return content;
    }
    switch (slot->state()) {
    case StationSlot::State::Settling:
    case StationSlot::State::Probing:
        content.state = TileState::Checking;
        content.reason = QStringLiteral("Identifying the device.");
        break;
    case StationSlot::State::Waiting:
        content.state = TileState::Waiting;
        content.next = QStringLiteral("Plug a device in.");
        break;
    case StationSlot::State::Updating: {
        content.state = TileState::Updating;
        content.device = deviceLine(slot->model(), slot->attempt().before);
        const auto* job = slot->job();
        const bool recovering = slot->attempt().fromBootloader;
        // With no job yet, or while the device restarts, the bar sits at 0; the reason tells a
        // unit found already in its bootloader from one being sent there.
        if (!job || job->stage() == DeviceJob::Stage::Restarting) {
            content.percent = 0;
            content.reason = recovering ? QStringLiteral("Found waiting in its bootloader: writing it again.")
                                        : QStringLiteral("Restarting into its bootloader.");
        } else {
            const auto now = job->progress();
            // Percent of commands done, e.g. 21 of 50 gives 42; a total of 0 gives 0 instead of a
            // division by zero.
            content.percent =
                now.commandsTotal > 0 ? static_cast<int>(100 * now.commandsDone / now.commandsTotal) : 0;
            content.reason = job->stage() == DeviceJob::Stage::Written
                                 ? QStringLiteral("Written: waiting for the new firmware to start.")
                                 : QStringLiteral("Writing.");
        }
        content.next = QStringLiteral("Leave it plugged in.");
        break;
    }
    case StationSlot::State::Done:
        // The attempt's end, an instant before its verdict is recorded.
        content.state = TileState::Updating;
        content.percent = 100;
        content.device = deviceLine(slot->model(), slot->attempt().before);
        break;
    case StationSlot::State::Stopped:
        content.state = TileState::Stopped;
        content.reason = QStringLiteral("The station takes no more devices.");
        break;
    case StationSlot::State::InUse:
        content.state = TileState::InUse;
        // The reason is the port diagnosis of why the port could not be opened, from its system
        // location and the open error.
        content.reason = PortDiagnosis::explain(slot->port().systemLocation, slot->blocked().openError,
                                                slot->blocked().openErrorCode);
        content.next =
            QStringLiteral("Close the program that holds the port: the station tries it again by itself.");
        break;
    }
    return content;
}

TileContent verdict(const StationSlot& slot, const StationLedger::AttemptEntry& entry) {
    const auto& attempt = slot.attempt();
    TileContent content;
    content.log = entry.log;
    // The attempt's own model wins; the slot's current model fills in when the attempt recorded
    // none.
    content.device = deviceLine(attempt.model.isEmpty() ? slot.model() : attempt.model, versions(attempt));
    switch (attempt.verdict) {
    case StationAttempt::Verdict::Updated:
        content.state = TileState::Pass;
        // Seconds with one decimal, e.g. 12.34 gives "Updated in 12.3 s.".
        content.reason = QStringLiteral("Updated in %1 s.").arg(attempt.seconds, 0, 'f', 1);
        content.next = QStringLiteral("Remove the device.");
        break;
    case StationAttempt::Verdict::Current:
        content.state = TileState::Current;
        content.reason =
            entry.reason.isEmpty() ? QStringLiteral("Already current: not written.") : entry.reason;
        content.next = QStringLiteral("Remove the device.");
        break;
    case StationAttempt::Verdict::Failed:
        content.state = TileState::Fail;
        content.reason = entry.reason;
        // A full stop goes before the device's state is appended, e.g. "Timed out" becomes "Timed
        // out. The device: ...".
        if (!content.reason.isEmpty() && !content.reason.endsWith(QLatin1Char('.')))
            content.reason += QLatin1Char('.');
        content.reason +=
            QStringLiteral(" The device: ") + deviceStateWords(attempt.state) + QLatin1Char('.');
        // A unit left in its bootloader is brought back by the station itself when it is plugged in again.
        if (deviceNeedsRecovery(attempt.state)) {
            content.next =
                QStringLiteral("Plug it in again to retry: it is written again from its bootloader.");
            // The ledger's recovery hint, when it has one, is offered as a second way.
            if (!entry.recovery.isEmpty())
                content.next += QStringLiteral(" Or bring it back with: ") + entry.recovery;
        } else if (attempt.state == DeviceState::Written) {
            content.next = QStringLiteral("Plug it in again to retry.");
        } else {
            content.next = QStringLiteral("Remove the device; plug it in again to retry.");
        }
        break;
    }
    // An attempt the ledger could not record overrides state, reason and next step but keeps the
    // device line and log; an empty result shows as "?".
    if (!entry.recorded) {
        content.state = TileState::NotRecorded;
        content.reason =
            QStringLiteral("Not recorded: %1. It came to %2.")
                .arg(entry.notRecorded, entry.result.isEmpty() ? QStringLiteral("?") : entry.result);
        content.next =
            QStringLiteral("Remove the device. No device is taken until the record can be written.");
    }
    return content;
}

} // namespace slotwording
