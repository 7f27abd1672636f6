#pragma once

#include <QString>

// Where a station's forwarding to the line's database stands, as the station shows it.
struct ForwardStatus {
    enum class State {
        Starting, // not yet connected
        Sending,  // connected; records waiting go out in order
        UpToDate, // connected, nothing waiting
        Retrying, // the database is down, slow or refusing: records wait, tried again later
    };
    State state = State::Starting;
    int waiting = 0;
    // Why it is retrying, in libpq's or the server's words (never a password).
    QString reason;
    // Records the server refused for what they hold, set aside in the outbox folder
    // (outbox.refused.jsonl) since the forwarder started, and the last refusal's words.
    int refused = 0;
    QString refusal;

    // "database: 12 waiting, retrying", "database: up to date".
    QString text() const {
        if (state == State::Retrying)
            return QStringLiteral("database: %1 waiting, retrying").arg(waiting);
        if (waiting == 0 && state == State::UpToDate)
            return QStringLiteral("database: up to date");
        if (state == State::Starting)
            return QStringLiteral("database: %1 waiting, connecting").arg(waiting);
        return QStringLiteral("database: %1 waiting").arg(waiting);
    }
};
