#include "lineforwarding.h"

#include "engine/line/linetarget.h"
#include "engine/line/pgconnection.h"
#include "engine/station/stationledger.h"
#include "engine/station/stationprofile.h"

#include <QDir>

bool LineForwarding::start(const StationProfile& profile, const QString& stateFolder, StationLedger& ledger,
                           QString* error) {
    stop();
    if (!LineTarget::parse(profile.databaseUrl, error))
        return false;
    if (!PgConnection::available()) {
        // The bench still works, and records every attempt locally.
        m_window->showNotice(QStringLiteral("%1; the records stay in the station's own record.")
                                 .arg(PgConnection::unavailableReason()));
        return true;
    }
    auto forwarder = std::make_unique<RecordForwarder>();
    const QString outbox = QDir(stateFolder).filePath(QStringLiteral("outbox"));
    if (!forwarder->open(profile.databaseUrl, outbox, error))
        return false;
    if (forwarder->repairedLines() > 0)
        m_window->showNotice(QStringLiteral("%1 torn or damaged line(s) of the outbox %2 were left out; the "
                                            "station's record keeps them.")
                                 .arg(forwarder->repairedLines())
                                 .arg(QDir::toNativeSeparators(outbox)));
    // Lines the record has and the outbox lacks: written just before a crash, or
    // before this station forwarded at all.
    forwarder->adoptFromRecord(profile.recordPath, ledger.stationName());
    auto* sender = forwarder.get();
    connect(&ledger, &StationLedger::recorded, sender, &RecordForwarder::forward);
    connect(sender, &RecordForwarder::statusChanged, this,
            [this, sender] { m_window->showForwarding(sender->status().text()); });
    connect(sender, &RecordForwarder::problem, this, [this, sender](const QString& reason) {
        m_window->showNotice(QStringLiteral("The database %1 does not take records (%2); they wait in the "
                                            "outbox and are sent when it does.")
                                 .arg(sender->target(), reason));
    });
    connect(sender, &RecordForwarder::recovered, this, [this, sender] {
        m_window->showNotice(QStringLiteral("The database %1 takes records again.").arg(sender->target()));
    });
    connect(sender, &RecordForwarder::refused, this, [this, sender](const QString& reason, int count) {
        m_window->showNotice(
            QStringLiteral("The database refused %1 record(s) (%2); they are kept in %3, the "
                           "station's record has them.")
                .arg(count)
                .arg(reason, QDir::toNativeSeparators(sender->outboxFolder() +
                                                      QStringLiteral("/outbox.refused.jsonl"))));
    });
    connect(sender, &RecordForwarder::outboxFailed, this, [this](const QString& reason) {
        m_window->showNotice(
            QStringLiteral("%1; the station's record has the line, the database will lack it.").arg(reason));
    });
    m_forwarder = std::move(forwarder);
    m_window->showForwarding(m_forwarder->status().text());
    return true;
}

void LineForwarding::stop() {
    if (!m_forwarder)
        return;
    // A moment to send what waits; the rest stays in the outbox for the next start.
    m_forwarder->drain(2000);
    m_forwarder->close();
    m_forwarder.reset();
    m_window->showForwarding(QString());
}
