#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

class PgConnection;

// The tables, indexes and views of the line's shared database, all in the schema
// "tarnwick". The tool makes and upgrades them itself: a table holds the version they
// are at, and an upgrade runs in one transaction, so that one that cannot be done
// changes nothing.
//
// A unit is told apart as the station's record tells it: each attempt carries the id
// of its unit's first attempt (a retry of a unit that failed on the same slot keeps
// it), so a unit failed then passed counts once. A line without one is a unit of its
// own. Yields count each unit once per day and station: its first attempt there
// decides first pass (not when the device came in waiting in its bootloader, left
// there by an update that failed somewhere), any attempt that passed decides final
// pass.
class LineSchema final {
public:
    // The version this build makes and understands.
    static constexpr int Version = 1;

    // Brings the tables to Version, or leaves them as they are and says why: a newer
    // version than this build knows, or a role that may not create them.
    static bool ensure(PgConnection& connection, QString* error);

    // One record line as an idempotent insert: an attempt is keyed by its id, a
    // counters' reset by its station and sequence number, so that a batch sent twice
    // counts once.
    struct Insert {
        QByteArray sql;
        QList<QByteArray> parameters;
    };
    static Insert insertFor(const QJsonObject& record);

    // The views a report prints, by the name it gives them.
    struct View {
        QString name;      // "attempts", "yield", "failures"
        QString title;     // a person's heading
        QByteArray select; // $1 the first day (NULL: all), $2 the station (NULL: all)
    };
    static const QList<View>& views();
};
