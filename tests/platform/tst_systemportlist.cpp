#include "platform/systemportlist.h"

#include <QtTest>

// Where a port's adapter sits on the USB bus, read from the resolved sysfs
// device path of its tty as the kernel lays it out for each kind of driver.
class TestSystemPortList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void usbLocation_data() {
        QTest::addColumn<QString>("devicePath");
        QTest::addColumn<QString>("location");
        // usb-serial drivers put their port below the interface.
        QTest::newRow("ftdi_sio behind a hub")
            << "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.0/ttyUSB0"
            << "1-1.2";
        QTest::newRow("cp210x on a root port")
            << "/sys/devices/pci0000:00/0000:00:14.0/usb3/3-4/3-4:1.0/ttyUSB1"
            << "3-4";
        QTest::newRow("second interface of a dual adapter, two hubs deep")
            << "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1.4/2-1.4.3/2-1.4.3:1.1/ttyUSB2"
            << "2-1.4.3";
        // cdc_acm: the tty's device is the interface itself.
        QTest::newRow("cdc_acm") << "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-9/1-9:1.0"
                                 << "1-9";
        // A legacy UART's PNP name has colons and dots but no bus path.
        QTest::newRow("on-board UART") << "/sys/devices/pnp0/00:00/00:00:0/00:00:0.0"
                                       << "";
        QTest::newRow("platform serial") << "/sys/devices/platform/serial8250/tty/ttyS1"
                                         << "";
        QTest::newRow("no sysfs entry (a pseudo-terminal)") << ""
                                                            << "";
    }
    void usbLocation() {
        QFETCH(QString, devicePath);
        QFETCH(QString, location);
        QCOMPARE(SystemPortList::usbLocationFromDevicePath(devicePath), location);
    }
};

QTEST_GUILESS_MAIN(TestSystemPortList)
#include "tst_systemportlist.moc"
