#pragma once

#include <QObject>
#include <QTimer>

// A repeating timer with the system's period in milliseconds and an enabled
// state, as the window's timers are used: handlers disable them for one-shot
// use, and the watchdog is disabled and enabled again to restart its period.
// The time scale lets tests run the periods faster; period() always reports
// the system's value.
class PeriodTimer final : public QObject {
    Q_OBJECT
public:
    PeriodTimer(int periodMs, double timeScale, QObject* parent = nullptr);

    int period() const { return m_period; }
    void setPeriod(int periodMs);
    bool isEnabled() const { return m_held ? m_heldEnabled : m_timer.isActive(); }
    void setEnabled(bool enabled);

    // A held timer keeps its enabled state but never ticks by the clock: a test
    // ticks it with tickNow() when the event it waits for has happened, so that
    // nothing depends on how fast a busy machine gets there.
    void setHeld(bool held);
    void tickNow();

Q_SIGNALS:
    void Action();

private:
    int scaled(int periodMs) const;

    QTimer m_timer;
    int m_period;
    double m_scale;
    bool m_held = false;
    bool m_heldEnabled = false;
};
