#include "gui/station/tilestate.h"

#include "gui/textink.h"

namespace tilestate {

QString word(TileState state) {
    switch (state) {
    case TileState::Waiting:
        return QStringLiteral("Waiting");
    case TileState::Checking:
        return QStringLiteral("Checking");
    case TileState::Updating:
        return QStringLiteral("Updating");
    case TileState::Pass:
        return QStringLiteral("PASS");
    case TileState::Current:
        return QStringLiteral("CURRENT");
    case TileState::Fail:
        return QStringLiteral("FAIL");
    case TileState::NotRecorded:
        return QStringLiteral("NOT RECORDED");
    case TileState::InUse:
        return QStringLiteral("IN USE BY ANOTHER PROGRAM");
    case TileState::Stopped:
        return QStringLiteral("Stopped");
    }
    return QString();
}

QColor hue(TileState state, bool dark) {
    switch (state) {
    case TileState::Waiting:
    case TileState::Stopped:
        return dark ? QColor(0xBD, 0xBD, 0xBD) : QColor(0x5E, 0x5E, 0x5E);
    case TileState::Checking:
    case TileState::Updating:
        return dark ? QColor(0x8A, 0xB4, 0xF8) : QColor(0x1A, 0x5F, 0xB4);
    case TileState::Pass:
        return dark ? QColor(0x5C, 0xD1, 0x7A) : QColor(0x1B, 0x7A, 0x2E);
    case TileState::Current:
        return dark ? QColor(0x4F, 0xD1, 0xC5) : QColor(0x0B, 0x6E, 0x69);
    case TileState::Fail:
        return dark ? QColor(0xFF, 0x8A, 0x80) : QColor(0xB3, 0x26, 0x1E);
    case TileState::NotRecorded:
        return dark ? QColor(0xFF, 0xC8, 0x57) : QColor(0x8A, 0x4B, 0x00);
    case TileState::InUse:
        return dark ? QColor(0xC9, 0xA7, 0xF5) : QColor(0x6B, 0x3F, 0xA0);
    }
    return dark ? QColor(Qt::white) : QColor(Qt::black);
}

QColor ink(TileState state, const QColor& tile, double contrast) {
    const bool dark = TextInk::isDark(tile);
    const QColor start = hue(state, dark);
    // A tile of an unusual shade: the colour moves towards black or white until it reads.
    const QColor end = dark ? QColor(Qt::white) : QColor(Qt::black);
    for (int step = 0; step <= 100; ++step) {
        const double t = step / 100.0;
        const QColor colour =
            QColor::fromRgbF(static_cast<float>(start.redF() + (end.redF() - start.redF()) * t),
                             static_cast<float>(start.greenF() + (end.greenF() - start.greenF()) * t),
                             static_cast<float>(start.blueF() + (end.blueF() - start.blueF()) * t));
        if (TextInk::contrast(colour, tile) >= contrast)
            return colour.toRgb();
    }
    return end;
}

bool isVerdict(TileState state) {
    return state == TileState::Pass || state == TileState::Current || state == TileState::Fail ||
           state == TileState::NotRecorded;
}

} // namespace tilestate
