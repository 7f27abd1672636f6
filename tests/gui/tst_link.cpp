// The link: the session's receive path, reply recognition and dispatch's
// guards on a serial control the test feeds; and as the window shows them, on
// its controls, pages and activity log.
#include "engine/session/sessionseam.h"
#include "engine/session/updatesession.h"
#include "gui/frmprogress.h"
#include "gui/textarea.h"
#include "gui/window1.h"
#include "platform/periodtimer.h"
#include "support/fakeplatform.h"
#include "support/ptypair.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

class TestLink : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void logLineGoesToBothAreas();
    void sendLogsOnlyInExpandedView_data();
    void sendLogsOnlyInExpandedView();
    void statusReplies_data();
    void statusReplies();
    void versionReplyAcrossReads();
    void versionReplyAfterNullIsCollected();
    void identifyReply_data();
    void identifyReply();
    void nullAndOtherText();
    void completionHappensOnce_data();
    void completionHappensOnce();
    void startupTextIsNeverABootloaderReply();
    void repliesOutsideARunSendNothing();
    void unknownBootloaderStillStartsTheRun();
    void errorEventIsLogged();
    void floodKeepsMemoryBounded();
    void unfinishedReplyIsNotKeptForever();
    void receivePathOverPseudoTerminal();
    void hangUpIsLoggedAsError();
    void runStartSurvivesEverySplit();
    void replyBeforeItsCommandAnswersNothing();
    void programDropsEarlierBytes();
    void adapterLatencyHintIsLogged();
    void identifyReplyInPiecesDuringAProbe_data();
    void identifyReplyInPiecesDuringAProbe();
    void newVersionFollowsTheStartupText_data();
    void newVersionFollowsTheStartupText();

private:
    struct Rig {
        FakePlatform platform{1.0, false};
        std::unique_ptr<Window1> window;
        FakeSerialControl* serial = nullptr;
        Rig() {
            window = std::make_unique<Window1>(platform);
            serial = platform.serial;
            serial->open();
        }
        QString log() const { return window->txtLog->text(); }
    };
    // The link alone: a session on a serial control the test feeds, no window.
    struct SessionRig {
        FakeSerialControl* serial = nullptr;
        FakeSerialPlatform platform{1.0, [this] {
                                        auto fake = std::make_unique<FakeSerialControl>();
                                        serial = fake.get();
                                        return fake;
                                    }};
        std::unique_ptr<UpdateSession> session;
        QString lines;
        // Whether the log gathered is the expanded view's, with the detail lines.
        bool expanded = false;
        SessionRig() {
            session = std::make_unique<UpdateSession>(platform);
            QObject::connect(session.get(), &UpdateSession::logged, session.get(),
                             [this](const QString& line) { lines += line + QStringLiteral("\r\n"); });
            QObject::connect(session.get(), &UpdateSession::detailLogged, session.get(), [this](const QString& line) {
                if (expanded)
                    lines += line + QStringLiteral("\r\n");
            });
            serial->open();
        }
        QString log() const { return lines; }
    };
};

void TestLink::logLineGoesToBothAreas() {
    Rig rig;
    QSignalSpy spy(rig.window.get(), &Window1::logged);
    const QString raw = QString::fromLatin1(QByteArray("TX: \x00\xC1\x0D", 7));
    rig.window->LogTxt(QStringLiteral("first"));
    rig.window->LogTxt(raw);
    const QString expected = QStringLiteral("first\r\n") + raw + QStringLiteral("\r\n");
    QCOMPARE(rig.window->txtLog->text(), expected);
    QCOMPARE(rig.window->TextArea1->text(), expected);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toString(), raw);
}

void TestLink::sendLogsOnlyInExpandedView_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("logged");
    QTest::newRow("normal view") << 571 << false;
    QTest::newRow("expanded view") << 930 << true;
}

void TestLink::sendLogsOnlyInExpandedView() {
    QFETCH(int, width);
    QFETCH(bool, logged);
    Rig rig;
    rig.window->setContentWidth(width);
    const QByteArray command("\x00\x10\x00\x01\x01\xEE", 6);
    QVERIFY(SessionSeam::SendData(rig.window->session(), command));
    QCOMPARE(rig.serial->written, command);
    const QString line = QStringLiteral("TX: ") + QString::fromLatin1(command) + QStringLiteral("\r\n");
    QCOMPARE(rig.log(), logged ? line : QString());
}

