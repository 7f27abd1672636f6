// Arbitrary bytes from the serial port, in arbitrary chunks, fed to the receive buffer's
// classification and to the real main window at each point of an update: before a run,
// while the bootloader is polled, in the middle of the run, once its last command is
// out, and after the new firmware has announced itself. Whatever arrives, the window
// must never send the device a command outside the run's order, never more than one
// command for one read, and the receive buffer may keep bytes only while a bootloader
// version reply is still coming in, or behind a reply that sent a command.
//
// Input: byte 0 picks the stage (bits 0-2), the expanded view (bit 3), and for the
// classification alone whether the last command is out (bit 4) and which device
// character to look for (bits 5-6: the product's, byte 2, none). Byte 1 picks the
// product among the rows of the product table (bits 0-1, modulo the number of rows) and
// the size of its image (bits 2-4); byte 2 the number of
// acknowledgements that bring a run to its middle. Then events, each one byte: bits 0-1
// say what (0 a read of the next n bytes, 1 n reads of "K", 2 a tick of the poll timer
// or, for odd n, of the response watchdog, 3 the next n bytes one read each) and bits
// 2-7 give n - 1.
#include "engine/protocol/replyrecognition.h"
#include "engine/protocol/timings.h"
#include "engine/session/sessionseam.h"
#include "fuzzrig.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

enum class Stage { Fresh, Loaded, Polling, MidRun, AllSent, Completed };
constexpr int StageCount = 6;

class Input final {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : m_data(data)
        , m_size(size) {}

