// Whole updates in which the device's bytes reach the window cut into reads at random
// places, as a USB-serial adapter's latency timer, its packet size and the host's load
// cut them. The device sends only what a real one sends: the identify reply, the
// bootloader's version reply (to the first poll twice, when a poll was already on its
// way), one status reply per command and the new firmware's start-up text, each only
// after the host's bytes that ask for it. However they are split, the run must put the
// same commands on the wire (so the device's flash ends the same), end on Finish Up and
// show the same model, version and connection labels as when every message arrives in
// one read.
//
// Input: byte 0 picks the product among all rows of the product table, byte 1 the size
// of its image, byte 2 the run: bit 0 the first poll answered twice, bit 1 discovery
// first (otherwise the port is taken as found), bit 2 the expanded view, bits 3-4 the
// start-up text, bit 5 the new version equal to the one found. Every further byte is
// the length of the next read (1 to 8, or for bytes from 0xF0 on 9 to 129); once they
// run out, every read takes all the device has sent.
#include "engine/session/sessionseam.h"
#include "fuzzrig.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>

namespace {

constexpr char Poll = '\xC1';

const QByteArray& startupText(int variant) {
    static const QByteArray texts[] = {
        "\r\nORVANE HANDHELD\r\nHALVORN CAMERA SYSTEMS\r\nSELF TEST PASSED\r\nFIRMWARE v1.2.4",
        "\r\nOrvane Handheld, board revision b\r\nfirmware v1.2.4",
        "v1.2.4",
        "boot v0.9.1 ok\r\nrunning application v1.2.4",
    };
    return texts[variant % 4];
}

// The identify reply's product digit for a row: the digit whose name is the row's model.
char productDigit(const Product& p) {
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (!p.model.isEmpty() && ProductTable::modelForDigit(digit) == p.model)
            return digit;
    }
    return '0';
}

struct Outcome {
    QList<QByteArray> writes;
    std::int64_t page = 0;
    QString model;
    QString version;
    QString connection;
    bool operator==(const Outcome& o) const {
        return writes == o.writes && page == o.page && model == o.model && version == o.version &&
               connection == o.connection;
    }
};

QString describe(const Outcome& o) {
    QStringList writes;
    for (const auto& w : o.writes)
        writes << fuzzHex(w);
    return QStringLiteral("page %1, model \"%2\", version \"%3\", connection \"%4\", %5 writes: %6")
        .arg(o.page)
        .arg(o.model, o.version, o.connection)
        .arg(o.writes.size())
        .arg(writes.join(QStringLiteral(" | ")));
}

class Reads final {
public:
    Reads(const std::uint8_t* data, std::size_t size)
        : m_data(data)
        , m_size(size) {}
    // Whole messages: every read takes everything the device has sent.
    Reads()
        : m_data(nullptr)
        , m_size(0) {}

