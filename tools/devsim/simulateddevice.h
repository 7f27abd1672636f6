#pragma once

#include "devsim/simoptions.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class PseudoTerminal;
class QTimer;
struct Product;

// A Halvorn device on a pseudo-terminal: its application firmware and its PIC18
// serial bootloader, with a model of its program flash.
//
// It runs on the caller's event loop, in the caller's thread, and never blocks: the
// terminal is watched with a socket notifier, paced messages wait for a nanosecond
// deadline, and the other delays are precise QTimers.
// The application opens portName() with QSerialPort exactly as it would open a
// USB-serial adapter.
//
// Application firmware: "H" gets the identify reply "!", the product digit and the
// three version characters; "R" restarts into the bootloader after restartDelayMs,
// during which every byte is lost; any other byte is ignored.
//
// Bootloader: a lone 0xC1 gets the version reply (device character, major + 128,
// minor, "K"). Other bytes form a command: three address bytes (high first), code,
// count, then count bytes of which the last is the checksum. A command left
// incomplete for idleGapMs is discarded. Answers: "N" wrong checksum, "U" a code
// other than 1 (erase page) and 2 (write row) or a row longer than the bootloader's
// 190-byte buffer, "P" an erase or write that reaches into the bootloader's own area
// or past the end of flash, "V" a write whose result (old AND data) differs from the
// data, "K" otherwise. After the "K" for a write to the vector row that leaves an
// entry there (its last four bytes not all 0xFF), the device resets.
//
// USB-serial adapter (adapterLatencyMs > 0), modelled on an FTDI-type bridge: the
// device's bytes leave it one by one at 38400 bit/s, 10 bits a byte, and collect in
// the adapter's buffer; the buffer goes to the host as one USB packet when 62 bytes
// are waiting or when the latency timer expires. The timer measures the time since
// the adapter last sent the host a packet: it restarts whenever a packet goes out,
// whether the buffer filled it or the timer itself sent it, and on expiry the adapter
// always sends one (with nothing in the buffer, only the modem-status bytes that the
// driver strips). So the timer runs freely in steps of its period while data trickles
// in, and is not restarted by bytes arriving: a short reply waits anything from
// nothing to one period, and a reply that straddles an expiry reaches the host in two
// reads. The host reads whatever packets have arrived, so packets the host has not
// read yet join into one read. Host-to-device bytes are not affected.
//
// Boot rule, at open() and at every reset: the application runs when the vector
// row's last four bytes are not all 0xFF, otherwise the bootloader. An application
// started by a reset (not at power-up, when nobody listens yet) sends its start-up
// text in one write: a few lines ending with the version label "v1.2.4". After an
// update the application reports the new version in its identify reply too.
class SimulatedDevice final : public QObject {
    Q_OBJECT
public:
    enum class Mode { Application, Bootloader };
    Q_ENUM(Mode)

    explicit SimulatedDevice(SimOptions options, QObject* parent = nullptr);
    ~SimulatedDevice() override;

    const SimOptions& options() const { return m_options; }
    // The product table row of the processor this device carries.
    const Product& product() const;

    // Creates the pseudo-terminal and powers the device up (boot rule). Fails for
    // options the device cannot play (a version that is not three characters).
    // Opening again after disconnectTerminal() gives a new terminal and a power-up.
    bool open(QString* error = nullptr);
    bool isOpen() const;
    // The slave path to open from the application, such as /dev/pts/5.
    QString portName() const;
    // Closes the terminal as if the cable were pulled: the application's port fails,
    // the path disappears, and anything not yet sent is lost. The flash is kept.
    void disconnectTerminal();
    // A processor reset: the boot rule decides what runs; an application that starts
    // sends its start-up text.
    void reset();
    // Sends raw bytes from the device, paced like any other message.
    void sendBytes(const QByteArray& bytes);

    QByteArray flash() const { return m_flash; }
    // An image shorter than the flash is padded with 0xFF (erased cells); a longer one
    // is refused. The boot rule applies at the next power-up or reset.
    bool setFlash(const QByteArray& image, QString* error = nullptr);
    bool loadFlash(const QString& path, QString* error = nullptr);
    bool dumpFlash(const QString& path, QString* error = nullptr) const;
    // A device as shipped: erased flash except the GOTO to the bootloader at address 0,
    // a small application that answers the identify query, its entry in the vector row,
    // and the bootloader.
    static QByteArray initialFlash(SimProduct product);
    // A device whose update was interrupted: no application entry in the vector row,
    // so it stays in its bootloader.
    static QByteArray bootloaderOnlyFlash(SimProduct product);
    static int flashSize(SimProduct product);
    static std::int64_t bootloaderStart(SimProduct product);
    int flashSize() const;
    std::int64_t bootloaderStart() const;

