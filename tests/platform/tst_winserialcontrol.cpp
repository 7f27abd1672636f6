// The Win32 serial control's decisions on what real drivers answer, played
// through its seam of Win32 calls: waits that drivers abort on a live port and
// on a removed one, a driver that aborts every wait or cannot arm one, writes
// that fail as on removal or never finish, input dropped while a read holds it,
// the FTDI latency timer, and opens that take seconds. The contract suite
// checks the same control on a real port under Wine.
#include "fakewincommapi.h"
#include "platform/winportmap.h"
#include "platform/winserialcontrol.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(FakeWinCommApi::Wait)
Q_DECLARE_METATYPE(FakeWinCommApi::Write)

namespace {

// Runs the event loop until `want` bytes have come in or the time is up.
QByteArray collect(SerialControl& control, qsizetype want, int timeoutMs = 2000) {
    QByteArray got;
    QDeadlineTimer deadline(timeoutMs);
    while (got.size() < want && !deadline.hasExpired()) {
        QTest::qWait(5);
        got.append(control.readAll());
    }
    return got;
}

} // namespace

class tst_WinSerialControl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        driver = std::make_shared<FakeWinCommApi>();
        control = std::make_unique<WinSerialControl>(driver);
        control->setPort({QStringLiteral("COM5"), QStringLiteral("VCP"), QStringLiteral("COM5")});
    }
    void cleanup() {
        driver->releaseOpens();
        control.reset();
        QVERIFY2(driver->violations().isEmpty(), qPrintable(driver->violations().join(QStringLiteral("; "))));
        driver.reset();
    }

    void opensWithTheLinkSettings() {
        QVERIFY(control->open());
        const DCB dcb = driver->appliedDcb();
        QCOMPARE(dcb.BaudRate, DWORD(CBR_38400));
        QCOMPARE(dcb.ByteSize, BYTE(8));
        QCOMPARE(dcb.Parity, BYTE(NOPARITY));
        QCOMPARE(dcb.StopBits, BYTE(ONESTOPBIT));
        QCOMPARE(DWORD(dcb.fDtrControl), DWORD(DTR_CONTROL_DISABLE));
        // No parity check, no flow control of either kind, no byte dropped or replaced.
        const std::pair<const char*, DWORD> off[] = {
            {"fParity", dcb.fParity},
            {"fOutxCtsFlow", dcb.fOutxCtsFlow},
            {"fOutxDsrFlow", dcb.fOutxDsrFlow},
            {"fDsrSensitivity", dcb.fDsrSensitivity},
            {"fOutX", dcb.fOutX},
            {"fInX", dcb.fInX},
            {"fNull", dcb.fNull},
            {"fErrorChar", dcb.fErrorChar},
            {"fAbortOnError", dcb.fAbortOnError},
        };
        for (const auto& [name, value] : off)
            QVERIFY2(value == 0, name);
        QCOMPARE(DWORD(dcb.fBinary), DWORD(1));
        // The driver reported no XON/XOFF characters, and refuses equal ones.
        QCOMPARE(dcb.XonChar, char(0x11));
        QCOMPARE(dcb.XoffChar, char(0x13));
        // Reads return at once with what the driver holds; comm events wake the control.
        const COMMTIMEOUTS timeouts = driver->timeouts();
        QCOMPARE(timeouts.ReadIntervalTimeout, DWORD(MAXDWORD));
        QCOMPARE(timeouts.ReadTotalTimeoutConstant, DWORD(0));
        QCOMPARE(timeouts.ReadTotalTimeoutMultiplier, DWORD(0));
        QCOMPARE(driver->mask(), DWORD(EV_RXCHAR | EV_ERR));
        QCOMPARE(driver->pending(FakeWinCommApi::Kind::Wait), 1);

        QSignalSpy data(control.get(), &SerialControl::dataAvailable);
        driver->deviceSends("\x01\x1D");
        QCOMPARE(collect(*control, 2), QByteArray("\x01\x1D"));
        QCOMPARE(driver->pending(FakeWinCommApi::Kind::Wait), 1);
    }

    // Drivers end a live wait now and then (usbser.sys on Windows 11, FTDI on
    // suspend), and every wait when the adapter is unplugged.
    void abortedWait_data() {
        QTest::addColumn<bool>("removed");
        QTest::newRow("live port") << false;
        QTest::newRow("removed port") << true;
    }
    void abortedWait() {
        QFETCH(bool, removed);
        QVERIFY(control->open());
        QSignalSpy errors(control.get(), &SerialControl::errorOccurred);
        if (removed) {
            driver->unplug();
            QTRY_COMPARE(errors.count(), 1);
            QCOMPARE(control->lastErrorCode(), int(SerialControl::ResourceError));
            QVERIFY(!control->lastErrorText().isEmpty());
            QVERIFY(!control->isOpen());
            QCOMPARE(control->write("H"), qint64(-1));
            QTest::qWait(100);
            QCOMPARE(errors.count(), 1);
            return;
        }
        // Bytes that came while the wait was being aborted raise no event of their own.
        driver->abortWait("late");
        QCOMPARE(collect(*control, 4), QByteArray("late"));
        QCOMPARE(driver->pending(FakeWinCommApi::Kind::Wait), 1);
        QCOMPARE(driver->pending(FakeWinCommApi::Kind::Read), 0);
        driver->deviceSends("K");
        QCOMPARE(collect(*control, 1), QByteArray("K"));
        QVERIFY(control->isOpen());
        QCOMPARE(errors.count(), 0);
    }

    // A wait that fails to arm, or a driver that aborts every wait at once:
    // reads that wait for bytes take over, without spinning on the waits.
    void driverThatCannotWait_data() {
        QTest::addColumn<FakeWinCommApi::Wait>("behaviour");
        QTest::addColumn<int>("mostWaits");
        QTest::newRow("wait cannot be armed") << FakeWinCommApi::Wait::CannotArm << 1;
        QTest::newRow("every wait aborted at once (Wine on a pseudo-terminal)")
            << FakeWinCommApi::Wait::AbortAtOnce << WinSerialControl::AbortedWaitLimit;
    }
    void driverThatCannotWait() {
        QFETCH(FakeWinCommApi::Wait, behaviour);
        QFETCH(int, mostWaits);
        driver->waitBehaviour = behaviour;
        QSignalSpy errors(control.get(), &SerialControl::errorOccurred);
        QVERIFY(control->open());
        QTRY_COMPARE(driver->pending(FakeWinCommApi::Kind::Read), 1);
        QTest::qWait(100);
        QCOMPARE(driver->waitsArmed(), mostWaits);
        QCOMPARE(driver->mask(), DWORD(0));
        QCOMPARE(driver->timeouts().ReadIntervalTimeout, DWORD(1));
        driver->deviceSends("abc");
        QCOMPARE(collect(*control, 3), QByteArray("abc"));
        driver->deviceSends("de");
        QCOMPARE(collect(*control, 2), QByteArray("de"));
        QCOMPARE(errors.count(), 0);
    }

    // A port that cannot be listened to is not opened: false, and no error event.
    void portGoneBeforeTheFirstWait() {
        driver->waitBehaviour = FakeWinCommApi::Wait::CannotArm;
        driver->portGone = true;
        QSignalSpy errors(control.get(), &SerialControl::errorOccurred);
        QVERIFY(!control->open());
        QVERIFY(!control->isOpen());
        QVERIFY(control->lastErrorCode() != SerialControl::NoError);
        QVERIFY(!control->lastErrorText().isEmpty());
        QCOMPARE(driver->openPorts(), 0);
        QTest::qWait(50);
        QCOMPARE(errors.count(), 0);
    }

    void failedWrite_data() {
        QTest::addColumn<DWORD>("error");
        QTest::addColumn<FakeWinCommApi::Write>("when");
        QTest::addColumn<bool>("removal");
        const std::pair<const char*, DWORD> removalErrors[] = {
            {"ERROR_GEN_FAILURE", ERROR_GEN_FAILURE},
            {"ERROR_BAD_COMMAND", ERROR_BAD_COMMAND},
            {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED},
            {"ERROR_DEVICE_REMOVED", ERROR_DEVICE_REMOVED},
            {"ERROR_OPERATION_ABORTED", ERROR_OPERATION_ABORTED},
        };
        for (const auto& [name, error] : removalErrors) {
            QTest::addRow("%s at once", name) << error << FakeWinCommApi::Write::FailAtOnce << true;
            QTest::addRow("%s on completion", name) << error << FakeWinCommApi::Write::FailLater << true;
        }
        QTest::newRow("not a removal")
            << DWORD(ERROR_INVALID_PARAMETER) << FakeWinCommApi::Write::FailLater << false;
    }
    void failedWrite() {
        QFETCH(DWORD, error);
        QFETCH(FakeWinCommApi::Write, when);
        QFETCH(bool, removal);
        QVERIFY(control->open());
        QSignalSpy errors(control.get(), &SerialControl::errorOccurred);
        driver->writeBehaviour = when;
        driver->writeError = error;
        QCOMPARE(control->write("R"), qint64(-1));
        if (removal) {
            QCOMPARE(errors.count(), 1);
            QCOMPARE(control->lastErrorCode(), int(SerialControl::ResourceError));
            QVERIFY(!control->isOpen());
            QCOMPARE(control->write("R"), qint64(-1));
            QTest::qWait(50);
            QCOMPARE(errors.count(), 1);
        } else {
            QCOMPARE(control->lastErrorCode(), int(SerialControl::WriteError));
            QVERIFY(control->isOpen());
            driver->writeBehaviour = FakeWinCommApi::Write::Complete;
            QCOMPARE(control->write("R"), qint64(1));
            QCOMPARE(errors.count(), 0);
        }
    }

    void writeThatNeverFinishesIsCancelled() {
        QVERIFY(control->open());
        QSignalSpy errors(control.get(), &SerialControl::errorOccurred);
        driver->writeBehaviour = FakeWinCommApi::Write::Hang;
        const QByteArray command(14, '\x55');
        QCOMPARE(control->write(command), qint64(-1));
        QCOMPARE(driver->cancelledWrites(), 1);
        const QList<DWORD> waits = driver->boundedWaits();
        QCOMPARE(waits.size(), 1);
        // Longer than the driver's own write timeout, short enough for a user to wait.
        QVERIFY2(waits.first() > WinSerialControl::WriteTimeoutMs + command.size() && waits.first() <= 5000,
                 qPrintable(QString::number(waits.first())));
        QCOMPARE(control->lastErrorCode(), int(SerialControl::WriteError));
        QVERIFY(control->isOpen());
        QCOMPARE(errors.count(), 0);
        driver->writeBehaviour = FakeWinCommApi::Write::Complete;
        QCOMPARE(control->write("K"), qint64(1));
        QCOMPARE(driver->written(), QByteArray("K"));
    }

    // With reads pending (where the driver cannot wait), discarding must also
    // drop what the outstanding read has taken from the driver already.
    void discardDropsWhatAPendingReadHolds_data() {
        QTest::addColumn<QByteArray>("held");
        QTest::newRow("read completed, not yet handled") << QByteArray("stale");
        QTest::newRow("read still waiting") << QByteArray();
    }
    void discardDropsWhatAPendingReadHolds() {
        QFETCH(QByteArray, held);
        driver->waitBehaviour = FakeWinCommApi::Wait::CannotArm;
        QVERIFY(control->open());
        if (!held.isEmpty())
            driver->deviceSends(held);
        QSignalSpy data(control.get(), &SerialControl::dataAvailable);
        control->discardInput();
        QVERIFY(driver->purges().contains(DWORD(PURGE_RXABORT | PURGE_RXCLEAR)));
        QTRY_COMPARE(driver->pending(FakeWinCommApi::Kind::Read), 1);
        QTest::qWait(50);
        QCOMPARE(data.count(), 0);
        QCOMPARE(control->readAll(), QByteArray());
        driver->deviceSends("K");
        QCOMPARE(collect(*control, 1), QByteArray("K"));
    }

    // The read that discardInput() starts again later must not act on a port
    // that has been closed and opened again meanwhile.
    void discardThenReopen() {
        driver->waitBehaviour = FakeWinCommApi::Wait::CannotArm;
        QVERIFY(control->open());
        driver->deviceSends("stale");
        control->discardInput();
        control->close();
        QVERIFY(control->open());
        QTest::qWait(100);
        QCOMPARE(driver->pending(FakeWinCommApi::Kind::Read), 1);
        driver->deviceSends("K");
        QCOMPARE(collect(*control, 1), QByteArray("K"));
        QCOMPARE(collect(*control, 1, 100), QByteArray());
    }

    void latencyHint_data() {
        QTest::addColumn<std::optional<int>>("latency");
        QTest::addColumn<bool>("hint");
        QTest::newRow("FTDI, 16 ms (the driver's default)") << std::optional<int>(16) << true;
        QTest::newRow("FTDI, 2 ms") << std::optional<int>(2) << true;
        QTest::newRow("FTDI, 1 ms") << std::optional<int>(1) << false;
        QTest::newRow("not an FTDI adapter") << std::optional<int>() << false;
    }
    void latencyHint() {
        QFETCH(std::optional<int>, latency);
        QFETCH(bool, hint);
        driver->latency = latency;
        QVERIFY(control->open());
        QCOMPARE(driver->latencyAskedFor(), QStringList{QStringLiteral("COM5")});
        const QString text = control->latencyHint();
        if (!hint) {
            QCOMPARE(text, QString());
            return;
        }
        for (const QString& part : {QStringLiteral("COM5"), QString::number(*latency) + QStringLiteral(" ms"),
                                    QStringLiteral("Device Manager"), QStringLiteral("Port Settings"),
                                    QStringLiteral("Latency Timer (msec)")})
            QVERIFY2(text.contains(part), qPrintable(text));
    }

    // The registry search itself, on a copy of the FTDI driver's layout.
    void latencyTimerFromTheRegistry_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<std::optional<int>>("latency");
        QTest::newRow("adapter at 16 ms") << QStringLiteral("COM9") << std::optional<int>(16);
        QTest::newRow("port name in other case") << QStringLiteral("com9") << std::optional<int>(16);
        QTest::newRow("second instance, 1 ms") << QStringLiteral("COM12") << std::optional<int>(1);
        QTest::newRow("no LatencyTimer value") << QStringLiteral("COM3") << std::optional<int>();
        QTest::newRow("no FTDI device has the port") << QStringLiteral("COM4") << std::optional<int>();
    }
    void latencyTimerFromTheRegistry() {
        QFETCH(QString, port);
        QFETCH(std::optional<int>, latency);
        const QString root = QStringLiteral("Software\\Tarnwick tests\\FTDIBUS");
        const auto removeTree =
            qScopeGuard([] { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tarnwick tests"); });
        const auto add = [&root](const QString& instance, const QString& portName,
                                 std::optional<DWORD> timer) {
            const QString path = root + QLatin1Char('\\') + instance + QStringLiteral("\\Device Parameters");
            HKEY key = nullptr;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(path.utf16()), 0, nullptr,
                                0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
                return false;
            RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName.utf16()),
                           static_cast<DWORD>((portName.size() + 1) * 2));
            if (timer)
                RegSetValueExW(key, L"LatencyTimer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*timer),
                               sizeof(DWORD));
            RegCloseKey(key);
            return true;
        };
        QVERIFY(
            add(QStringLiteral("VID_0403+PID_6001+A10K1234A\\0000"), QStringLiteral("COM3"), std::nullopt));
        QVERIFY(add(QStringLiteral("VID_0403+PID_6001+FT9Q2X7BA\\0000"), QStringLiteral("COM9"), 16));
        QVERIFY(add(QStringLiteral("VID_0403+PID_6015+DK0AB12CA\\0000"), QStringLiteral("COM11"), 16));
        QVERIFY(add(QStringLiteral("VID_0403+PID_6015+DK0AB12CA\\0001"), QStringLiteral("COM12"), 1));
        QCOMPARE(winportmap::ftdiLatencyTimer(port, HKEY_CURRENT_USER, root), latency);
    }

    void slowOpenLeavesTheCallerFree() {
        driver->holdOpens();
        QSignalSpy finished(control.get(), &SerialControl::openFinished);
        QThread* raisedOn = nullptr;
        connect(
            control.get(), &SerialControl::openFinished, this,
            [&raisedOn] { raisedOn = QThread::currentThread(); }, Qt::DirectConnection);
        QElapsedTimer took;
        took.start();
        control->openAsync();
        QVERIFY2(took.elapsed() < 1000, "openAsync() waited for the open");
        QTRY_COMPARE(driver->openThreads().size(), 1);
        QVERIFY(driver->openThreads().first() != QThread::currentThread());
        QTest::qWait(100);
        QCOMPARE(finished.count(), 0);
        QVERIFY(!control->isOpen());

        driver->releaseOpens();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(raisedOn, QThread::currentThread());
        QVERIFY(control->isOpen());
        QCOMPARE(driver->appliedDcb().BaudRate, DWORD(CBR_38400));
        QCOMPARE(control->write("H"), qint64(1));
        driver->deviceSends("K");
        QCOMPARE(collect(*control, 1), QByteArray("K"));
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
    }

    void failedAsyncOpen() {
        driver->openError = ERROR_ACCESS_DENIED;
        QSignalSpy finished(control.get(), &SerialControl::openFinished);
        QSignalSpy errors(control.get(), &SerialControl::errorOccurred);
        control->openAsync();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(control->lastErrorCode(), int(SerialControl::PermissionError));
        QVERIFY(!control->lastErrorText().isEmpty());
        QVERIFY(!control->isOpen());
        QCOMPARE(errors.count(), 0);
    }

    void abandonedOpen_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("closed") << QStringLiteral("close");
        QTest::newRow("bound to another port") << QStringLiteral("setPort");
        QTest::newRow("control destroyed") << QStringLiteral("destroy");
    }
    void abandonedOpen() {
        QFETCH(QString, how);
        driver->holdOpens();
        QSignalSpy finished(control.get(), &SerialControl::openFinished);
        control->openAsync();
        QTRY_COMPARE(driver->openThreads().size(), 1);
        if (how == QLatin1String("close"))
            control->close();
        else if (how == QLatin1String("setPort"))
            control->setPort({QStringLiteral("COM6"), QString(), QStringLiteral("COM6")});
        else
            control.reset();
        driver->releaseOpens();
        // The port opened late is closed again, and nobody hears of it.
        QTRY_COMPARE(driver->portsOpened(), 1);
        QTRY_COMPARE(driver->openPorts(), 0);
        QTest::qWait(100);
        QCOMPARE(finished.count(), 0);
        if (control)
            QVERIFY(!control->isOpen());
    }

private:
    std::shared_ptr<FakeWinCommApi> driver;
    std::unique_ptr<WinSerialControl> control;
};

QTEST_GUILESS_MAIN(tst_WinSerialControl)
#include "tst_winserialcontrol.moc"
