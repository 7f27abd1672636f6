// The serial control's contract, checked against this build's own control (Qt's
// serial-port module, or the Win32 one on Windows) on a real port whose far
// end the test plays.
#include "platform/nativeserialcontrol.h"
#include "serialpeer.h"

#ifdef Q_OS_WIN
#include "platform/winportmap.h"
#endif

#include <QSignalSpy>
#include <QTest>

namespace {

QByteArray everyByteValue() {
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes.append(static_cast<char>(value));
    return bytes;
}

// Runs the event loop until `want` bytes have come in or the time is up.
QByteArray collect(SerialControl& control, qsizetype want, int timeoutMs = 5000) {
    QByteArray got;
    QSignalSpy arrived(&control, &SerialControl::dataAvailable);
    QDeadlineTimer deadline(timeoutMs);
    while (got.size() < want && !deadline.hasExpired()) {
        arrived.wait(50);
        got.append(control.readAll());
    }
    return got;
}

} // namespace

class tst_SerialControl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        peer = SerialPeer::create();
        if (!peer->ok())
            QSKIP("no far end for the port: under Wine, set TARNWICK_CONTRACT_PORT and "
                  "TARNWICK_CONTRACT_RELAY");
        control = createNativeSerialControl();
    }
    void cleanup() {
        control.reset();
        peer.reset();
    }

    void failedOpenReportsItsReasonAndRaisesNoError_data() {
        QTest::addColumn<QString>("name");
#ifdef Q_OS_WIN
        QTest::newRow("no such port") << QStringLiteral("COM249");
#else
        QTest::newRow("no such port") << QStringLiteral("/dev/tarnwick-no-such-port");
        QTest::newRow("not a terminal") << QStringLiteral("/proc/version");
#endif
        QTest::newRow("no name") << QString();
    }
    void failedOpenReportsItsReasonAndRaisesNoError() {
        QFETCH(QString, name);
        QSignalSpy errors(control.get(), &SerialControl::errorOccurred);
        control->setPort({name, QString(), name});
        QVERIFY(!control->open());
        QVERIFY(!control->isOpen());
        QVERIFY(control->lastErrorCode() != SerialControl::NoError);
        QVERIFY2(!control->lastErrorText().isEmpty(), "the operating system's reason is kept");
        QTest::qWait(100);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(control->write("H"), -1);
    }

    // Started without waiting, an open answers once, on the GUI thread, with
    // open()'s result, and a failed one raises no error event.
    void openAsyncAnswersOnce_data() {
        QTest::addColumn<bool>("present");
        QTest::newRow("the peer's port") << true;
        QTest::newRow("no such port") << false;
    }
    void openAsyncAnswersOnce() {
        QFETCH(bool, present);
#ifdef Q_OS_WIN
        const PortInfo missing{QStringLiteral("COM249"), QString(), QStringLiteral("COM249")};
#else
        const PortInfo missing{QStringLiteral("/dev/tarnwick-no-such-port"), QString(),
                               QStringLiteral("/dev/tarnwick-no-such-port")};
#endif
        control->setPort(present ? peer->port() : missing);
        QSignalSpy finished(control.get(), &SerialControl::openFinished);
        QSignalSpy errors(control.get(), &SerialControl::errorOccurred);
        QThread* raisedOn = nullptr;
        connect(
            control.get(), &SerialControl::openFinished, this,
            [&raisedOn] { raisedOn = QThread::currentThread(); }, Qt::DirectConnection);
        control->openAsync();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), present);
        QCOMPARE(raisedOn, QThread::currentThread());
        QCOMPARE(control->isOpen(), present);
        if (present) {
            QCOMPARE(control->write("H"), 1);
            QCOMPARE(peer->received(1, 3000), QByteArray("H"));
        } else {
            QVERIFY(control->lastErrorCode() != SerialControl::NoError);
        }
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(errors.count(), 0);
    }

    void everyByteValueSurvivesBothWays() {
        control->setPort(peer->port());
        QVERIFY2(control->open(), qPrintable(control->lastErrorText()));
        const QByteArray bytes = everyByteValue();
        // Twice over, so that CR, LF, XON, XOFF and 0x00 also follow one another.
        const QByteArray twice = bytes + bytes;
        QCOMPARE(control->write(twice), twice.size());
        QCOMPARE(peer->received(twice.size(), 5000), twice);
        QVERIFY(peer->send(twice));
        QCOMPARE(collect(*control, twice.size()), twice);
    }

    void writesLeaveWithoutTheEventLoop() {
        control->setPort(peer->port());
        QVERIFY2(control->open(), qPrintable(control->lastErrorText()));
        // The peer reads while this thread blocks: nothing here can run the
        // event loop, so the bytes must already be with the driver.
        QCOMPARE(control->write(QByteArray("\xC1", 1)), 1);
        QCOMPARE(peer->received(1, 3000), QByteArray("\xC1", 1));
        QCOMPARE(control->write("R"), 1);
        QCOMPARE(peer->received(1, 3000), QByteArray("R"));
    }

    void repliesInPiecesAllArriveInOrder() {
        control->setPort(peer->port());
        QVERIFY2(control->open(), qPrintable(control->lastErrorText()));
        QByteArray expected;
        for (int piece = 0; piece < 20; ++piece) {
            const QByteArray chunk = QByteArray::number(piece) + 'K';
            expected += chunk;
            QVERIFY(peer->send(chunk));
            QTest::qWait(piece % 3 == 0 ? 15 : 0);
        }
        QCOMPARE(collect(*control, expected.size()), expected);
    }

    void discardDropsWhatCameBefore() {
        control->setPort(peer->port());
        QVERIFY2(control->open(), qPrintable(control->lastErrorText()));
        // Some of it read into the control already, the rest still with the driver.
        QVERIFY(peer->send("stale bytes "));
        QTest::qWait(100);
        QVERIFY(peer->send("from before"));
        QThread::msleep(100);
        control->discardInput();
        QVERIFY(peer->send("K"));
        QCOMPARE(collect(*control, 1), QByteArray("K"));
        QCOMPARE(collect(*control, 1, 200), QByteArray());
    }

    void vanishedPortRaisesOneError() {
        control->setPort(peer->port());
        QVERIFY2(control->open(), qPrintable(control->lastErrorText()));
        QSignalSpy errors(control.get(), &SerialControl::errorOccurred);
        QSignalSpy data(control.get(), &SerialControl::dataAvailable);
        peer->hangUp();
        QVERIFY(errors.wait(5000));
        QVERIFY(control->lastErrorCode() != SerialControl::NoError);
        // A dead port is reported once, not again on every turn of the loop.
        QTest::qWait(300);
        QCOMPARE(errors.count(), 1);
        QVERIFY(data.count() <= 1);
        control->close();
        QVERIFY(!control->isOpen());
    }

    void closeReleasesThePort() {
        control->close(); // harmless before any open
        control->setPort(peer->port());
        QVERIFY(control->open());
        QVERIFY(control->open()); // already open: still true, same port
        control->close();
        QVERIFY(!control->isOpen());
        control->close();
        QCOMPARE(control->write("H"), -1);

        auto other = createNativeSerialControl();
        other->setPort(peer->port());
        QVERIFY2(other->open(), qPrintable(other->lastErrorText()));
        QCOMPARE(other->write("H"), 1);
        QCOMPARE(peer->received(1, 3000), QByteArray("H"));
        // Binding another port closes the open one.
        other->setPort({QStringLiteral("elsewhere"), QString(), QStringLiteral("elsewhere")});
        QVERIFY(!other->isOpen());
    }

