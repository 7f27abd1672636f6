#include "devsim/simulateddevice.h"

#include "devsim/pseudoterminal.h"
#include "engine/firmware/producttable.h"
#include "engine/protocol/wireformat.h"

#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#ifdef __linux__
#include <cerrno>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>
#endif

namespace {

constexpr int HeaderBytes = 5;
constexpr qint64 BitsPerByte = 10;
constexpr qint64 BitRate = 38400;
constexpr qint64 LineByteNs = BitsPerByte * 1'000'000'000 / BitRate;
// An FTDI-type adapter's USB packet: 64 bytes, two of them modem status.
constexpr qsizetype AdapterPacketBytes = 62;
// The one place the simulator fills flash with something other than erased cells:
// a recognisable, non-blank stand-in for real code.
void fillCode(QByteArray& flash, std::int64_t from, std::int64_t to, unsigned seed) {
    for (std::int64_t a = from; a < to; ++a)
        flash[static_cast<qsizetype>(a)] = static_cast<char>((a * 37 + seed) % 251);
}

// PIC18 GOTO to a byte address, in program-memory byte order.
QByteArray gotoInstruction(std::int64_t byteAddress) {
    const std::int64_t word = byteAddress / 2;
    QByteArray bytes(4, '\0');
    bytes[0] = static_cast<char>(word & 0xFF);
    bytes[1] = static_cast<char>(0xEF);
    bytes[2] = static_cast<char>((word >> 8) & 0xFF);
    bytes[3] = static_cast<char>(0xF0 | ((word >> 16) & 0x0F));
    return bytes;
}

QByteArray flashWithBootloader(SimProduct productId) {
    const Product& row = simproduct::tableRow(productId);
    QByteArray flash(simproduct::hardware(productId).flashSize, '\xFF');
    fillCode(flash, row.gotoTarget(), flash.size(), 11);
    // The reset vector jumps to the bootloader, which starts the application through
    // the entry at the end of the vector row.
    flash.replace(0, 4,
                  QByteArray(1, static_cast<char>(row.Goto0)) + '\xEF' + static_cast<char>(row.Goto2) +
                      static_cast<char>(row.Goto3));
    return flash;
}

// Where a line fault hits a command: a byte after the header, so that the bootloader
// still expects the length the host sent and only the content is wrong or short.
qsizetype lineFaultIndex(const QByteArray& frame) {
    return std::min(std::max<qsizetype>(HeaderBytes, frame.size() / 2), frame.size() - 1);
}

} // namespace