    Mode mode() const { return m_mode; }
    // The three characters the application reports now.
    QByteArray applicationVersion() const { return m_installedVersion; }
    // Every complete erase or write command, in arrival order, each as the host sent
    // it (before any line fault); the list index + 1 is the command's number.
    QList<QByteArray> commands() const { return m_commands; }
    // Every byte the host sent, in order, whatever the device made of it.
    QByteArray received() const { return m_received; }
    qint64 bytesReceived() const { return m_received.size(); }
    qint64 bytesSent() const { return m_bytesSent; }
    int pollsAnswered() const { return m_pollsAnswered; }
    // With pacing: how late the replies were handed to the terminal against the moment
    // their last byte would have crossed the line, as the caller's event loop let them.
    // A benchmark that hosts many devices on one loop reads here whether they kept pace.
    struct Lateness {
        qint64 messages = 0;
        qint64 totalNs = 0;
        qint64 worstNs = 0;
    };
    Lateness replyLateness() const { return m_replyLateness; }

signals:
    void modeChanged(SimulatedDevice::Mode mode);
    // The reply to command n is on its way: written to the terminal, or with pacing
    // queued until its wire time has passed.
    void commandHandled(int n, const QByteArray& reply);
    // An incomplete command was dropped after the idle gap.
    void commandDiscarded(const QByteArray& bytes);
    // The bootloader version reply to poll n (from 1) is on its way, as for commandHandled.
    void pollAnswered(int n);
    // The application firmware started after a reset and sent its start-up text.
    void started();
    void disconnected();
    // Bytes just handed to the terminal in one write: a whole message, or with an
    // adapter one USB packet. The host's reads need not keep these boundaries: the
    // terminal, like a real port's driver, may pass one write on in parts or join
    // several into one read.
    void wroteToHost(const QByteArray& bytes);

private:
    class DeadlineTimer;
    enum class Restart { IntoBootloader, Reset };
    struct Timed {
        qint64 dueNs = 0;
        QByteArray bytes;
    };
    struct Outcome {
        char reply = 'K';
        int busyMs = 0;
        bool resets = false;
    };

    void onTerminalData(const QByteArray& bytes);
    void onTerminalClosed();
    void deliverDueInput();
    void consume(const QByteArray& bytes);
    void consumeBytes(const QByteArray& bytes);
    void handleApplicationByte(char byte);
    void handleBootloaderByte(char byte);
    void handleCommand(const QByteArray& frame, bool recorded);
    Outcome execute(const QByteArray& frame);
    void finishCommand();
    void answerPoll();
    void discardCommand();
    void startRestart(Restart kind);
    void boot(bool announce);
    void setMode(Mode mode);
    bool vectorEntryPresent() const;
    QByteArray startupText() const;

    void transmit(const QByteArray& bytes, int gapMs = 0);
    void adapterStep();
    void writeToHost(const QByteArray& bytes);
    void sendDueOutput();
    void noteLateness(qint64 dueNs, qint64 atNs);
    static void scheduleTimer(DeadlineTimer& timer, const QList<Timed>& queue);
    qint64 wireTimeNs(qsizetype bytes) const;
    // The monotonic clock that paced messages are due by.
    static qint64 nowNs();

    SimOptions m_options;
    const Product* m_row = nullptr;
    int m_flashSize = 0;
    std::int64_t m_bootloaderStart = 0;
    QByteArray m_flash;
    QByteArray m_installedVersion;
    QByteArray m_newVersionDigits;

    PseudoTerminal* m_terminal = nullptr;
    std::unique_ptr<DeadlineTimer> m_inputTimer;
    std::unique_ptr<DeadlineTimer> m_outputTimer;
    std::unique_ptr<DeadlineTimer> m_adapterTimer;
    QTimer* m_replyTimer = nullptr;
    QTimer* m_restartTimer = nullptr;
    QTimer* m_idleTimer = nullptr;

    Mode m_mode = Mode::Bootloader;
    bool m_restarting = false;
    Restart m_restartKind = Restart::Reset;
    bool m_busy = false;
    QByteArray m_held;
    QByteArray m_command;
    bool m_commandResumed = false;
    // A byte joined an unfinished command: the idle gap starts again after the chunk.
    bool m_idleRestart = false;
    QList<Timed> m_inputQueue;
    qint64 m_inputFreeNs = 0;
    QList<Timed> m_outputQueue;
    qint64 m_outputFreeNs = 0;
    // The adapter: bytes on their way over the line with the moment each arrives,
    // the bytes in its buffer, and the next expiry of its latency timer.
    struct LineByte {
        qint64 atNs = 0;
        char byte = 0;
    };
    QList<LineByte> m_adapterLine;
    QByteArray m_adapterBuffer;
    qint64 m_adapterTickNs = 0;
    // While paced input is being consumed: the moment its last byte reached the device.
    qint64 m_lineNowNs = -1;

    struct PendingReply {
        int number = 0;
        QByteArray reply;
        QByteArray noise;
        // Noise and the reply behind it are written apart, so that the host reads
        // them as two chunks, the way a burst of line noise followed by a real reply
        // arrives; a garbage fault's delay widens the gap.
        int noiseGapMs = 10;
        bool resets = false;
    } m_pending;

    QList<QByteArray> m_commands;
    QByteArray m_received;
    qint64 m_bytesSent = 0;
    int m_pollsAnswered = 0;
    Lateness m_replyLateness;
};