void TestLink::statusReplies_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("line");
    QTest::newRow("K narrow") << QByteArray("K") << 571 << QString();
    QTest::newRow("K expanded") << QByteArray("K") << 930 << QStringLiteral("[OK] Received");
    QTest::newRow("N") << QByteArray("N") << 571 << QStringLiteral("[Checksum Error] Received");
    QTest::newRow("V") << QByteArray("V") << 571 << QStringLiteral("[Verification Fail] Received");
    QTest::newRow("P") << QByteArray("P") << 571
                       << QStringLiteral("[Bootloader Protection Tripped] Received");
    QTest::newRow("U") << QByteArray("U") << 571 << QStringLiteral("[Unkown Command] Received");
}

void TestLink::statusReplies() {
    QFETCH(QByteArray, reply);
    QFETCH(int, width);
    QFETCH(QString, line);
    SessionRig rig;
    rig.expanded = width > Window1::NormalWidth;
    SessionSeam::state(*rig.session).InBuff = reply;
    QVERIFY(SessionSeam::ChkPkt(*rig.session));
    QCOMPARE(SessionSeam::state(*rig.session).InPkt, reply);
    QVERIFY(SessionSeam::state(*rig.session).InBuff.isEmpty());
    QCOMPARE(rig.log(), line.isEmpty() ? QString() : line + QStringLiteral("\r\n"));
}

void TestLink::versionReplyAcrossReads() {
    SessionRig rig;
    auto& session = *rig.session;
    auto& w = SessionSeam::state(session);
    w.DeviceChar = ">";
    SessionSeam::setPhase(session, RunPhase::Polling);
    SessionSeam::programTimer(session).setPeriod(250);
    SessionSeam::programTimer(session).setEnabled(true);
    SessionSeam::watchdog(session).setPeriod(5000);

    rig.serial->receive(">");
    QCOMPARE(w.InBuff, QByteArray(">"));
    QVERIFY(!SessionSeam::programTimer(session).isEnabled());
    QCOMPARE(rig.log(), QStringLiteral("[Still Collecting Chars]\r\n"));

    w.InPkt = "x";
    QVERIFY(w.InBuff.append("\x81\x02K") == QByteArray(">\x81\x02K"));
    QVERIFY(SessionSeam::ChkPkt(session));
    QCOMPARE(w.InPkt, QByteArray(">\x81\x02K"));
    QVERIFY(w.InBuff.isEmpty());
    QCOMPARE(SessionSeam::watchdog(session).period(), 2000);
}

void TestLink::versionReplyAfterNullIsCollected() {
    SessionRig rig;
    auto& session = *rig.session;
    auto& w = SessionSeam::state(session);
    w.DeviceChar = QByteArray("\x1d");
    w.InBuff = QByteArray("\0\x1d", 2);
    QVERIFY(!SessionSeam::ChkPkt(session));
    QCOMPARE(rig.log(), QStringLiteral("[M-Null] Received, Ignoring.\r\n"));
    QCOMPARE(w.InBuff, QByteArray("\0\x1d", 2));
    w.InBuff.append("\x81\x07K");
    QVERIFY(SessionSeam::ChkPkt(session));
    // Taken from the device character on: as many bytes as the "K"'s position.
    QCOMPARE(w.InPkt, QByteArray("\x1d\x81\x07K"));
}

void TestLink::identifyReply_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("version");
    QTest::newRow("Handheld") << QByteArray("!1104") << QStringLiteral("Orvane Handheld")
                              << QStringLiteral("v1.0.4");
    QTest::newRow("RuveViroder") << QByteArray("!2104") << QStringLiteral("Orvane RuveViroder")
                                 << QStringLiteral("v1.0.4");
    QTest::newRow("Pellix") << QByteArray("!3123") << QStringLiteral("Pellix") << QStringLiteral("v1.2.3");
    QTest::newRow("unknown digit keeps the model")
        << QByteArray("!4201") << QStringLiteral("Orvane Product") << QStringLiteral("v2.0.1");
}