// A one-shot timer for an absolute deadline on the monotonic clock, to the nanosecond.
// QTimer counts whole milliseconds: rounding each paced message's due time up to the
// next one would hold a 70-byte command and its one-byte reply back by about a
// millisecond between them, several per cent of their wire time. On Linux a timerfd
// watched by the event loop wakes it at the deadline itself; elsewhere a precise
// QTimer, rounded up, still never delivers a message early.
class SimulatedDevice::DeadlineTimer final {
public:
    DeadlineTimer(QObject* owner, std::function<void()> onTimeout)
        : m_onTimeout(std::move(onTimeout)) {
#ifdef __linux__
        m_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (m_fd >= 0) {
            m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, owner);
            QObject::connect(m_notifier, &QSocketNotifier::activated, owner, [this] { expired(); });
            return;
        }
#endif
        m_fallback = new QTimer(owner);
        m_fallback->setSingleShot(true);
        m_fallback->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_fallback, &QTimer::timeout, owner, [this] { expired(); });
    }
    ~DeadlineTimer() {
        // The notifier must go before the descriptor it watches.
        delete m_notifier;
        delete m_fallback;
#ifdef __linux__
        if (m_fd >= 0)
            ::close(m_fd);
#endif
    }
    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

    bool isActive() const {
        return m_active;
    }

    void start(qint64 deadlineNs) {
        m_active = true;
#ifdef __linux__
        if (m_fd >= 0) {
            itimerspec when{};
            // A zero expiry would disarm the timer; a deadline already passed fires at once.
            const qint64 at = std::max<qint64>(deadlineNs, 1);
            when.it_value.tv_sec = static_cast<time_t>(at / 1'000'000'000);
            when.it_value.tv_nsec = static_cast<long>(at % 1'000'000'000);
            ::timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &when, nullptr);
            return;
        }
#endif
        const qint64 waitNs = std::max<qint64>(0, deadlineNs - nowNs());
        m_fallback->start(static_cast<int>((waitNs + 999'999) / 1'000'000));
    }

    void stop() {
        m_active = false;
#ifdef __linux__
        if (m_fd >= 0) {
            const itimerspec never{};
            ::timerfd_settime(m_fd, 0, &never, nullptr);
            drain();
            return;
        }
#endif
        m_fallback->stop();
    }

private:
    void expired() {
#ifdef __linux__
        // Re-arming resets the count, so a notification whose expiry was overtaken by a
        // stop() or a new deadline finds nothing to read and must not fire.
        if (m_fd >= 0 && !drain())
            return;
#endif
        if (!m_active)
            return;
        m_active = false;
        m_onTimeout();
    }

#ifdef __linux__
    // Whether the timer had expired since it was last armed or read.
    bool drain() const {
        std::uint64_t expirations = 0;
        for (;;) {
            if (::read(m_fd, &expirations, sizeof expirations) == sizeof expirations)
                return expirations > 0;
            if (errno != EINTR)
                return false;
        }
    }
#endif

    std::function<void()> m_onTimeout;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_fallback = nullptr;
    bool m_active = false;
};

SimulatedDevice::SimulatedDevice(SimOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_row(&simproduct::tableRow(m_options.product))
    , m_flashSize(simproduct::hardware(m_options.product).flashSize)
    , m_bootloaderStart(m_row->gotoTarget())
    , m_flash(initialFlash(m_options.product))
    , m_installedVersion(m_options.appVersion)
    , m_newVersionDigits(simproduct::versionDigits(m_options.newVersion).value_or(QByteArray()))
    , m_terminal(new PseudoTerminal(this))
    , m_inputTimer(std::make_unique<DeadlineTimer>(this, [this] { deliverDueInput(); }))
    , m_outputTimer(std::make_unique<DeadlineTimer>(this, [this] { sendDueOutput(); }))
    , m_adapterTimer(std::make_unique<DeadlineTimer>(this, [this] { adapterStep(); }))
    , m_replyTimer(new QTimer(this))
    , m_restartTimer(new QTimer(this))
    , m_idleTimer(new QTimer(this)) {
    m_mode = vectorEntryPresent() ? Mode::Application : Mode::Bootloader;
    for (QTimer* timer : {m_replyTimer, m_restartTimer, m_idleTimer}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    connect(m_terminal, &PseudoTerminal::received, this, &SimulatedDevice::onTerminalData);
    connect(m_terminal, &PseudoTerminal::closed, this, &SimulatedDevice::onTerminalClosed);
    connect(m_replyTimer, &QTimer::timeout, this, &SimulatedDevice::finishCommand);
    connect(m_idleTimer, &QTimer::timeout, this, &SimulatedDevice::discardCommand);
    connect(m_restartTimer, &QTimer::timeout, this, [this] {
        m_restarting = false;
        if (m_restartKind == Restart::IntoBootloader)
            setMode(Mode::Bootloader);
        else
            boot(true);
    });
}

SimulatedDevice::~SimulatedDevice() = default;

const Product& SimulatedDevice::product() const {
    return *m_row;
}

bool SimulatedDevice::open(QString* error) {
    const auto fail = [error](const QString& reason) {
        if (error != nullptr)
            *error = reason;
        return false;
    };
    if (m_options.appVersion.size() != 3)
        return fail(QStringLiteral("the application version must be three characters, such as 104"));
    if (m_newVersionDigits.isEmpty())
        return fail(QStringLiteral("the new version must have three one-character parts, such as 1.2.4"));
    if (m_options.bootMajor < 0 || m_options.bootMajor > 127 || m_options.bootMinor < 0 ||
        m_options.bootMinor > 255)
        return fail(QStringLiteral("the bootloader version must be 0.0 to 127.255"));

    if (m_terminal->isOpen())
        disconnectTerminal();
    if (!m_terminal->open(error))
        return false;
    boot(false);
    return true;
}

bool SimulatedDevice::isOpen() const {
    return m_terminal->isOpen();
}

QString SimulatedDevice::portName() const {
    return m_terminal->isOpen() ? m_terminal->slavePath() : QString();
}

void SimulatedDevice::disconnectTerminal() {
    m_terminal->close();
}

void SimulatedDevice::onTerminalClosed() {
    m_inputTimer->stop();
    m_outputTimer->stop();
    m_adapterTimer->stop();
    m_adapterLine.clear();
    m_adapterBuffer.clear();
    for (QTimer* timer : {m_replyTimer, m_restartTimer, m_idleTimer})
        timer->stop();
    m_inputQueue.clear();
    m_outputQueue.clear();
    m_held.clear();
    m_command.clear();
    m_commandResumed = false;
    m_busy = false;
    m_restarting = false;
    emit disconnected();
}

void SimulatedDevice::reset() {
    m_restartTimer->stop();
    m_restarting = false;
    boot(true);
}

void SimulatedDevice::sendBytes(const QByteArray& bytes) {
    transmit(bytes);
}

bool SimulatedDevice::setFlash(const QByteArray& image, QString* error) {
    if (image.size() > m_flashSize) {
        if (error != nullptr)
            *error =
                QStringLiteral("the image holds %1 bytes, the flash %2").arg(image.size()).arg(m_flashSize);
        return false;
    }
    m_flash = image + QByteArray(m_flashSize - image.size(), '\xFF');
    return true;
}

bool SimulatedDevice::loadFlash(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error != nullptr)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // Read one byte more than fits, so that an oversized file is noticed.
    return setFlash(file.read(m_flashSize + 1), error);
}

bool SimulatedDevice::dumpFlash(const QString& path, QString* error) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(m_flash) != m_flash.size() || !file.commit()) {
        if (error != nullptr)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QByteArray SimulatedDevice::initialFlash(SimProduct productId) {
    const Product& row = simproduct::tableRow(productId);
    QByteArray flash = flashWithBootloader(productId);
    // A small application right after the reset vector, and its entry (a GOTO to it)
    // in the last four bytes of the vector row.
    constexpr std::int64_t AppStart = 4;
    constexpr std::int64_t AppBytes = 60;
    fillCode(flash, AppStart, AppStart + AppBytes, 5);
    flash.replace(static_cast<qsizetype>(row.AppVectorAddr + row.RowSizeB - 4), 4, gotoInstruction(AppStart));
    return flash;
}

QByteArray SimulatedDevice::bootloaderOnlyFlash(SimProduct productId) {
    return flashWithBootloader(productId);
}

int SimulatedDevice::flashSize(SimProduct productId) {
    return simproduct::hardware(productId).flashSize;
}

std::int64_t SimulatedDevice::bootloaderStart(SimProduct productId) {
    return simproduct::tableRow(productId).gotoTarget();
}

int SimulatedDevice::flashSize() const {
    return m_flashSize;
}

std::int64_t SimulatedDevice::bootloaderStart() const {
    return m_bootloaderStart;
}

qint64 SimulatedDevice::wireTimeNs(qsizetype bytes) const {
    return m_options.pace ? static_cast<qint64>(bytes) * BitsPerByte * 1'000'000'000 / BitRate : 0;
}

qint64 SimulatedDevice::nowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void SimulatedDevice::scheduleTimer(DeadlineTimer& timer, const QList<Timed>& queue) {
    if (queue.isEmpty())
        timer.stop();
    else
        timer.start(queue.first().dueNs);
}

void SimulatedDevice::onTerminalData(const QByteArray& bytes) {
    m_received += bytes;
    if (!m_options.pace) {
        consume(bytes);
        return;
    }
    // The host's bytes leave its adapter one after the other; the device has them all
    // once the last one has crossed the line.
    const qint64 due = std::max(nowNs(), m_inputFreeNs) + wireTimeNs(bytes.size());
    m_inputFreeNs = due;
    m_inputQueue.append({due, bytes});
    if (!m_inputTimer->isActive())
        scheduleTimer(*m_inputTimer, m_inputQueue);
}

void SimulatedDevice::deliverDueInput() {
    while (!m_inputQueue.isEmpty() && m_inputQueue.first().dueNs <= nowNs()) {
        const Timed message = m_inputQueue.takeFirst();
        // The device had these bytes at their due time, however late the event loop woke
        // up to hand them over; an immediate answer leaves from that moment on the line.
        m_lineNowNs = message.dueNs;
        consume(message.bytes);
        m_lineNowNs = -1;
    }
    scheduleTimer(*m_inputTimer, m_inputQueue);
}

void SimulatedDevice::consume(const QByteArray& bytes) {
    consumeBytes(bytes);
    // The idle gap runs from the last byte of a command in progress. The bytes of one
    // chunk all arrive at once, so the timer starts once for the chunk rather than once
    // a byte, which would cost more than everything else the device does with them.
    if (m_idleRestart) {
        m_idleRestart = false;
        if (!m_command.isEmpty() && !m_restarting && m_terminal->isOpen())
            m_idleTimer->start(m_options.idleGapMs);
    }
}

void SimulatedDevice::consumeBytes(const QByteArray& bytes) {
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (m_restarting || !m_terminal->isOpen())
            return;
        if (m_busy) {
            // Bytes that arrive while the flash is busy are taken up once the reply is out.
            m_held += bytes.mid(i);
            return;
        }
        if (m_mode == Mode::Application)
            handleApplicationByte(bytes.at(i));
        else
            handleBootloaderByte(bytes.at(i));
    }
}

void SimulatedDevice::handleApplicationByte(char byte) {
    if (byte == wire::IdentifyQuery) {
        const char digit = simproduct::hardware(m_options.product).identifyDigit;
        transmit(QByteArray(1, wire::IdentifyMarker) + digit + m_installedVersion);
    } else if (byte == wire::BootloaderEntry) {
        startRestart(Restart::IntoBootloader);
    }
}

void SimulatedDevice::handleBootloaderByte(char byte) {
    const bool silent = std::any_of(m_options.faults.cbegin(), m_options.faults.cend(),
                                    [](const SimFault& f) { return f.kind == SimFault::Kind::Silent; });
    if (silent)
        return;
    if (m_command.isEmpty() && byte == wire::BootloaderPoll) {
        answerPoll();
        return;
    }
    m_command.append(byte);
    if (m_command.size() >= HeaderBytes &&
        m_command.size() == HeaderBytes + static_cast<unsigned char>(m_command.at(4))) {
        m_idleTimer->stop();
        const QByteArray frame = m_command;
        const bool resumed = m_commandResumed;
        m_command.clear();
        m_commandResumed = false;
        handleCommand(frame, resumed);
        return;
    }
    m_idleRestart = true;
}

void SimulatedDevice::discardCommand() {
    const QByteArray bytes = m_command;
    m_command.clear();
    m_commandResumed = false;
    emit commandDiscarded(bytes);
}

void SimulatedDevice::answerPoll() {
    QByteArray reply(1, m_row->deviceChar);
    reply += static_cast<char>(m_options.bootMajor + 128);
    reply += static_cast<char>(m_options.bootMinor);
    reply += wire::Ack;
    const bool first = m_pollsAnswered == 0;
    ++m_pollsAnswered;

    const SimFault* split = nullptr;
    const SimFault* twice = nullptr;
    for (const auto& fault : m_options.faults) {
        if (fault.kind == SimFault::Kind::Split)
            split = &fault;
        if (fault.kind == SimFault::Kind::DoubleVersion && first)
            twice = &fault;
    }
    const auto send = [&](int gapMs) {
        if (split == nullptr) {
            transmit(reply, gapMs);
            return;
        }
        for (qsizetype i = 0; i < reply.size(); ++i)
            transmit(reply.mid(i, 1), i == 0 ? gapMs : split->delayMs);
    };
    send(0);
    if (twice != nullptr)
        send(std::max(1, twice->delayMs));
    emit pollAnswered(m_pollsAnswered);
}

void SimulatedDevice::handleCommand(const QByteArray& hostFrame, bool resumed) {
    const int number =
        resumed ? static_cast<int>(m_commands.size()) : static_cast<int>(m_commands.size()) + 1;
    if (!resumed)
        m_commands.append(hostFrame);

    QByteArray frame = hostFrame;
    PendingReply pending;
    pending.number = number;
    std::optional<char> forced;
    int extraDelayMs = 0;
    for (const auto& fault : m_options.faults) {
        // A frame completed from the rest of a damaged one is not damaged a second time.
        if (!fault.appliesTo(number) ||
            (resumed && fault.kind != SimFault::Kind::Delay && fault.kind != SimFault::Kind::Garbage))
            continue;
        switch (fault.kind) {
        case SimFault::Kind::Disconnect:
            disconnectTerminal();
            return;
        case SimFault::Kind::Drop:
            // The bootloader still waits for the byte it never got.
            m_command = frame.remove(lineFaultIndex(frame), 1);
            m_commandResumed = true;
            m_idleTimer->start(m_options.idleGapMs);
            return;
        case SimFault::Kind::Corrupt:
            frame[lineFaultIndex(frame)] = static_cast<char>(frame.at(lineFaultIndex(frame)) ^ 0x01);
            break;
        case SimFault::Kind::Reply:
            forced = fault.reply.at(0);
            break;
        case SimFault::Kind::Delay:
            extraDelayMs += fault.delayMs;
            break;
        case SimFault::Kind::Garbage:
            pending.noise += fault.reply;
            if (fault.delayMs > 0)
                pending.noiseGapMs = fault.delayMs;
            break;
        case SimFault::Kind::Split:
        case SimFault::Kind::DoubleVersion:
        case SimFault::Kind::Silent:
        case SimFault::Kind::NoAnnounce:
            break;
        }
    }

    Outcome outcome;
    if (forced)
        outcome.reply = *forced;
    else
        outcome = execute(frame);
    pending.reply = QByteArray(1, outcome.reply);
    pending.resets = outcome.resets;
    m_pending = pending;
    m_busy = true;
    const int busyMs = outcome.busyMs + extraDelayMs;
    if (busyMs > 0)
        m_replyTimer->start(busyMs);
    else
        finishCommand();
}

SimulatedDevice::Outcome SimulatedDevice::execute(const QByteArray& frame) {
    // Without a count there is not even a checksum byte to check.
    const auto count = static_cast<unsigned char>(frame.at(4));
    if (count == 0 ||
        (wire::GetChkSum(frame, frame.size() - 2) & 0xFF) != static_cast<unsigned char>(frame.back()))
        return {'N'};
    const auto code = static_cast<unsigned char>(frame.at(3));
    const std::int64_t address = (static_cast<unsigned char>(frame.at(0)) << 16) |
                                 (static_cast<unsigned char>(frame.at(1)) << 8) |
                                 static_cast<unsigned char>(frame.at(2));

    if (code == wire::EraseCode) {
        const std::int64_t page = m_row->pageBytes();
        const std::int64_t start = address - address % page;
        if (start + page > m_bootloaderStart)
            return {'P'};
        m_flash.replace(static_cast<qsizetype>(start), static_cast<qsizetype>(page),
                        QByteArray(static_cast<qsizetype>(page), '\xFF'));
        return {'K', m_options.eraseMs};
    }
    if (code != wire::WriteCode)
        return {'U'};

    const QByteArray data = frame.mid(HeaderBytes, count - 1);
    if (data.size() > wire::MaxRowBytes)
        return {'U'};
    if (address + data.size() > m_bootloaderStart)
        return {'P'};
    // Programming can only clear bits; setting one back needs an erase.
    bool verified = true;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const auto at = static_cast<qsizetype>(address) + i;
        const char cell = static_cast<char>(m_flash.at(at) & data.at(i));
        m_flash[at] = cell;
        verified = verified && cell == data.at(i);
    }
    if (!verified)
        return {'V', m_options.writeMs};
    const std::int64_t vectorEnd = m_row->AppVectorAddr + m_row->RowSizeB;
    const bool touchesVectorRow = address < vectorEnd && address + data.size() > m_row->AppVectorAddr;
    return {'K', m_options.writeMs, touchesVectorRow && vectorEntryPresent()};
}

void SimulatedDevice::finishCommand() {
    m_busy = false;
    const PendingReply pending = m_pending;
    m_pending = {};
    if (!pending.noise.isEmpty()) {
        transmit(pending.noise);
        transmit(pending.reply, pending.noiseGapMs);
    } else {
        transmit(pending.reply);
    }
    emit commandHandled(pending.number, pending.reply);
    if (pending.resets) {
        // The entry just written belongs to the firmware this update installed.
        m_installedVersion = m_newVersionDigits;
        startRestart(Restart::Reset);
        return;
    }
    if (!m_held.isEmpty()) {
        const QByteArray held = m_held;
        m_held.clear();
        consume(held);
    }
}

void SimulatedDevice::startRestart(Restart kind) {
    m_restarting = true;
    m_restartKind = kind;
    m_held.clear();
    m_command.clear();
    m_commandResumed = false;
    m_idleTimer->stop();
    m_restartTimer->start(m_options.restartDelayMs);
}

void SimulatedDevice::boot(bool announce) {
    m_busy = false;
    m_replyTimer->stop();
    m_idleTimer->stop();
    m_held.clear();
    m_command.clear();
    m_commandResumed = false;
    const Mode next = vectorEntryPresent() ? Mode::Application : Mode::Bootloader;
    setMode(next);
    const bool quiet = std::any_of(m_options.faults.cbegin(), m_options.faults.cend(),
                                   [](const SimFault& f) { return f.kind == SimFault::Kind::NoAnnounce; });
    if (next == Mode::Application && announce) {
        if (!quiet)
            transmit(startupText());
        emit started();
    }
}

void SimulatedDevice::setMode(Mode mode) {
    if (m_mode == mode)
        return;
    m_mode = mode;
    emit modeChanged(mode);
}

bool SimulatedDevice::vectorEntryPresent() const {
    const QByteArray entry =
        m_flash.mid(static_cast<qsizetype>(m_row->AppVectorAddr + m_row->RowSizeB - 4), 4);
    return entry != QByteArray(4, '\xFF');
}

QByteArray SimulatedDevice::startupText() const {
    if (!m_options.startupText.isEmpty())
        return m_options.startupText;
    // Upper case throughout, so that the version label holds the only "v", and no "K"
    // or device character that the host could take for a bootloader reply.
    const QByteArray label = QByteArray("v") + m_installedVersion.at(0) + '.' + m_installedVersion.at(1) +
                             '.' + m_installedVersion.at(2);
    return QByteArray("\r\n") + simproduct::hardware(m_options.product).name.toLatin1() +
           QByteArray("\r\nHALVORN CAMERA SYSTEMS\r\nSELF TEST PASSED\r\nFIRMWARE ") + label;
}

void SimulatedDevice::transmit(const QByteArray& bytes, int gapMs) {
    if (bytes.isEmpty() || !m_terminal->isOpen())
        return;
    const qint64 now = nowNs();
    qint64 start = m_lineNowNs >= 0 ? std::min(m_lineNowNs, now) : now;
    if (gapMs > 0)
        start = std::max(start, m_outputFreeNs + qint64{gapMs} * 1'000'000);
    start = std::max(start, m_outputFreeNs);
    if (m_options.adapterLatencyMs > 0) {
        // Each byte reaches the adapter once its ten bits have crossed the line.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            m_adapterLine.append({start + (i + 1) * LineByteNs, bytes.at(i)});
        m_outputFreeNs = start + bytes.size() * LineByteNs;
        adapterStep();
        return;
    }
    // The line carries one message at a time; without an adapter each is handed over whole.
    const qint64 due = start + wireTimeNs(bytes.size());
    m_outputFreeNs = due;
    if (due <= now && m_outputQueue.isEmpty()) {
        noteLateness(due, now);
        writeToHost(bytes);
        return;
    }
    m_outputQueue.append({due, bytes});
    if (!m_outputTimer->isActive())
        scheduleTimer(*m_outputTimer, m_outputQueue);
}

void SimulatedDevice::adapterStep() {
    const qint64 now = nowNs();
    const qint64 period = qint64{m_options.adapterLatencyMs} * 1'000'000;
    for (;;) {
        if (m_adapterBuffer.isEmpty()) {
            // Expiries with nothing to send only restart the timer: skip ahead over
            // them to the one at or after the next byte's arrival (or now).
            const qint64 until = m_adapterLine.isEmpty() ? now : std::min(now, m_adapterLine.first().atNs);
            if (m_adapterTickNs < until)
                m_adapterTickNs += (until - m_adapterTickNs + period - 1) / period * period;
        }
        const qsizetype missing = AdapterPacketBytes - m_adapterBuffer.size();
        const qint64 fullAt = missing <= m_adapterLine.size() ? m_adapterLine.at(missing - 1).atNs
                                                              : std::numeric_limits<qint64>::max();
        const qint64 next = std::min(fullAt, m_adapterTickNs);
        if (next > now) {
            if (m_adapterBuffer.isEmpty() && m_adapterLine.isEmpty())
                m_adapterTimer->stop();
            else
                m_adapterTimer->start(next);
            return;
        }
        qsizetype taken = 0;
        while (taken < m_adapterLine.size() && taken < missing && m_adapterLine.at(taken).atNs <= next)
            m_adapterBuffer += m_adapterLine.at(taken++).byte;
        m_adapterLine.remove(0, taken);
        // A full buffer goes at once; either way the timer starts again from this packet.
        m_adapterTickNs = next + period;
        if (!m_adapterBuffer.isEmpty()) {
            writeToHost(m_adapterBuffer);
            m_adapterBuffer.clear();
        }
    }
}

void SimulatedDevice::writeToHost(const QByteArray& bytes) {
    m_bytesSent += bytes.size();
    m_terminal->write(bytes);
    emit wroteToHost(bytes);
}

void SimulatedDevice::sendDueOutput() {
    while (!m_outputQueue.isEmpty() && m_outputQueue.first().dueNs <= nowNs()) {
        noteLateness(m_outputQueue.first().dueNs, nowNs());
        writeToHost(m_outputQueue.takeFirst().bytes);
    }
    scheduleTimer(*m_outputTimer, m_outputQueue);
}

void SimulatedDevice::noteLateness(qint64 dueNs, qint64 atNs) {
    if (!m_options.pace)
        return;
    const qint64 late = std::max<qint64>(0, atNs - dueNs);
    ++m_replyLateness.messages;
    m_replyLateness.totalNs += late;
    m_replyLateness.worstNs = std::max(m_replyLateness.worstNs, late);
}
