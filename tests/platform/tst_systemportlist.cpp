#include "platform/systemportlist.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

bool listed(SystemPortList& list, const PortInfo& wanted) {
    const auto ports = list.all();
    return std::any_of(ports.cbegin(), ports.cend(), [&wanted](const PortInfo& port) {
        return port.systemLocation == wanted.systemLocation;
    });
}

} // namespace

// Where a port's adapter sits on the USB bus, read from the resolved sysfs
// device path of its tty as the kernel lays it out for each kind of driver;
// and whether a port is still there, asked after that port alone.
class TestSystemPortList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What find() says of a port must be what the whole list says: a port opened
    // after a "still there" that the list denies would be another device's.
    void findAgreesWithTheList_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("present");
        QTest::newRow("an entry of the folder") << "" << true;
        QTest::newRow("an entry whose terminal has gone") << "target removed" << true;
        QTest::newRow("the entry removed (the cable pulled)") << "entry removed" << false;
        QTest::newRow("the entry replaced by a file") << "entry replaced" << true;
        QTest::newRow("the port taken off the list by name") << "port removed" << false;
        QTest::newRow("the folder no longer watched (another list)") << "other list" << false;
    }
    void findAgreesWithTheList() {
        QFETCH(QString, change);
        QFETCH(bool, present);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("ports"));
        QVERIFY(QDir().mkpath(folder));
        const QString target = dir.filePath(QStringLiteral("terminal"));
        QFile terminal(target);
        QVERIFY(terminal.open(QIODevice::WriteOnly));
        terminal.close();
        QVERIFY(QFile::link(target, QDir(folder).filePath(QStringLiteral("slot1"))));

        SystemPortList list;
        list.addExtraFolder(folder);
        const auto ports = list.all();
        const auto it = std::find_if(ports.cbegin(), ports.cend(), [](const PortInfo& port) {
            return port.name == QLatin1String("slot1");
        });
        QVERIFY(it != ports.cend());
        const PortInfo port = *it;
        QVERIFY(list.find(port));

        SystemPortList other;
        SystemPortList& asked = change == QLatin1String("other list") ? other : list;
        if (change == QLatin1String("target removed"))
            QVERIFY(QFile::remove(target));
        if (change == QLatin1String("entry removed"))
            QVERIFY(QFile::remove(port.systemLocation));
        if (change == QLatin1String("entry replaced")) {
            QVERIFY(QFile::remove(port.systemLocation));
            QFile file(port.systemLocation);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        if (change == QLatin1String("port removed"))
            list.removePort(port.name);

        const auto found = asked.find(port);
        QCOMPARE(found.has_value(), present);
        QCOMPARE(found.has_value(), listed(asked, port));
        if (found)
            QCOMPARE(found->systemLocation, port.systemLocation);
    }

    // Ports the caller added, and ports of the system as it lists them now.
    void findAddedAndSystemPorts() {
        SystemPortList list;
        PortInfo added{QStringLiteral("sim0"), QStringLiteral("simulated"), QStringLiteral("/dev/pts/999")};
        QVERIFY(!list.find(added));
        list.addExtraPort(added);
        QVERIFY(list.find(added));
        list.removePort(added.name);
        QVERIFY(!list.find(added));

        // Every port the system lists is found; one it does not, however it is named, is not.
        for (const auto& port : list.all())
            QVERIFY2(list.find(port), qPrintable(port.systemLocation));
        const PortInfo none{QStringLiteral("ttyNOSUCH9"), QString(), QStringLiteral("/dev/ttyNOSUCH9")};
        QVERIFY(!list.find(none));
        QVERIFY(!list.find(PortInfo{}));
    }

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
