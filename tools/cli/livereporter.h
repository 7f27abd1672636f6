#pragma once

#include "reporter.h"

#include <QObject>
#include <QTimer>

// Progress on a terminal: one line per device, redrawn in place at most ten times
// a second, so that eight devices' acknowledgements cost the terminal nothing.
class LiveReporter final : public QObject, public Reporter {
    Q_OBJECT
public:
    explicit LiveReporter(QObject* parent = nullptr);

    void begin(const QList<DeviceJob*>& jobs) override;
    void event(const DeviceJob& job, Event what) override;
    void end(int status, const QString& file, bool interrupted) override;
    void terminalGone() override;

    // The device's line: port, model, stage, a bar with its percentage, time left.
    static QString line(const DeviceJob& job, qsizetype portWidth, qsizetype modelWidth);

private:
    void draw();

    QTimer m_redraw;
    qsizetype m_linesDrawn = 0;
    bool m_dirty = false;
    bool m_gone = false;
};