#ifdef Q_OS_WIN
    // The port list names the driver as the other platforms do: by the device
    // object the serial-port map gives, without its number.
    void portMapNamesTheDriver_data() {
        QTest::addColumn<QString>("deviceObject");
        QTest::addColumn<QString>("driver");
        QTest::newRow("FTDI") << QStringLiteral("\\Device\\VCP0") << QStringLiteral("VCP");
        QTest::newRow("Silicon Labs") << QStringLiteral("\\Device\\Silabser12") << QStringLiteral("Silabser");
        QTest::newRow("USB CDC") << QStringLiteral("\\Device\\USBSER000") << QStringLiteral("USBSER");
        QTest::newRow("no number") << QStringLiteral("\\Device\\Serial") << QStringLiteral("Serial");
        QTest::newRow("only a number") << QStringLiteral("\\Device\\7") << QStringLiteral("\\Device\\7");
    }
    void portMapNamesTheDriver() {
        QFETCH(QString, deviceObject);
        QFETCH(QString, driver);
        QCOMPARE(winportmap::driverName(deviceObject), driver);
    }
#endif

private:
    std::unique_ptr<SerialPeer> peer;
    std::unique_ptr<SerialControl> control;
};

QTEST_GUILESS_MAIN(tst_SerialControl)
#include "tst_serialcontrol.moc"
