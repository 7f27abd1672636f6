#pragma once

#include "engine/line/recordforwarder.h"
#include "gui/station/stationwindow.h"

#include <QObject>

// The station window's records forwarded to the line's shared database: each line
// the ledger writes goes into an outbox beside the counters and on from there, on a
// thread and connection of the forwarder's own; the window shows how many wait.
class LineForwarding final : public QObject, public StationWindow::Forwarding {
    Q_OBJECT
public:
    using QObject::QObject;

    void attach(StationWindow& window) override { m_window = &window; }
    bool start(const StationProfile& profile, const QString& stateFolder, StationLedger& ledger,
               QString* error) override;
    void stop() override;

private:
    StationWindow* m_window = nullptr;
    std::unique_ptr<RecordForwarder> m_forwarder;
};
