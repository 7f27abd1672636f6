// The update session's programming run: opening the port, polling for the
// bootloader, the write sequencer and its commands, and the watchdog.
#include "engine/session/updatesession.h"

#include "engine/firmware/hexbytereader.h"
#include "engine/firmware/producttable.h"
#include "engine/programming/flashcommands.h"
#include "engine/programming/writesequencer.h"
#include "engine/protocol/wireformat.h"
#include "platform/periodtimer.h"
#include "platform/portlist.h"
#include "platform/serialcontrol.h"
#include "platform/serialplatform.h"

UpdateSession::UpdateSession(SerialPlatform& platform, QObject* parent)
    : QObject(parent)
    , m_platform(platform) {
    Serial1 = m_platform.createSerialControl();
    Serial1->setParent(nullptr);
    tmrProgram = new PeriodTimer(Timings::ProgramLayoutPeriodMs, m_platform.timeScale(), this);
    tmrTimeout = new PeriodTimer(Timings::WatchdogLayoutPeriodMs, m_platform.timeScale(), this);
    connect(Serial1.get(), &SerialControl::dataAvailable, this, &UpdateSession::Serial1_DataAvailable);
    connect(Serial1.get(), &SerialControl::errorOccurred, this, &UpdateSession::Serial1_Error);
    connect(tmrProgram, &PeriodTimer::Action, this, &UpdateSession::tmrProgram_Action);
    connect(tmrTimeout, &PeriodTimer::Action, this, &UpdateSession::tmrTimeout_Action);
    tmrProgram->setEnabled(false);
    tmrTimeout->setEnabled(false);
}

UpdateSession::~UpdateSession() = default;

void UpdateSession::setImage(const QStringList& lines, const Product& product, std::int64_t commandsTotal) {
    m_image.setRows(lines);
    m_imageProduct = &product;
    setGeometry(*this, product);
    // Counting runs the sequencer over the whole image: for a large one, milliseconds
    // that a station would otherwise spend again for every device it takes.
    m_commandsTotal = commandsTotal >= 0 ? commandsTotal : commandCount(*this, lines);
}

void UpdateSession::setGeometry(UpdateState& state, const Product& product) {
    state.DeviceChar = QByteArray(1, product.deviceChar);
    state.RowSizeB = product.RowSizeB;
    state.PageSizeR = product.PageSizeR;
    state.Goto0 = product.Goto0;
    state.Goto2 = product.Goto2;
    state.Goto3 = product.Goto3;
    state.AppVectorAddr = product.AppVectorAddr;
}

void UpdateSession::clearImage() {
    // A run under way reads the rows it was started with.
    if (running())
        return;
    m_image.setRows({});
    m_imageProduct = nullptr;
    m_commandsTotal = 0;
}

void UpdateSession::setPhase(RunPhase phase) {
    if (Phase == phase)
        return;
    Phase = phase;
    if (phase == RunPhase::LastCommandSent)
        m_allSent = true;
    Q_EMIT phaseChanged(phase);
}

bool UpdateSession::running() const {
    return Phase == RunPhase::Polling || Phase == RunPhase::Running || Phase == RunPhase::LastCommandSent;
}

SessionProgress UpdateSession::progress() const {
    return {LinePTR, m_image.rowCount(), m_commandsAcked, m_commandsTotal};
}

bool UpdateSession::openPort(const PortInfo& port) {
    m_openError.clear();
    m_openErrorCode = 0;
    Serial1->close();
    m_port = port;
    Serial1->setPort(port);
    // The port is taken by its name as it was chosen: if it has left the list
    // since, whatever now stands in its place is another device.
    if (!m_platform.ports().find(port)) {
        m_openError = QStringLiteral("The port is no longer present.");
        m_openErrorCode = SerialControl::DeviceNotFoundError;
        return false;
    }
    if (!Serial1->open()) {
        m_openError = Serial1->lastErrorText();
        m_openErrorCode = Serial1->lastErrorCode();
        return false;
    }
    // Whatever the port delivered before the run belongs to no exchange of it;
    // left in the buffer, it would run into the bootloader's reply.
    Serial1->discardInput();
    InBuff.clear();
    // An adapter that holds received bytes back slows every exchange of the
    // run; the user is told which setting to change.
    const auto hint = Serial1->latencyHint();
    if (!hint.isEmpty())
        LogTxt(hint);
    return true;
}

void UpdateSession::beginRun(Entry entry, const QString& versionBefore) {
    VersionBefore = versionBefore;
    m_failure = {};
    m_errorReply = {};
    m_portLost = false;
    m_bootloaderAnswered = false;
    m_allSent = false;
    setPhase(RunPhase::Polling);
    m_restartSent = entry == Entry::RestartDevice;
    if (m_restartSent)
        SendData(wire::bootloaderEntry());
    tmrProgram->setPeriod(Timings::ProgramPollPeriodMs);
    tmrProgram->setEnabled(true);
    tmrTimeout->setPeriod(Timings::WatchdogFirstReplyMs);
    tmrTimeout->setEnabled(true);
}

bool UpdateSession::start(const PortInfo& port, Entry entry, const QString& versionBefore) {
    if (!openPort(port)) {
        SessionFailure failure;
        failure.kind = FailureKind::PortNotOpened;
        failure.detail = m_openError;
        failure.errorCode = m_openErrorCode;
        fail(failure);
        return false;
    }
    beginRun(entry, versionBefore);
    return true;
}