void TestLink::identifyReply() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, model);
    QFETCH(QString, version);
    Rig rig;
    auto& w = *rig.window;
    SessionSeam::CurrentPort(w.scan()) = 2;
    SessionSeam::DevicesFound(w.scan()) = 1;
    rig.serial->receive(reply);
    QCOMPARE(w.lblModel->text(), model);
    QCOMPARE(w.lblVersion->text(), version);
    QCOMPARE(w.scan().portToUse(), std::int64_t(2));
    QCOMPARE(w.scan().devicesFound(), std::int64_t(2));
    QVERIFY(SessionSeam::state(w.session()).InBuff.isEmpty());
    QCOMPARE(rig.log(), QStringLiteral("Device Found.\r\n"));
}

void TestLink::nullAndOtherText() {
    Rig rig;
    auto& w = *rig.window;
    rig.serial->receive(QByteArray("\0A", 2));
    QCOMPARE(rig.log(), QStringLiteral("[Null] Received, Ignoring.\r\n"));
    QVERIFY(SessionSeam::state(w.session()).InBuff.isEmpty());

    // Part of an identify reply is text: dropped, and so is the rest.
    rig.serial->receive("!21");
    rig.serial->receive("04");
    QVERIFY(SessionSeam::state(w.session()).InBuff.isEmpty());
    QCOMPARE(w.lblModel->text(), QStringLiteral("Orvane Product"));
    QVERIFY(w.TextArea1->text().endsWith(QStringLiteral("!2104")));
    QCOMPARE(w.scan().devicesFound(), std::int64_t(0));
}

void TestLink::completionHappensOnce_data() {
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("expected");
    QTest::newRow("new version") << QStringLiteral("v1.0.4") << QStringLiteral("v1.2.4");
    QTest::newRow("same version") << QStringLiteral("v1.2.4") << QStringLiteral("v1.2.4 [same version]");
}

void TestLink::completionHappensOnce() {
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    Rig rig;
    auto& w = *rig.window;
    w.WIZARD_PAGE = 3;
    w.UpdateScreen();
    w.lblVersion->setText(shown);
    SessionSeam::VersionBefore(w.session()) = shown;
    w.showProgressWindow();
    SessionSeam::watchdog(w.session()).setEnabled(true);

    rig.serial->receive("Orvane firmware starting\r\nv1.2.4");
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(3)); // not finished yet: only text
    QCOMPARE(w.lblVersion->text(), shown);

    SessionSeam::state(w.session()).Finished = true;
    SessionSeam::setPhase(w.session(), RunPhase::LastCommandSent);
    rig.serial->receive("Orvane firmware starting\r\nv1.2.4");
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(4));
    QCOMPARE(w.lblTitle->text(), QStringLiteral("Finish Up"));
    QCOMPARE(w.lblVersion->text(), expected);
    QVERIFY(!w.progressWindowOpen());
    QVERIFY(!SessionSeam::watchdog(w.session()).isEnabled());

    // Later text completes nothing more, but a label in it is the one shown.
    rig.serial->receive("more text v9.9.9");
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(4));
    QCOMPARE(w.lblVersion->text(), QStringLiteral("v9.9.9"));
    QVERIFY(w.TextArea1->text().endsWith(QStringLiteral("more text v9.9.9")));
}

void TestLink::startupTextIsNeverABootloaderReply() {
    Rig rig;
    auto& w = *rig.window;
    SessionSeam::state(w.session()).DeviceChar = ">";
    SessionSeam::setPhase(w.session(), RunPhase::LastCommandSent);
    SessionSeam::state(w.session()).Finished = true;
    rig.serial->written.clear();
    rig.serial->receive("Ready> OK v1.2.4");
    QVERIFY(rig.serial->written.isEmpty());
    QCOMPARE(SessionSeam::state(w.session()).state, std::int64_t(EraseVectorPage));
    QVERIFY(w.lblVersion->text() == QStringLiteral("v1.2.4"));
}

