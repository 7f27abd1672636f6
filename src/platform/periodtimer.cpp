#include "platform/periodtimer.h"

#include <algorithm>
#include <cmath>

PeriodTimer::PeriodTimer(int periodMs, double timeScale, QObject* parent)
    : QObject(parent)
    , m_period(periodMs)
    , m_scale(timeScale) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(scaled(periodMs));
    connect(&m_timer, &QTimer::timeout, this, &PeriodTimer::Action);
}

int PeriodTimer::scaled(int periodMs) const {
    return std::max(1, static_cast<int>(std::lround(periodMs * m_scale)));
}

void PeriodTimer::setPeriod(int periodMs) {
    m_period = periodMs;
    // QTimer::setInterval restarts a running timer, which matches a period
    // change on a running platform timer closely enough for every caller here.
    m_timer.setInterval(scaled(periodMs));
}

void PeriodTimer::setEnabled(bool enabled) {
    if (m_held) {
        m_heldEnabled = enabled;
        return;
    }
    if (enabled && !m_timer.isActive())
        m_timer.start();
    else if (!enabled)
        m_timer.stop();
}

void PeriodTimer::setHeld(bool held) {
    if (held == m_held)
        return;
    const bool enabled = isEnabled();
    m_timer.stop();
    m_held = held;
    m_heldEnabled = false;
    setEnabled(enabled);
}

void PeriodTimer::tickNow() {
    if (isEnabled())
        Q_EMIT Action();
}
