#pragma once

#include "engine/firmware/stringlistsource.h"
#include "engine/programming/commandport.h"
#include "engine/protocol/announcedversion.h"
#include "engine/protocol/timings.h"
#include "engine/session/deviceidentity.h"
#include "engine/session/devicestate.h"
#include "engine/session/runphase.h"
#include "engine/session/sessionfailure.h"
#include "engine/session/updatestate.h"
#include "platform/portinfo.h"

#include <QObject>
#include <QStringList>

#include <memory>

class PeriodTimer;
class SerialControl;
class SerialPlatform;
struct Product;

// Where a run stands: the HEX reader's place in the line store (what the
// window's progress bar shows) and the commands acknowledged of the run's total.
struct SessionProgress {
    std::int64_t linesDone = 0;
    std::int64_t linesTotal = 0;
    std::int64_t commandsDone = 0;
    std::int64_t commandsTotal = 0;
};

// The conversation with one device on one serial port: binding and opening the
// port, the receive path, recognising and acting on replies, the programming
// run (polls, erase and write commands from the verified image, the new
// firmware's announcement) and its response watchdog. A device scan probes
// ports through a session's link too. It touches no widget: a front end (the
// window, the command-line tool, tests) calls the few methods below and hears
// what happens through the signals; the update state, the port, the timers and
// the methods that act on replies are the session's own (tests reach them
// through SessionSeam alone). Nothing in it is shared, so a process may hold several.
class UpdateSession final : public QObject, private UpdateState, private CommandPort {
    Q_OBJECT
public:
    // How the run reaches the bootloader: a device found by discovery runs its
    // application firmware and is asked to restart into the bootloader first;
    // in recovery and manual modes the bootloader is assumed to be waiting.
    enum class Entry { RestartDevice, BootloaderWaiting };

    explicit UpdateSession(SerialPlatform& platform, QObject* parent = nullptr);
    ~UpdateSession() override;

    // The older build names device character 29's bootloader differently.
    void setOlderBootloaderNames(bool older) { m_olderNames = older; }

    // The verified image, which a run writes, and the product's flash geometry.
    // commandsTotal: what commandCount(lines, product) gives, where the caller has
    // it already (a station counts once for all its devices); -1 counts it here.
    void setImage(const QStringList& lines, const Product& product, std::int64_t commandsTotal = -1);
    // No verified image any more: the file shown is not the one that was verified.
    void clearImage();
    bool hasImage() const { return m_imageProduct != nullptr; }
    const QStringList& imageLines() const { return m_image.rows(); }
    const Product* imageProduct() const { return m_imageProduct; }

    // Binds and opens the port, by its system location. A port that is no
    // longer in the system's list is not opened. False: see openError().
    bool openPort(const PortInfo& port);
    QString openError() const { return m_openError; }
    const PortInfo& port() const { return m_port; }
    // Starts the run on the open port; versionBefore is the label the device
    // showed before, which the announced one is compared with.
    void beginRun(Entry entry, const QString& versionBefore);
    // openPort and beginRun; false when the port did not open (failed() says why).
    bool start(const PortInfo& port, Entry entry, const QString& versionBefore = QString());
    // Stops sending and lets the port go, as the watchdog does; failed() reports Stopped.
    void stop();
    // Back to the state the session was made in, for the next device: the port
    // closed, no image, no run, every count at zero.
    void reset();
    void closePort();
    // The developer panel's poll: one bootloader poll on the port as it stands.
    bool sendBootloaderPoll();

    RunPhase phase() const { return Phase; }
    bool running() const;
    const SessionFailure& failure() const { return m_failure; }
    SessionProgress progress() const;
    QString versionBefore() const { return VersionBefore; }
    // The label the new firmware announced: the last one its start-up text has
    // carried so far. Whether it equals the label shown before the run.
    QString announcedLabel() const { return m_announced; }
    bool sameVersion() const { return !m_announced.isEmpty() && m_announced == VersionBefore; }
    // The last whole label ("v1.2.4") the new firmware's text has carried; empty
    // until one has come whole, however the reads split it.
    QString wholeLabel() const { return QString::fromLatin1(NewVersion.label()); }
    // Where the device stands, from what this run has sent and heard.
    DeviceState deviceState() const;