void TestLink::repliesOutsideARunSendNothing() {
    Rig rig;
    auto& w = *rig.window;
    SessionSeam::state(w.session()).DeviceChar = ">";
    SessionSeam::state(w.session()).RowSizeB = 64;
    SessionSeam::state(w.session()).PageSizeR = 1;
    SessionSeam::state(w.session()).AppVectorAddr = 0xFD80;

    // An acknowledgement nobody asked for.
    rig.serial->receive("K");
    QVERIFY(rig.serial->written.isEmpty());

    // A bootloader reply before Program was pressed.
    rig.serial->receive(">\x81\x02K");
    QVERIFY(rig.serial->written.isEmpty());
    QCOMPARE(w.Label1->text(), QStringLiteral("Port Closed. Idle..."));

    // The run starts on the first reply after Program; a second one, answering
    // a poll already on its way, is ignored.
    SessionSeam::setPhase(w.session(), RunPhase::Polling);
    rig.serial->receive(">\x81\x02K");
    QCOMPARE(w.Label1->text(), QStringLiteral("Connected to Orvane Boot Loader v1.2"));
    QCOMPARE(rig.serial->writes.size(), 1);
    QCOMPARE(rig.serial->writes.at(0), QByteArray("\x00\xFD\x80\x01\x01\x81", 6));
    rig.serial->receive(">\x81\x02K");
    QCOMPARE(rig.serial->writes.size(), 1);
    QCOMPARE(SessionSeam::state(w.session()).state, std::int64_t(BlankVectorRow));
}

void TestLink::unknownBootloaderStillStartsTheRun() {
    Rig rig;
    auto& w = *rig.window;
    SessionSeam::state(w.session()).RowSizeB = 8;
    SessionSeam::state(w.session()).PageSizeR = 8;
    SessionSeam::state(w.session()).AppVectorAddr = 0x1E38;
    SessionSeam::setPhase(w.session(), RunPhase::Polling);
    SessionSeam::state(w.session()).InPkt = QByteArray("\x20\x81\x02K");
    SessionSeam::ProcessPkt(w.session());
    QCOMPARE(rig.platform.messages, QStringList{QStringLiteral("Unknown Packet Type")});
    // The log repeats what the status line showed before; the run goes on.
    QCOMPARE(w.Label1->text(), QStringLiteral("Port Closed. Idle..."));
    QCOMPARE(rig.log(), QStringLiteral("Port Closed. Idle...\r\n"));
    QCOMPARE(rig.serial->writes, QList<QByteArray>{QByteArray("\x00\x1E\x38\x01\x01\xA8", 6)});

    // The version is major - 128 and minor, in decimal.
    Rig second;
    SessionSeam::state(second.window->session()).RowSizeB = 8;
    SessionSeam::state(second.window->session()).PageSizeR = 8;
    SessionSeam::setPhase(second.window->session(), RunPhase::Polling);
    SessionSeam::state(second.window->session()).InPkt = QByteArray("\x3e\x80\x00K", 4);
    SessionSeam::ProcessPkt(second.window->session());
    QCOMPARE(second.window->Label1->text(), QStringLiteral("Connected to Orvane Boot Loader v0.0"));
}

void TestLink::errorEventIsLogged() {
    SessionRig rig;
    rig.serial->raiseError(5);
    QCOMPARE(rig.log(), QStringLiteral("ERROR: 5\r\n"));
}

void TestLink::floodKeepsMemoryBounded() {
    Rig rig;
    auto& w = *rig.window;
    const QByteArray chunk(64 * 1024, 'A');
    for (int i = 0; i < 100; ++i)
        rig.serial->receive(chunk);
    QVERIFY(SessionSeam::state(w.session()).InBuff.isEmpty());
    QVERIFY(w.TextArea1->text().size() <= Window1::MaxLogChars);
    QVERIFY(w.TextArea1->document()->characterCount() <= Window1::MaxLogChars + 1);
    // The newest text is what is kept.
    QVERIFY(w.TextArea1->text().endsWith(QString::fromLatin1(chunk)));
    w.LogTxt(QStringLiteral("after the flood"));
    QVERIFY(w.TextArea1->text().endsWith(QStringLiteral("after the flood\r\n")));
}

