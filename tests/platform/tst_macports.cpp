// Which of the ports macOS lists Tarnwick offers, probes and opens: port lists as a Mac gives them
// (each adapter as a call-out and a dial-in port, and the Mac's own ports), checked on any system.
#include "platform/macports.h"

#include <QTest>

namespace {

// A port as Qt's serial-port module reports it on macOS: its name without /dev/, its device path.
PortInfo macPort(const QString& name) {
    return {name, QStringLiteral("driver of ") + name, QStringLiteral("/dev/") + name};
}

QList<PortInfo> macPorts(const QStringList& names) {
    QList<PortInfo> ports;
    for (const auto& name : names)
        ports.append(macPort(name));
    return ports;
}

} // namespace

class tst_MacPorts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keepsEachDevicesCallOutPortOnly_data() {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("offered");

        QTest::newRow("FTDI") << QStringList{"cu.usbserial-A10K3Q", "tty.usbserial-A10K3Q"}
                              << QStringList{"cu.usbserial-A10K3Q"};
        QTest::newRow("CP210x, Silicon Labs' driver")
            << QStringList{"tty.SLAB_USBtoUART", "cu.SLAB_USBtoUART"} << QStringList{"cu.SLAB_USBtoUART"};
        QTest::newRow("CP210x, the driver macOS brings")
            << QStringList{"cu.usbserial-0001", "tty.usbserial-0001"} << QStringList{"cu.usbserial-0001"};
        QTest::newRow("CH340, WCH's driver") << QStringList{"cu.wchusbserial1410", "tty.wchusbserial1410"}
                                             << QStringList{"cu.wchusbserial1410"};
        QTest::newRow("CH340, the driver macOS brings")
            << QStringList{"cu.usbserial-1410", "tty.usbserial-1410"} << QStringList{"cu.usbserial-1410"};
        QTest::newRow("the Mac's own ports") << QStringList{"cu.Bluetooth-Incoming-Port",
                                                            "tty.Bluetooth-Incoming-Port",
                                                            "cu.debug-console",
                                                            "tty.debug-console",
                                                            "cu.wlan-debug",
                                                            "tty.wlan-debug"}
                                             << QStringList{};
        // Several adapters at a service bench, the Mac's own ports among them, in the order the
        // system gives; the order is kept (the list sorts afterwards).
        QTest::newRow("a Mac with three adapters")
            << QStringList{"cu.Bluetooth-Incoming-Port", "tty.Bluetooth-Incoming-Port", "cu.debug-console",
                           "tty.debug-console",          "tty.usbserial-A10K3Q",        "cu.usbserial-A10K3Q",
                           "cu.usbserial-0001",          "tty.usbserial-0001",          "cu.wchusbserial1410",
                           "tty.wchusbserial1410"}
            << QStringList{"cu.usbserial-A10K3Q", "cu.usbserial-0001", "cu.wchusbserial1410"};
        // A Bluetooth serial device the user paired is a device of its own, not the Mac's service.
        QTest::newRow("a paired Bluetooth device")
            << QStringList{"cu.HC-05-SerialPort", "tty.HC-05-SerialPort", "cu.Bluetooth-Incoming-Port"}
            << QStringList{"cu.HC-05-SerialPort"};
        // Only a dial-in port whose own twin is there goes; hiding one with no twin would hide the
        // device.
        QTest::newRow("a dial-in port without its twin")
            << QStringList{"cu.usbserial-A10K3Q", "tty.usbserial-B20X7M"}
            << QStringList{"cu.usbserial-A10K3Q", "tty.usbserial-B20X7M"};
        // Names of other systems start with "tty" but not "tty.".
        QTest::newRow("Linux names") << QStringList{"ttyS0", "ttyUSB0", "ttyACM0"}
                                     << QStringList{"ttyS0", "ttyUSB0", "ttyACM0"};
        QTest::newRow("no ports") << QStringList{} << QStringList{};
    }
    void keepsEachDevicesCallOutPortOnly() {
        QFETCH(QStringList, listed);
        QFETCH(QStringList, offered);

        const auto kept = MacPorts::callOutOnly(macPorts(listed));

        QStringList names;
        for (const auto& port : kept) {
            names.append(port.name);
            // The port is passed on as listed: the control opens its own device, never its twin's.
            QCOMPARE(port.systemLocation, QStringLiteral("/dev/") + port.name);
            QCOMPARE(port.driverName, macPort(port.name).driverName);
        }
        QCOMPARE(names, offered);
    }

    void namesTheCallOutTwinOfADialInPort_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("twin");

        QTest::newRow("name") << "tty.usbserial-A10K3Q"
                              << "cu.usbserial-A10K3Q";
        QTest::newRow("path") << "/dev/tty.usbserial-A10K3Q"
                              << "/dev/cu.usbserial-A10K3Q";
        QTest::newRow("CH340, WCH's driver") << "/dev/tty.wchusbserial1410"
                                             << "/dev/cu.wchusbserial1410";
        QTest::newRow("already call-out") << "cu.usbserial-A10K3Q" << QString();
        QTest::newRow("Linux name") << "ttyUSB0" << QString();
        QTest::newRow("Linux path") << "/dev/ttyUSB0" << QString();
        QTest::newRow("the terminal itself") << "/dev/tty" << QString();
        QTest::newRow("prefix alone") << "tty." << QString();
        QTest::newRow("Windows") << "COM5" << QString();
    }
    void namesTheCallOutTwinOfADialInPort() {
        QFETCH(QString, given);
        QFETCH(QString, twin);
        QCOMPARE(MacPorts::callOutTwin(given), twin);
    }
};

QTEST_GUILESS_MAIN(tst_MacPorts)
#include "tst_macports.moc"