    bool atEnd() const { return m_at >= m_size; }
    std::uint8_t next() { return atEnd() ? 0 : m_data[m_at++]; }
    QByteArray take(std::size_t count) {
        const std::size_t n = std::min(count, m_size - m_at);
        const QByteArray bytes(reinterpret_cast<const char*>(m_data + m_at), static_cast<qsizetype>(n));
        m_at += n;
        return bytes;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

bool isStatusLetter(const QByteArray& buffer) {
    if (buffer.size() != 1)
        return false;
    const char c = buffer.at(0);
    return c == 'K' || c == 'N' || c == 'V' || c == 'P' || c == 'U';
}

ReplyKind statusKind(char letter) {
    switch (letter) {
    case 'K':
        return ReplyKind::Ack;
    case 'N':
        return ReplyKind::ChecksumError;
    case 'V':
        return ReplyKind::VerificationFail;
    case 'P':
        return ReplyKind::ProtectionTripped;
    default:
        return ReplyKind::UnknownCommand;
    }
}

// Position of the device character in the buffer, -1 when absent or when there is none.
qsizetype deviceCharAt(const QByteArray& buffer, const QByteArray& deviceChar) {
    return deviceChar.size() == 1 ? buffer.indexOf(deviceChar.at(0)) : -1;
}

// The one case in which received bytes may stay in the buffer: the device character of
// a bootloader version reply has arrived and no "K" after it yet.
bool versionReplyIncomplete(const QByteArray& buffer, const QByteArray& deviceChar, bool finished) {
    const auto m = deviceCharAt(buffer, deviceChar);
    return !finished && m >= 0 && !isStatusLetter(buffer) && !(buffer.indexOf('K') > m);
}

void checkRecognition(const QByteArray& buffer, const QByteArray& deviceChar, bool finished,
                      const Recognition& seen) {
    const auto kind = seen.kind;
    const bool status = kind == ReplyKind::Ack || kind == ReplyKind::ChecksumError ||
                        kind == ReplyKind::VerificationFail || kind == ReplyKind::ProtectionTripped ||
                        kind == ReplyKind::UnknownCommand;
    fuzzRequire(status == isStatusLetter(buffer), "a status reply is not exactly one status letter");
    if (status) {
        fuzzRequire(kind == statusKind(buffer.at(0)) && seen.packet == buffer,
                    "a status letter taken wrongly");
        return;
    }

    const auto m = deviceCharAt(buffer, deviceChar);
    const bool version = kind == ReplyKind::VersionReply || kind == ReplyKind::VersionIncomplete;
    fuzzRequire(kind != ReplyKind::IdentifyIncomplete, "an identify reply collected outside a probe");
    fuzzRequire(version == (!finished && m >= 0), "a version reply is not told by its device character");
    fuzzRequire(seen.leadingNull == (kind == ReplyKind::VersionIncomplete && buffer.at(0) == '\0'),
                "leading null flag wrong");
    if (kind == ReplyKind::VersionReply) {
        // The count taken is the position of the first "K", counted from the device character.
        const auto k = buffer.indexOf('K');
        fuzzRequire(k > m, "a version reply without a \"K\" after its device character");
        fuzzRequire(seen.packet == buffer.mid(m, k + 1) && seen.packet.at(0) == deviceChar.at(0) &&
                        seen.packet.contains('K'),
                    "a version reply's packet does not run from the device character by the count rule");
        fuzzRequire(seen.consumed == k + 1, "the bytes after a version reply's \"K\" are not kept");
        return;
    }
    fuzzRequire(seen.consumed == (kind == ReplyKind::VersionIncomplete ? 0 : buffer.size()),
                "bytes kept or dropped other than a version reply's rest");
    fuzzRequire(seen.packet.isEmpty(), "a packet for something that is no reply to act on");
    if (kind == ReplyKind::VersionIncomplete) {
        fuzzRequire(versionReplyIncomplete(buffer, deviceChar, finished),
                    "incomplete although a \"K\" follows");
        return;
    }
    // Once the last command is out, the text is the new firmware's, never an identify reply.
    if (!finished && buffer.size() == 5 && buffer.contains('!')) {
        fuzzRequire(kind == ReplyKind::IdentifyReply && seen.identify == buffer,
                    "an identify reply not recognised");
        fuzzRequire(ReplyRecognition::versionLabel(buffer).size() == 6,
                    "a version label of the wrong length");
    } else if (!buffer.isEmpty() && buffer.at(0) == '\0') {
        fuzzRequire(kind == ReplyKind::Null, "a leading null not recognised");
    } else {
        fuzzRequire(kind == ReplyKind::OtherText, "other text taken for a reply");
    }
}

// The classification on its own, with the buffer kept or emptied as the window does.
void fuzzRecognition(Input input, const QByteArray& deviceChar, bool finished) {
    QByteArray buffer;
    const auto feed = [&](const QByteArray& chunk) {
        buffer.append(chunk);
        const auto seen = ReplyRecognition::recognise(buffer, deviceChar, finished);
        checkRecognition(buffer, deviceChar, finished, seen);
        buffer.remove(0, seen.consumed);
        if (buffer.size() > 65536)
            buffer.clear();
    };
    while (!input.atEnd()) {
        const auto event = input.next();
        const std::size_t n = (event >> 2) + 1;
        switch (event & 3) {
        case 0:
            feed(input.take(n));
            break;
        case 1:
            for (std::size_t i = 0; i < std::min<std::size_t>(n, 8); ++i)
                feed(QByteArray("K"));
            break;
        case 2:
            break;
        default:
            for (const char byte : input.take(n))
                feed(QByteArray(1, byte));
            break;
        }
    }
}

// The reused main window, checked after every event against the run's command order.
class Rig final {
public:
    Rig(ReusableWindow& reusable, const FuzzFirmware& firmware, bool expanded)
        : m_reusable(reusable)
        , m_firmware(firmware)
        , platform(reusable.platform)
        , window(&reusable.fresh(expanded))
        , serial(reusable.serial) {}

    void setUp(Stage stage, std::uint8_t acks) {
        if (stage == Stage::Fresh) {
            // Discovery leaves the last port it probed open.
            serial->open();
            return;
        }
        load();
        if (stage == Stage::Loaded)
            return;
        m_programPressed = true;
        window->cmdProgram_Action();
        fuzzRequire(window->session().phase() == RunPhase::Polling && serial->isOpen(),
                    "Program did not start");
        check();
        if (stage == Stage::Polling)
            return;

        receive(SessionSeam::state(window->session()).DeviceChar + QByteArray("\x81\x02K", 3));
        fuzzRequire(window->session().phase() != RunPhase::Polling &&
                        window->session().phase() != RunPhase::Idle && m_sent == 1,
                    "the bootloader's reply did not start the run");
        const qsizetype commands = m_firmware.commands.size();
        const qsizetype target = stage == Stage::MidRun ? 1 + acks % (commands - 1) : commands;
        while (m_sent < target) {
            const auto before = m_sent;
            receive(QByteArray("K"));
            fuzzRequire(m_sent == before + 1, "an acknowledgement did not bring the next command");
        }
        fuzzRequire(SessionSeam::state(window->session()).Finished == (m_sent == commands),
                    "Finished before or after the last command");
        if (stage != Stage::Completed)
            return;
        receive(QByteArray("K"));
        receive(QByteArray("\r\nTarnwick v1.2.4"));
        fuzzRequire(window->session().phase() == RunPhase::Done && window->WIZARD_PAGE == 4,
                    "the start-up text did not end the run");
    }

    // One event; false once the application has ended itself.
    bool play(Input& input) {
        const auto event = input.next();
        const std::size_t n = (event >> 2) + 1;
        switch (event & 3) {
        case 0:
            receive(input.take(n));
            break;
        case 1:
            for (std::size_t i = 0; i < std::min<std::size_t>(n, 8); ++i)
                receive(QByteArray("K"));
            break;
        case 2: {
            // A timer ticks only while it is enabled; neither may send a flash command.
            const auto sentBefore = m_sent;
            if (n % 2 == 0 && SessionSeam::programTimer(window->session()).isEnabled())
                SessionSeam::tmrProgram_Action(window->session());
            else if (n % 2 == 1 && SessionSeam::watchdog(window->session()).isEnabled())
                SessionSeam::tmrTimeout_Action(window->session());
            check();
            fuzzRequire(m_sent == sentBefore, "a timer sent a flash command");
            break;
        }
        default:
            for (const char byte : input.take(n))
                receive(QByteArray(1, byte));
            break;
        }
        ++m_events;
        check();
        return platform.quitCount == 0;
    }

private:
    void load() {
        if (!m_reusable.loadFirmware(m_firmware, false))
            fuzzFail(QStringLiteral("the firmware file was refused: ") +
                     platform.messages.join(QLatin1Char('|')));
        check();
    }

    ReusableWindow& m_reusable;
    const FuzzFirmware& m_firmware;

public:
    FakePlatform& platform;
    Window1* window;
    FakeSerialControl* serial;

private:
    void receive(const QByteArray& chunk) {
        const QByteArray before = SessionSeam::state(window->session()).InBuff;
        const auto sentBefore = m_sent;
        serial->receive(chunk);
        check();
        // At most one command per read: each is sent on a reply that ends with "K" (the
        // bootloader's version reply starts the run, every "K" after it moves it on), and
        // what follows such a reply in the same read waits for the next read.
        fuzzRequire(m_sent - sentBefore <= 1, "more than one command sent for one read");
        if (m_sent > sentBefore)
            fuzzRequire((before + chunk).contains('K'), "a command sent on bytes that acknowledged nothing");
        const QByteArray& after = SessionSeam::state(window->session()).InBuff;
        // A reply that never completes is dropped before it can grow without bound.
        fuzzRequire(after.size() <= Timings::MaxPendingReply, "the receive buffer grows without bound");
        if (!after.isEmpty()) {
            fuzzRequire((before + chunk).endsWith(after),
                        "the receive buffer changed other than by taking bytes off its front");
            fuzzRequire(m_sent > sentBefore ||
                            versionReplyIncomplete(after, SessionSeam::state(window->session()).DeviceChar,
                                                   SessionSeam::state(window->session()).Finished),
                        "bytes kept in the receive buffer that are no incomplete version reply");
        }
        check();
    }

    // Every command on the link must be the run's next; polls, the identify query and
    // the bootloader entry request are the only other bytes allowed.
    void check() {
        const auto& writes = serial->writes;
        for (; m_checked < writes.size(); ++m_checked) {
            const QByteArray& w = writes.at(m_checked);
            if (w == "H" || w == "R" || w == "\xC1")
                continue;
            const auto& commands = m_firmware.commands;
            if (m_sent < commands.size() && w == commands.at(m_sent)) {
                fuzzRequire(m_programPressed, "a flash command sent before Program was pressed");
                ++m_sent;
                continue;
            }
            fuzzFail(QStringLiteral("sent %1; the run's next command is %2")
                         .arg(fuzzHex(w), m_sent < commands.size() ? fuzzHex(commands.at(m_sent))
                                                                   : QStringLiteral("none")));
        }
        fuzzRequire(SessionSeam::state(window->session()).Finished == (m_sent == m_firmware.commands.size()),
                    "Finished does not match the commands sent");
        fuzzRequire(window->session().phase() != RunPhase::Done ||
                        SessionSeam::state(window->session()).Finished,
                    "the run completed before its last command");
        fuzzRequire(window->WIZARD_PAGE >= 0 && window->WIZARD_PAGE <= 4,
                    "the wizard went past its last page");
        // The fake message box returns at once: more boxes than events means one loops.
        fuzzRequire(platform.messages.size() <= m_events + 1, "message boxes without an event to show them");
    }

    qsizetype m_checked = 0;
    qsizetype m_sent = 0;
    qsizetype m_events = 0;
    bool m_programPressed = false;
};

void fuzzOne(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const auto setup = input.next();
    const auto choice = input.next();
    const auto acks = input.next();
    const auto stage = static_cast<Stage>(setup % 8 % StageCount);

    const FuzzFirmware& firmware = pickFuzzFirmware(choice & 3, choice >> 2 & 7);

    QByteArray deviceChar;
    switch (setup >> 5 & 3) {
    case 0:
    case 1:
        deviceChar = QByteArray(1, firmware.product->deviceChar);
        break;
    case 2:
        deviceChar = QByteArray(1, static_cast<char>(acks));
        break;
    default:
        break;
    }
    fuzzRecognition(input, deviceChar, (setup & 0x10) != 0);

    ReusableWindow& reusable = ReusableWindow::instance();
    {
        Rig rig(reusable, firmware, (setup & 0x08) != 0);
        rig.setUp(stage, acks);
        while (!input.atEnd() && rig.play(input)) {
        }
    }
    reusable.quiesce();
    // Showing and closing windows queues events (expose, deferred deletes) that the event
    // loop would handle; handle them now, so nothing of one input outlives it.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Qt and the system libraries fill their caches (fonts, styles, accessibility) the
// first time each kind of window and page is drawn. Doing that here, once for every
// stage, firmware and view, keeps those allocations out of the inputs, so the leak
// check runs only when an input really keeps memory.
void warmUp() {
    const std::size_t sizes = fuzzSizesPerProduct();
    for (std::uint8_t setup = 0; setup < 16; ++setup) {
        for (std::uint8_t product = 0; product < ProductTable::rows().size(); ++product) {
            for (std::uint8_t size = 0; size < sizes; ++size) {
                // Events: a poll tick, the identify reply, a leading null, start-up text, a watchdog tick.
                const std::uint8_t input[] = {setup,      static_cast<std::uint8_t>(product | size << 2),
                                              7,          2 | 1 << 2,
                                              0 | 4 << 2, '!',
                                              '2',        '1',
                                              '0',        '4',
                                              0 | 1 << 2, 0,
                                              'A',        0 | 5 << 2,
                                              'v',        '1',
                                              '.',        '2',
                                              '.',        '4',
                                              2 | 0 << 2};
                fuzzOne(input, sizeof input);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    startFuzzApplication(argc, argv);
    warmUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzOne(data, size);
    return 0;
}