void TestLink::unfinishedReplyIsNotKeptForever() {
    SessionRig rig;
    auto& session = *rig.session;
    auto& w = SessionSeam::state(session);
    w.DeviceChar = ">";
    rig.serial->receive(">");
    const QByteArray noise(1000, 'x');
    for (int i = 0; i < 20; ++i) {
        rig.serial->receive(noise);
        QVERIFY(w.InBuff.size() <= Timings::MaxPendingReply + noise.size());
    }
    QVERIFY(rig.log().contains(QStringLiteral("Discarded ")));
    // A real reply still gets through afterwards.
    rig.serial->receive(">\x81\x02K");
    QCOMPARE(w.InPkt, QByteArray(">\x81\x02K"));
}

void TestLink::receivePathOverPseudoTerminal() {
    PtyPair pty;
    QVERIFY(pty.ok());
    FakePlatform platform;
    platform.portList.add(pty.slavePath());
    Window1 w(platform);
    SessionSeam::serial(w.session()).setPort(platform.portList.at(0));
    QVERIFY(SessionSeam::serial(w.session()).open());

    QVERIFY(SessionSeam::SendData(w.session(), "H"));
    QByteArray got;
    QTRY_VERIFY((got += pty.read(5)).size() > 0);
    QCOMPARE(got, QByteArray("H"));

    QVERIFY(pty.write("!3123"));
    QTRY_COMPARE(w.lblModel->text(), QStringLiteral("Pellix"));
    QCOMPARE(w.lblVersion->text(), QStringLiteral("v1.2.3"));

    // Every byte value survives the terminal and reaches the log raw.
    QByteArray all;
    for (int b = 1; b < 256; ++b)
        all.append(static_cast<char>(b));
    QVERIFY(pty.write(all));
    QTRY_VERIFY(w.TextArea1->text().endsWith(QString::fromLatin1(all)));
    QVERIFY(SessionSeam::state(w.session()).InBuff.isEmpty());
}

void TestLink::hangUpIsLoggedAsError() {
    auto pty = std::make_unique<PtyPair>();
    QVERIFY(pty->ok());
    FakePlatform platform;
    platform.portList.add(pty->slavePath());
    Window1 w(platform);
    SessionSeam::serial(w.session()).setPort(platform.portList.at(0));
    QVERIFY(SessionSeam::serial(w.session()).open());
    pty.reset();
    QTRY_VERIFY(w.txtLog->text().startsWith(QStringLiteral("ERROR: ")));
    // Logged once: a dead port is not reported again on every turn of the event loop.
    QTest::qWait(300);
    QCOMPARE(w.txtLog->text().count(QStringLiteral("ERROR: ")), 1);
}

namespace {

// A session in a run, the port opened, waiting for the bootloader's reply.
void startRun(UpdateSession& session) {
    auto& s = SessionSeam::state(session);
    s.DeviceChar = ">";
    s.RowSizeB = 64;
    s.PageSizeR = 1;
    s.AppVectorAddr = 0xFD80;
    SessionSeam::setPhase(session, RunPhase::Polling);
}

} // namespace