void UpdateSession::stop() {
    if (!running())
        return;
    SessionFailure failure;
    failure.kind = FailureKind::Stopped;
    failure.command = m_commandsSent;
    failure.address = m_lastAddress;
    fail(failure);
}

void UpdateSession::reset() {
    tmrProgram->setEnabled(false);
    tmrTimeout->setEnabled(false);
    Serial1->close();
    static_cast<UpdateState&>(*this) = UpdateState{};
    m_image.setRows({});
    m_imageProduct = nullptr;
    m_port = {};
    m_openError.clear();
    m_failure = {};
    m_errorReply = {};
    m_portLost = false;
    m_restartSent = false;
    m_bootloaderAnswered = false;
    m_allSent = false;
    m_commandsSent = 0;
    m_commandsAcked = 0;
    m_commandsTotal = 0;
    m_lastAddress = 0;
    m_announced = QString();
    NewVersion.clear();
    VersionBefore.clear();
    setPhase(RunPhase::Idle);
}

DeviceState UpdateSession::deviceState() const {
    if (Phase == RunPhase::Done)
        return DeviceState::Updated;
    if (m_allSent)
        return DeviceState::Written;
    if (m_bootloaderAnswered)
        return DeviceState::BootloaderPartial;
    if (m_restartSent)
        return DeviceState::BootloaderIntact;
    return DeviceState::Untouched;
}

void UpdateSession::closePort() {
    Serial1->close();
}

bool UpdateSession::sendBootloaderPoll() {
    return SendData(wire::bootloaderPoll());
}

void UpdateSession::fail(SessionFailure failure) {
    tmrProgram->setEnabled(false);
    tmrTimeout->setEnabled(false);
    m_failure = failure;
    // A failed session lets its port go: recovery, or another program, may take it.
    Serial1->close();
    setPhase(RunPhase::Failed);
    Q_EMIT failed(m_failure);
}

std::int64_t UpdateSession::GetNextByte() {
    return HexByteReader::GetNextByte(*this, m_image);
}

void UpdateSession::MakePkt() {
    WriteSequencer::MakePkt(*this, *this);
}

bool UpdateSession::ErasePage(std::int64_t address) {
    if (!SendData(FlashCommands::ErasePage(address)))
        return false;
    ++m_commandsSent;
    m_lastAddress = address;
    return true;
}

bool UpdateSession::WriteRow(std::int64_t address, bool AddSuffix, bool BlankRow) {
    // The image's bytes can be read only once: do not pull a row that cannot be sent.
    if (!Serial1->isOpen())
        return false;
    const auto command =
        FlashCommands::WriteRow(*this, address, AddSuffix, BlankRow, [this] { return GetNextByte(); });
    if (command.isEmpty() || !SendData(command))
        return false;
    ++m_commandsSent;
    m_lastAddress = address;
    return true;
}

void UpdateSession::tmrProgram_Action() {
    if (Phase != RunPhase::Polling) {
        tmrProgram->setEnabled(false);
        return;
    }
    SendData(wire::bootloaderPoll());
}

void UpdateSession::tmrTimeout_Action() {
    SessionFailure failure;
    if (m_errorReply.kind != FailureKind::None) {
        failure = m_errorReply;
    } else if (m_portLost) {
        failure.kind = FailureKind::PortGone;
    } else if (Phase == RunPhase::Polling) {
        failure.kind = FailureKind::NoBootloaderReply;
    } else {
        failure.kind = FailureKind::NoAcknowledgement;
        failure.command = m_commandsSent;
        failure.address = m_lastAddress;
    }
    fail(failure);
}

namespace {

// Takes every command and counts it, pulling each row's bytes as a run would.
class CountingPort final : public CommandPort {
public:
    CountingPort(UpdateState& state, const LineSource& lines)
        : m_state(state)
        , m_lines(lines) {}
    bool ErasePage(std::int64_t) override {
        ++count;
        return true;
    }
    bool WriteRow(std::int64_t address, bool AddSuffix, bool BlankRow) override {
        const auto command = FlashCommands::WriteRow(m_state, address, AddSuffix, BlankRow, [this] {
            return HexByteReader::GetNextByte(m_state, m_lines);
        });
        if (command.isEmpty())
            return false;
        ++count;
        return true;
    }
    std::int64_t count = 0;

private:
    UpdateState& m_state;
    const LineSource& m_lines;
};

} // namespace

std::int64_t UpdateSession::commandCount(const QStringList& lines, const Product& product) {
    UpdateState state;
    setGeometry(state, product);
    return commandCount(state, lines);
}

std::int64_t UpdateSession::commandCount(const UpdateState& state, const QStringList& lines) {
    UpdateState copy = state;
    const StringListSource source(lines);
    CountingPort port(copy, source);
    copy.state = EraseVectorPage;
    // Every call sends a command until the run is done; a call that sends
    // nothing means the sequencer cannot go on (no geometry, a page too far).
    while (!copy.Finished) {
        const auto before = port.count;
        WriteSequencer::MakePkt(copy, port);
        if (port.count == before)
            break;
    }
    return port.count;
}
