#include "timingserialcontrol.h"

#include <utility>

namespace {
// Erase and write commands carry a five-byte header; the identify query, the
// bootloader entry request and the poll are single bytes.
constexpr qsizetype CommandHeaderBytes = 5;
// 10 bits a byte at 38400 bit/s.
constexpr qint64 WireNsPerByte = 10 * 1'000'000'000LL / 38400;
} // namespace

TimingSerialControl::TimingSerialControl(std::unique_ptr<SerialControl> inner, QObject* parent)
    : SerialControl(parent)
    , m_inner(std::move(inner)) {
    m_clock.start();
    connect(m_inner.get(), &SerialControl::dataAvailable, this, &TimingSerialControl::onDataAvailable);
    connect(m_inner.get(), &SerialControl::errorOccurred, this, &SerialControl::errorOccurred);
}

void TimingSerialControl::setPort(const PortInfo& port) {
    m_inner->setPort(port);
}

bool TimingSerialControl::open() {
    return m_inner->open();
}

void TimingSerialControl::close() {
    m_inner->close();
}

bool TimingSerialControl::isOpen() const {
    return m_inner->isOpen();
}

qint64 TimingSerialControl::write(const QByteArray& bytes) {
    const qint64 written = m_inner->write(bytes);
    if (bytes.size() > CommandHeaderBytes) {
        const qint64 now = m_clock.nsecsElapsed();
        if (m_figures.firstCommandNs < 0)
            m_figures.firstCommandNs = now;
        else if (m_eventStartNs >= 0)
            m_figures.reactionNs.append(now - m_eventStartNs);
        m_figures.commandBytes += bytes.size();
        m_figures.commandSizes.append(bytes.size());
        m_lastWriteNs = now;
        m_lastWriteBytes = bytes.size();
    }
    return written;
}

QByteArray TimingSerialControl::readAll() {
    const QByteArray bytes = m_inner->readAll();
    if (m_figures.firstCommandNs >= 0 && bytes.size() == 1) {
        m_figures.lastReplyNs = m_clock.nsecsElapsed();
        m_figures.replyBytes += 1;
        if (m_lastWriteNs >= 0) {
            const qint64 wireNs = m_paced ? (m_lastWriteBytes + 1) * WireNsPerByte : 0;
            m_figures.linkLatencyNs.append(m_eventStartNs - m_lastWriteNs - wireNs);
            m_lastWriteNs = -1;
        }
    }
    return bytes;
}

int TimingSerialControl::lastErrorCode() const {
    return m_inner->lastErrorCode();
}

QString TimingSerialControl::lastErrorText() const {
    return m_inner->lastErrorText();
}

void TimingSerialControl::startMeasuring(bool paced) {
    m_figures = {};
    m_paced = paced;
    m_lastWriteNs = -1;
    m_eventStartNs = -1;
    m_clock.start();
}

void TimingSerialControl::onDataAvailable() {
    const qint64 start = m_clock.nsecsElapsed();
    m_eventStartNs = start;
    Q_EMIT dataAvailable();
    const qint64 spent = m_clock.nsecsElapsed() - start;
    ++m_figures.events;
    m_figures.handlerNs += spent;
    m_figures.handlerTimesNs.append(spent);
}