// A poll answered twice: the two version replies and the acknowledgement of the first
// erase, cut into reads at every possible place, as long as the acknowledgement comes
// after the erase went out. The run starts once and moves on once.
void TestLink::runStartSurvivesEverySplit() {
    const QByteArray reply(">\x82\x05K");
    const QByteArray stream = reply + reply + "K";
    const QByteArray erase("\x00\xFD\x80\x01\x01\x81", 6);
    const int cuts = static_cast<int>(stream.size()) - 1;
    int tried = 0;
    for (int mask = 0; mask < (1 << cuts); ++mask) {
        QList<QByteArray> reads{QByteArray()};
        int replyRead = -1;
        for (int i = 0; i < stream.size(); ++i) {
            reads.last() += stream.at(i);
            if (i == reply.size() - 1)
                replyRead = static_cast<int>(reads.size()) - 1;
            if (i < cuts && (mask & (1 << i)) != 0)
                reads.append(QByteArray());
        }
        // The acknowledgement answers the erase, which goes out on the read that completes the first reply.
        if (reads.size() - 1 == replyRead)
            continue;
        ++tried;
        SessionRig rig;
        auto& session = *rig.session;
        auto& w = SessionSeam::state(session);
        startRun(session);
        for (const auto& read : reads)
            rig.serial->receive(read);
        const auto where = QStringLiteral("reads %1").arg(QString::fromLatin1(reads.join('|').toHex(' ')));
        QVERIFY2(rig.serial->writes.size() == 2, qPrintable(where));
        QVERIFY2(rig.serial->writes.at(0) == erase, qPrintable(where));
        QVERIFY2(rig.serial->writes.at(1).size() == 70, qPrintable(where));
        QVERIFY2(w.state == std::int64_t(EraseAppPage), qPrintable(where));
        QVERIFY2(w.InBuff.isEmpty(), qPrintable(where));
        QVERIFY2(rig.log().count(QStringLiteral("Connected to Orvane Boot Loader v2.5")) == 1,
                 qPrintable(where));
        QVERIFY2(rig.log().contains(QStringLiteral("Bootloader reply ignored")), qPrintable(where));
    }
    QVERIFY(tried > 20);
}

// A "K" in the same read as the reply that starts the run was on its way before the
// first command: it cannot acknowledge it, and only one command is ever outstanding.
void TestLink::replyBeforeItsCommandAnswersNothing() {
    SessionRig rig;
    auto& session = *rig.session;
    auto& w = SessionSeam::state(session);
    startRun(session);
    rig.serial->receive(">\x82\x05KK");
    QCOMPARE(rig.serial->writes.size(), 1);
    QCOMPARE(w.InBuff, QByteArray("K"));
}

void TestLink::programDropsEarlierBytes() {
    Rig rig;
    auto& w = *rig.window;
    rig.platform.portList.add(QStringLiteral("/dev/ttyFAKE0"));
    // A Handheld found by discovery and its file accepted: the Program Device page.
    w.lblModel->setText(QStringLiteral("Orvane Handheld"));
    w.WIZARD_PAGE = 2;
    w.UpdateScreen();
    rig.platform.fileChoices << QStringLiteral(TARNWICK_TEST_DATA "/firmware/handheld-small.hex");
    w.cmdBrowse_Action();
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(3));
    // Text the application printed, and a stray device character from before the run.
    SessionSeam::state(w.session()).InBuff = "ab>";
    rig.serial->pending = "\x81\x02";
    w.cmdProgram_Action();
    QCOMPARE(w.session().phase(), RunPhase::Polling);
    QVERIFY(SessionSeam::state(w.session()).InBuff.isEmpty());
    QVERIFY(rig.serial->pending.isEmpty());
    rig.serial->receive(">\x82\x05K");
    QCOMPARE(w.Label1->text(), QStringLiteral("Connected to Orvane Boot Loader v2.5"));
    QCOMPARE(rig.serial->writes.last(), QByteArray("\x00\xFD\x80\x01\x01\x81", 6));
}

// A port whose adapter holds bytes back: the run's log says which setting to change.
void TestLink::adapterLatencyHintIsLogged() {
    SessionRig rig;
    rig.platform.portList.add(QStringLiteral("COM5"));
    rig.serial->hint = QStringLiteral("The adapter on COM5 holds received bytes for up to 16 ms");
    QVERIFY(rig.session->openPort(rig.platform.portList.at(0)));
    QCOMPARE(rig.log(), rig.serial->hint + QStringLiteral("\r\n"));
    rig.serial->hint.clear();
    rig.lines.clear();
    QVERIFY(rig.session->openPort(rig.platform.portList.at(0)));
    QVERIFY(rig.log().isEmpty());
}

void TestLink::identifyReplyInPiecesDuringAProbe_data() {
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QString>("shownBefore");
    QTest::newRow("two pieces") << QList<QByteArray>{"!3", "123"} << QString();
    QTest::newRow("byte by byte") << QList<QByteArray>{"!", "3", "1", "2", "3"} << QString();
    QTest::newRow("after a line end") << QList<QByteArray>{"\r\n!3", "123"} << QStringLiteral("\r\n");
    QTest::newRow("after other text, whole")
        << QList<QByteArray>{"READY", "\r\n!3123"} << QStringLiteral("READY\r\n");
}