    // The number of commands a whole run of this image sends, computed by
    // running the write sequencer over a copy of the state.
    static std::int64_t commandCount(const UpdateState& state, const QStringList& lines);
    // The same for the image written to that product.
    static std::int64_t commandCount(const QStringList& lines, const Product& product);

Q_SIGNALS:
    // A line for the activity log.
    void logged(const QString& line);
    // A line the expanded view's log shows too ("TX: ", "[OK] Received",
    // "MakePkt Called [DATA]"), for a front end to show or keep as it chooses.
    void detailLogged(const QString& line);
    // Bytes from the device that are no reply: shown as they came.
    void deviceText(const QByteArray& bytes);
    // An identify reply, decoded.
    void identified(const DeviceIdentity& device);
    // The bootloader answered the polls; empty text for a bootloader of unknown type.
    void connected(const QString& text);
    void phaseChanged(RunPhase phase);
    // A command was acknowledged and the next one is on its way.
    void progressed(const SessionProgress& progress);
    // The bootloader answered command number `command` of the run, with its
    // acknowledgement or an error letter, and the session has acted on it.
    void commandAnswered(std::int64_t command);
    // The announced version label changed as more of the new firmware's text came in.
    void versionShown(const QString& label);
    // The new firmware announced itself: the run is complete.
    void finished(const QString& label);
    void failed(const SessionFailure& failure);
    // A reply was recognised and acted on.
    void replyProcessed();
    // The serial control reported an error: the port may be gone (an adapter pulled).
    void portError();

private:
    static void setGeometry(UpdateState& state, const Product& product);
    friend class DeviceScan;
    friend class SessionSeam;

    void setPhase(RunPhase phase);

    // Link.
    bool SendData(const QByteArray& data);
    // A line for the activity log, and one for the expanded view's alone.
    void LogTxt(const QString& text);
    void LogDetail(const QString& text);
    void Serial1_DataAvailable();
    void Serial1_Error();
    bool ChkPkt();
    void ProcessPkt();
    // An acknowledgement or an error letter.
    void ProcessStatusReply();
    QString connectionText(const QByteArray& versionReply) const;

    // Firmware image.
    std::int64_t GetNextByte();

    // Programming run.
    void MakePkt();
    bool ErasePage(std::int64_t address) override;
    bool WriteRow(std::int64_t address, bool AddSuffix, bool BlankRow) override;
    void tmrProgram_Action();
    void tmrTimeout_Action();

    bool probing() const;
    void restartWatchdog();
    void showNewVersion(const QByteArray& completingChunk);
    void fail(SessionFailure failure);
    void noteErrorReply(char letter);

    RunPhase Phase = RunPhase::Idle;
    std::unique_ptr<SerialControl> Serial1;
    PeriodTimer* tmrProgram = nullptr;
    PeriodTimer* tmrTimeout = nullptr;
    // The version label the start-up text has announced so far, and the label
    // the device showed before, which the new one is compared with.
    AnnouncedVersion NewVersion;
    QString VersionBefore;

    SerialPlatform& m_platform;
    StringListSource m_image;
    const Product* m_imageProduct = nullptr;
    PortInfo m_port;
    QString m_openError;
    int m_openErrorCode = 0;
    bool m_olderNames = false;
    QString m_announced;
    SessionFailure m_failure;
    // The first error letter of the run, kept for the watchdog's report.
    SessionFailure m_errorReply;
    bool m_portLost = false;
    // What this run has done to the device, for deviceState().
    bool m_restartSent = false;
    bool m_bootloaderAnswered = false;
    bool m_allSent = false;
    // Counts every write to the device, so the receive path can tell whether a
    // reply it handled sent a command.
    qint64 m_sends = 0;
    std::int64_t m_commandsSent = 0;
    std::int64_t m_commandsAcked = 0;
    std::int64_t m_commandsTotal = 0;
    std::int64_t m_lastAddress = 0;
};
