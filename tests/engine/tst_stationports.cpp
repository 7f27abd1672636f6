// Which ports a station takes as slots when the user names none: USB adapters and
// the ports the user added, never a computer's own serial ports.
#include "engine/station/station.h"

#include <QTest>

// Lets QTest columns and QFETCH carry a PortInfo inside a QVariant; without it addColumn<PortInfo>
// does not compile.
Q_DECLARE_METATYPE(PortInfo)

class TestStationPorts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void takenByDefault_data();
    void takenByDefault();
};

void TestStationPorts::takenByDefault_data() {
    QTest::addColumn<PortInfo>("port");
    QTest::addColumn<bool>("taken");
    // This port carries every USB detail at once (vendor, product and location), the fullest case
    // of an adapter.
    PortInfo ftdi{QStringLiteral("ttyUSB0"), QStringLiteral("ftdi_sio"), QStringLiteral("/dev/ttyUSB0")};
    ftdi.vendorId = 0x0403;
    ftdi.productId = 0x6001;
    ftdi.usbLocation = QStringLiteral("1-1.2");
    // Only the USB location is set here, so the row shows that a location alone is enough for the
    // port to be taken.
    PortInfo acm{QStringLiteral("ttyACM0"), QStringLiteral("cdc_acm"), QStringLiteral("/dev/ttyACM0")};
    acm.usbLocation = QStringLiteral("3-2");
    QTest::newRow("USB adapter") << ftdi << true;
    QTest::newRow("CDC ACM port, its location alone known") << acm << true;
    QTest::newRow("built-in UART") << PortInfo{QStringLiteral("ttyS0"), QStringLiteral("serial8250"),
                                               QStringLiteral("/dev/ttyS0")}
                                   << false;
    QTest::newRow("platform UART") << PortInfo{QStringLiteral("ttyAMA0"), QStringLiteral("amba-pl011"),
                                               QStringLiteral("/dev/ttyAMA0")}
                                   << false;
    // An empty driver is refused, so a port the system could not describe stays out.
    QTest::newRow("no driver known") << PortInfo{QStringLiteral("ttyS4"), QString(),
                                                 QStringLiteral("/dev/ttyS4")}
                                     << false;
    // Taken with no USB details at all and a path outside /dev; its driver text is extra.
    QTest::newRow("added by the user")
        << PortInfo{QStringLiteral("bench-3"), QStringLiteral("extra"), QStringLiteral("/srv/ports/bench-3")}
        << true;
    QTest::newRow("Windows built-in COM1")
        << PortInfo{QStringLiteral("COM1"), QStringLiteral("Serial"), QStringLiteral("\\\\.\\COM1")} << false;
#ifdef Q_OS_WIN
    // The same port has a different expected answer on Windows and elsewhere, so the row's value
    // is fixed when the test is built.
    const bool adapterByDriver = true;
#else
    const bool adapterByDriver = false;
#endif
    // The Windows serial-port map names the driver only; elsewhere a USB adapter has its details.
    QTest::newRow("adapter known by its driver alone")
        << PortInfo{QStringLiteral("COM7"), QStringLiteral("VCP"), QStringLiteral("\\\\.\\COM7")}
        << adapterByDriver;
}

void TestStationPorts::takenByDefault() {
    QFETCH(PortInfo, port);
    QFETCH(bool, taken);
    // Static, so the rule is checked on one PortInfo without a platform or a running station.
    QCOMPARE(Station::takenByDefault(port), taken);
}

QTEST_GUILESS_MAIN(TestStationPorts)
#include "tst_stationports.moc"