    qsizetype next() {
        if (m_at >= m_size)
            return std::numeric_limits<qsizetype>::max();
        const std::uint8_t b = m_data[m_at++];
        return b < 0xF0 ? b % 8 + 1 : (b - 0xF0) * 8 + 9;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// A device that answers each of the host's writes the way the real one does.
class ScriptedDevice final {
public:
    ScriptedDevice(const FuzzFirmware& firmware, bool twice, const QByteArray& appVersion, int text)
        : m_firmware(firmware)
        , m_twice(twice)
        , m_appVersion(appVersion)
        , m_text(text) {}

    void hostWrote(const QByteArray& bytes) {
        const Product& p = *m_firmware.product;
        if (bytes == "H") {
            m_out += QByteArray(1, '!') + productDigit(p) + m_appVersion;
        } else if (bytes == QByteArray(1, Poll)) {
            const QByteArray reply = QByteArray(1, p.deviceChar) + "\x82\x05K";
            m_out += reply;
            if (m_twice && !m_polled)
                m_out += reply;
            m_polled = true;
        } else if (bytes != "R") {
            m_out += 'K';
            // The last command writes the entry: the new firmware starts and announces itself.
            if (++m_commands == m_firmware.commands.size())
                m_out += startupText(m_text);
        }
    }

    QByteArray take(qsizetype n) {
        const QByteArray bytes = m_out.left(n);
        m_out.remove(0, bytes.size());
        return bytes;
    }
    bool idle() const { return m_out.isEmpty(); }

private:
    const FuzzFirmware& m_firmware;
    bool m_twice;
    QByteArray m_appVersion;
    int m_text;
    bool m_polled = false;
    qsizetype m_commands = 0;
    QByteArray m_out;
};

struct Run {
    std::uint8_t product = 0;
    std::uint8_t size = 0;
    std::uint8_t flags = 0;
    bool twice() const { return (flags & 1) != 0; }
    bool discovery() const { return (flags & 2) != 0; }
    bool expanded() const { return (flags & 4) != 0; }
    int text() const { return flags >> 3 & 3; }
    bool sameVersion() const { return (flags & 0x20) != 0; }
    auto key() const { return std::make_tuple(product, size, flags & 0x3F); }
};

Outcome play(const Run& run, Reads reads) {
    const FuzzFirmware& firmware = pickFuzzFirmware(run.product, run.size);
    ReusableWindow& rig = ReusableWindow::instance();
    Window1& w = rig.fresh(run.expanded());
    ScriptedDevice device(firmware, run.twice(), run.sameVersion() ? "124" : "104", run.text());
    qsizetype seen = 0;
    // Hands the device every write since the last call, then lets the host read until
    // the device has nothing more to say.
    const auto exchange = [&] {
        for (int guard = 0; guard < 1'000'000; ++guard) {
            for (; seen < rig.serial->writes.size(); ++seen)
                device.hostWrote(rig.serial->writes.at(seen));
            if (device.idle() || rig.platform.quitCount > 0)
                return;
            rig.serial->receive(device.take(reads.next()));
        }
        fuzzFail(QStringLiteral("the exchange never ends"));
    };

    if (run.discovery()) {
        w.WIZARD_PAGE = 1;
        w.UpdateScreen();
        w.tmrAuto->setEnabled(false);
        w.cmdAuto_Action();
        exchange();
        // The port's 2000 ms are up; the scan ends after its only port.
        SessionSeam::tmrSerialDiscover_Action(w.scan());
        if (w.WIZARD_PAGE != 2)
            fuzzFail(QStringLiteral("discovery found %1 devices").arg(w.scan().devicesFound()));
    } else {
        rig.serial->open();
        w.lblVersion->setText(run.sameVersion() ? QStringLiteral("v1.2.4") : QStringLiteral("v1.0.4"));
    }
    if (!rig.loadFirmware(firmware, run.discovery()))
        fuzzFail(QStringLiteral("the firmware file was refused: ") +
                 rig.platform.messages.join(QLatin1Char('|')));
    w.cmdProgram_Action();
    exchange();
    // The bootloader is up; the poll timer ticks once.
    fuzzRequire(SessionSeam::programTimer(w.session()).isEnabled(), "polling did not start");
    SessionSeam::tmrProgram_Action(w.session());
    exchange();

    Outcome o;
    o.writes = rig.serial->writes;
    o.page = w.WIZARD_PAGE;
    o.model = w.lblModel->text();
    o.version = w.lblVersion->text();
    o.connection = w.Label1->text();
    fuzzRequire(rig.platform.quitCount == 0, "the application quit");
    rig.quiesce();
    return o;
}

// What every split of a run must give: the run with every message in one read.
const Outcome& reference(const Run& run) {
    static std::map<decltype(run.key()), Outcome> known;
    const auto found = known.find(run.key());
    if (found != known.end())
        return found->second;
    Outcome o = play(run, Reads());
    // And that run is right: the run's commands in order, Finish Up, the new version.
    const FuzzFirmware& firmware = pickFuzzFirmware(run.product, run.size);
    QList<QByteArray> expected;
    if (run.discovery())
        expected << "H";
    expected << "R" << QByteArray(1, Poll) << firmware.commands;
    if (o.writes != expected || o.page != 4 ||
        o.version != (run.sameVersion() ? QStringLiteral("v1.2.4 [same version]") : QStringLiteral("v1.2.4")))
        fuzzFail(QStringLiteral("the run with whole messages went wrong: ") + describe(o));
    return known.emplace(run.key(), o).first->second;
}

void fuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return;
    Run run;
    run.product = data[0];
    run.size = data[1];
    run.flags = data[2];
    const Outcome& expected = reference(run);
    const Outcome got = play(run, Reads(data + 3, size - 3));
    if (!(got == expected))
        fuzzFail(QStringLiteral("split reads gave ") + describe(got) +
                 QStringLiteral("; whole messages gave ") + describe(expected));
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    startFuzzApplication(argc, argv);
    // Every run's reference once, so that Qt's caches are filled before the leak check
    // starts watching the inputs.
    for (std::uint8_t product = 0; product < ProductTable::rows().size(); ++product) {
        for (std::uint8_t size = 0; size < fuzzSizesPerProduct(); ++size) {
            for (std::uint8_t flags = 0; flags < 0x40; ++flags) {
                const std::uint8_t input[] = {product, size, flags, 1};
                fuzzOne(input, sizeof input);
            }
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzOne(data, size);
    return 0;
}
