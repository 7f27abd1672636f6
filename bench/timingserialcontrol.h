#pragma once

#include "platform/serialcontrol.h"

#include <QElapsedTimer>
#include <QList>

#include <memory>

// A serial control that passes everything to a real one and measures the
// window's side of the link: how long each data-available event keeps the
// window busy (the whole receive path runs inside the signal), and when the
// run's commands and replies crossed the port.
class TimingSerialControl final : public SerialControl {
    Q_OBJECT
public:
    explicit TimingSerialControl(std::unique_ptr<SerialControl> inner, QObject* parent = nullptr);

    void setPort(const PortInfo& port) override;
    bool open() override;
    void close() override;
    bool isOpen() const override;
    qint64 write(const QByteArray& bytes) override;
    QByteArray readAll() override;
    int lastErrorCode() const override;
    QString lastErrorText() const override;

    // Starts counting afresh; times below are nanoseconds since this call. On a
    // paced link the link's latency leaves out the wire time of each exchange.
    void startMeasuring(bool paced);

    struct Figures {
        qint64 events = 0;
        qint64 handlerNs = 0;
        // The first erase or write command handed to the port, and the last
        // one-byte reply taken from it: the span of the command exchange.
        qint64 firstCommandNs = -1;
        qint64 lastReplyNs = -1;
        qint64 commandBytes = 0;
        qint64 replyBytes = 0;
        // The size of every erase or write command, in the order sent.
        QList<qint64> commandSizes;
        // Every event's time, in arrival order.
        QList<qint64> handlerTimesNs;
        // For each command after the first: from the reply that asked for it
        // reaching the port to the command leaving the window (the host's
        // reaction), and from the command leaving to its reply reaching the port,
        // less the wire time of both (the link's latency beyond the wire).
        QList<qint64> reactionNs;
        QList<qint64> linkLatencyNs;
    };
    const Figures& figures() const { return m_figures; }

private:
    void onDataAvailable();

    std::unique_ptr<SerialControl> m_inner;
    bool m_paced = true;
    qint64 m_lastWriteNs = -1;
    qint64 m_lastWriteBytes = 0;
    qint64 m_eventStartNs = -1;
    QElapsedTimer m_clock;
    Figures m_figures;
};