void TestLink::identifyReplyInPiecesDuringAProbe() {
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QString, shownBefore);
    Rig rig;
    auto& w = *rig.window;
    // A scan is probing port 1.
    SessionSeam::CurrentPort(w.scan()) = 1;
    SessionSeam::setPhase(w.session(), RunPhase::Scanning);
    SessionSeam::discoverTimer(w.scan()).setEnabled(true);
    for (const auto& read : reads)
        rig.serial->receive(read);
    QCOMPARE(w.lblModel->text(), QStringLiteral("Pellix"));
    QCOMPARE(w.lblVersion->text(), QStringLiteral("v1.2.3"));
    QCOMPARE(w.scan().devicesFound(), std::int64_t(1));
    QCOMPARE(w.scan().portToUse(), std::int64_t(1));
    QVERIFY(SessionSeam::state(w.session()).InBuff.isEmpty());
    QCOMPARE(w.TextArea1->text(), shownBefore + QStringLiteral("Device Found.\r\n"));

    // A piece left when the port's probe ends is not joined to the next port's bytes.
    rig.serial->receive("!3");
    SessionSeam::discoverTimer(w.scan()).setEnabled(false);
    rig.platform.portList.add(QStringLiteral("/dev/ttyFAKE0"));
    SessionSeam::PortCount(w.scan()) = 1;
    SessionSeam::tmrSerialDiscover_Action(w.scan());
    QVERIFY(SessionSeam::state(w.session()).InBuff.isEmpty());
    QCOMPARE(w.scan().devicesFound(), std::int64_t(1));
}

void TestLink::newVersionFollowsTheStartupText_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QString>("expected");
    QTest::newRow("whole") << QStringLiteral("v1.0.4")
                           << QList<QByteArray>{"\r\nORVANE HANDHELD\r\nFIRMWARE v1.2.4"}
                           << QStringLiteral("v1.2.4");
    QTest::newRow("a lower-case v before the label, in another read")
        << QStringLiteral("v1.0.4") << QList<QByteArray>{"\r\nOrvane Handheld\r\n", "FIRMWARE v1.2.4"}
        << QStringLiteral("v1.2.4");
    QTest::newRow("label split") << QStringLiteral("v1.0.4") << QList<QByteArray>{"Orvane v1.", "2", ".4"}
                                 << QStringLiteral("v1.2.4");
    QTest::newRow("label split, same version")
        << QStringLiteral("v1.2.4") << QList<QByteArray>{"Orv", "ane Handheld v1", ".2.4\r\n"}
        << QStringLiteral("v1.2.4 [same version]");
    QTest::newRow("same version whole") << QStringLiteral("v1.2.4") << QList<QByteArray>{"FIRMWARE v1.2.4"}
                                        << QStringLiteral("v1.2.4 [same version]");
    QTest::newRow("no label of that form: the end of the text")
        << QStringLiteral("v1.0.4") << QList<QByteArray>{"version 2"} << QStringLiteral("sion 2");
}

void TestLink::newVersionFollowsTheStartupText() {
    QFETCH(QString, before);
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QString, expected);
    Rig rig;
    auto& w = *rig.window;
    w.WIZARD_PAGE = 3;
    w.UpdateScreen();
    w.lblVersion->setText(before);
    SessionSeam::VersionBefore(w.session()) = before;
    SessionSeam::state(w.session()).Finished = true;
    SessionSeam::setPhase(w.session(), RunPhase::LastCommandSent);
    QSignalSpy pages(&w, &Window1::pageShown);
    for (const auto& read : reads)
        rig.serial->receive(read);
    QCOMPARE(w.WIZARD_PAGE, std::int64_t(4));
    QCOMPARE(pages.size(), 1);
    QCOMPARE(w.lblVersion->text(), expected);
}

QTEST_MAIN(TestLink)
#include "tst_link.moc"
