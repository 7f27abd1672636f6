#include "platform/systemportlist.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <utility>

Q_DECLARE_METATYPE(std::optional<quint16>)

namespace {

// The system's ports as a test sets them, and how often they were asked for.
struct SystemPorts {
    QList<PortInfo> ports;
    int reads = 0;
    SystemPortList::SystemRead read() {
        return [this] {
            ++reads;
            return ports;
        };
    }
};

PortInfo usbPort(const QString& name, const QString& serial) {
    PortInfo port{name, QStringLiteral("ftdi_sio"), QStringLiteral("/dev/") + name};
    port.description = QStringLiteral("FT232R USB UART");
    port.serialNumber = serial;
    port.vendorId = 0x0403;
    port.productId = 0x6001;
    port.usbLocation = QStringLiteral("1-1.2");
    return port;
}

QStringList locations(const QList<PortInfo>& ports) {
    QStringList out;
    for (const auto& port : ports)
        out << port.systemLocation;
    return out;
}

bool listed(SystemPortList& list, const PortInfo& wanted) {
    const auto ports = list.all();
    return std::any_of(ports.cbegin(), ports.cend(), [&wanted](const PortInfo& port) {
        return port.systemLocation == wanted.systemLocation;
    });
}

} // namespace

// The system's port list: where a port's adapter sits on the USB bus, a port as
// udev's event describes it, the list kept between full reads, and whether a port
// is still there, asked after that port alone.
class TestSystemPortList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fromUdevTty_data();
    void fromUdevTty();
    void notDescribedByItsEvent_data();
    void notDescribedByItsEvent();
    void noticesAmendTheKeptList();
    void fullReadReplacesTheKeptList();
    void portLeftAndPluggedAgain();
    void knownBeforeAnyFullRead();
    void knownReadsFoldersAndExtrasNow();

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

    // Where a port's adapter sits on the USB bus, read from the resolved sysfs
    // device path of its tty as the kernel lays it out for each kind of driver.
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

void TestSystemPortList::fromUdevTty_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parentDriver");
    QTest::addColumn<QString>("parentSyspath");
    QTest::addColumn<QStringList>("properties");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("driverName");
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<std::optional<quint16>>("vendorId");
    QTest::addColumn<std::optional<quint16>>("productId");
    QTest::addColumn<QString>("usbLocation");
    using Id = std::optional<quint16>;
    QTest::newRow("FTDI adapter with its serial number")
        << "ttyUSB0"
        << "ftdi_sio"
        << "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.0/ttyUSB0"
        << QStringList{"ID_MODEL=FT232R_USB_UART", "ID_VENDOR=FTDI", "ID_SERIAL_SHORT=A50285BI",
                       "ID_VENDOR_ID=0403", "ID_MODEL_ID=6001"}
        << "FT232R USB UART"
        << "ftdi_sio"
        << "A50285BI" << Id(0x0403) << Id(0x6001) << "1-1.2";
    QTest::newRow("CDC ACM port without a serial number")
        << "ttyACM0"
        << "cdc_acm"
        << "/sys/devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0"
        << QStringList{"ID_MODEL=PIC18_Bootloader", "ID_VENDOR_ID=04d8", "ID_MODEL_ID=000A"}
        << "PIC18 Bootloader"
        << "cdc_acm"
        << "" << Id(0x04d8) << Id(0x000a) << "3-2";
    QTest::newRow("no model given") << "ttyUSB1"
                                    << "cp210x"
                                    << "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/ttyUSB1"
                                    << QStringList{"ID_VENDOR_ID=10c4", "ID_MODEL_ID=ea60"} << ""
                                    << "cp210x"
                                    << "" << Id(0x10c4) << Id(0xea60) << "1-4";
    QTest::newRow("every underscore a space")
        << "ttyUSB2"
        << "ch341-uart"
        << "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB2"
        << QStringList{"ID_MODEL=_USB__Serial_", "ID_SERIAL_SHORT=under_score"} << " USB  Serial "
        << "ch341-uart"
        << "under_score" << Id() << Id() << "1-3";
    QTest::newRow("identifiers that are no 16-bit hex number")
        << "ttyUSB3"
        << "ftdi_sio"
        << "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0/ttyUSB3"
        << QStringList{"ID_MODEL=X", "ID_VENDOR_ID=04g3", "ID_MODEL_ID=16001"} << "X"
        << "ftdi_sio"
        << "" << Id() << Id() << "1-5";
    QTest::newRow("a parent bound to no driver names its model")
        << "ttyUSB4"
        << ""
        << "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-6/1-6:1.0/ttyUSB4" << QStringList{"ID_MODEL=Gadget"}
        << "Gadget"
        << "Gadget"
        << "" << Id() << Id() << "1-6";
    QTest::newRow("a port off the USB bus") << "ttyS4"
                                            << "serial"
                                            << "/sys/devices/pci0000:00/0000:00:16.3" << QStringList{} << ""
                                            << "serial"
                                            << "" << Id() << Id() << "";
}

void TestSystemPortList::fromUdevTty() {
    QFETCH(QString, name);
    QFETCH(QString, parentDriver);
    QFETCH(QString, parentSyspath);
    QFETCH(QStringList, properties);
    QHash<QByteArray, QString> values;
    for (const auto& property : properties) {
        const auto split = property.indexOf(QLatin1Char('='));
        values.insert(property.left(split).toLatin1(), property.mid(split + 1));
    }
    const auto devnode = QStringLiteral("/dev/") + name;
    const auto port = SystemPortList::fromUdevTty(name, devnode, parentDriver, parentSyspath,
                                                  [&values](const char* key) { return values.value(key); });
    QVERIFY(port);
    QCOMPARE(port->name, name);
    QCOMPARE(port->systemLocation, devnode);
    QTEST(port->description, "description");
    QTEST(port->driverName, "driverName");
    QTEST(port->serialNumber, "serialNumber");
    QTEST(port->vendorId, "vendorId");
    QTEST(port->productId, "productId");
    QTEST(port->usbLocation, "usbLocation");
}

void TestSystemPortList::notDescribedByItsEvent_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("devnode");
    QTest::addColumn<QString>("parentDriver");
    QTest::addColumn<QString>("parentSyspath");
    // A full read opens a built-in UART's node to see whether a chip answers there.
    QTest::newRow("built-in UART") << "ttyS1"
                                   << "/dev/ttyS1"
                                   << "serial8250"
                                   << "/sys/devices/platform/serial8250";
    QTest::newRow("virtual console, no parent") << "tty5"
                                                << "/dev/tty5"
                                                << ""
                                                << "";
    QTest::newRow("Bluetooth link, no parent") << "rfcomm0"
                                               << "/dev/rfcomm0"
                                               << ""
                                               << "";
    QTest::newRow("no device node") << "ttyUSB0"
                                    << ""
                                    << "ftdi_sio"
                                    << "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0";
}

void TestSystemPortList::notDescribedByItsEvent() {
    QFETCH(QString, name);
    QFETCH(QString, devnode);
    QFETCH(QString, parentDriver);
    QFETCH(QString, parentSyspath);
    const auto port = SystemPortList::fromUdevTty(name, devnode, parentDriver, parentSyspath,
                                                  [](const char*) { return QStringLiteral("x"); });
    QVERIFY(!port);
}

void TestSystemPortList::noticesAmendTheKeptList() {
    SystemPorts system;
    system.ports = {usbPort(QStringLiteral("ttyUSB3"), QStringLiteral("C")),
                    usbPort(QStringLiteral("ttyUSB1"), QStringLiteral("A"))};
    SystemPortList list(system.read());
    QCOMPARE(locations(list.all()), (QStringList{"/dev/ttyUSB1", "/dev/ttyUSB3"}));
    QCOMPARE(system.reads, 1);

    // The system's ports change, but nobody reads them again: the notices tell.
    system.ports.clear();
    list.portAppeared(usbPort(QStringLiteral("ttyUSB2"), QStringLiteral("B")));
    auto known = list.known();
    QCOMPARE(locations(known), (QStringList{"/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3"}));
    QCOMPARE(known.at(1).serialNumber, QStringLiteral("B"));
    QCOMPARE(known.at(1).vendorId, std::optional<quint16>(0x0403));

    list.portLeft(QStringLiteral("/dev/ttyUSB1"));
    list.portLeft(QStringLiteral("/dev/ttyUSB9"));
    QCOMPARE(locations(list.known()), (QStringList{"/dev/ttyUSB2", "/dev/ttyUSB3"}));
    QCOMPARE(system.reads, 1);
}

void TestSystemPortList::fullReadReplacesTheKeptList() {
    SystemPorts system;
    system.ports = {usbPort(QStringLiteral("ttyUSB0"), QStringLiteral("A"))};
    SystemPortList list(system.read());
    list.all();
    // A notice that misled (or one that was lost) lasts until the next full read.
    list.portAppeared(usbPort(QStringLiteral("ttyUSB5"), QStringLiteral("E")));
    system.ports = {usbPort(QStringLiteral("ttyUSB1"), QStringLiteral("B"))};
    QCOMPARE(locations(list.all()), QStringList{"/dev/ttyUSB1"});
    QCOMPARE(locations(list.known()), QStringList{"/dev/ttyUSB1"});
    QCOMPARE(system.reads, 2);
}

void TestSystemPortList::portLeftAndPluggedAgain() {
    SystemPorts system;
    system.ports = {usbPort(QStringLiteral("ttyUSB0"), QStringLiteral("OLD"))};
    SystemPortList list(system.read());
    list.all();
    list.portLeft(QStringLiteral("/dev/ttyUSB0"));
    QVERIFY(list.known().isEmpty());
    // Another adapter takes the same node: its own details, listed once, even if told twice.
    list.portAppeared(usbPort(QStringLiteral("ttyUSB0"), QStringLiteral("NEW")));
    list.portAppeared(usbPort(QStringLiteral("ttyUSB0"), QStringLiteral("NEW")));
    const auto known = list.known();
    QCOMPARE(locations(known), QStringList{"/dev/ttyUSB0"});
    QCOMPARE(known.first().serialNumber, QStringLiteral("NEW"));
    QCOMPARE(system.reads, 1);
}

void TestSystemPortList::knownBeforeAnyFullRead() {
    SystemPorts system;
    system.ports = {usbPort(QStringLiteral("ttyUSB0"), QStringLiteral("A"))};
    SystemPortList list(system.read());
    // Nothing is kept yet to amend: the first list is a full one.
    list.portAppeared(usbPort(QStringLiteral("ttyUSB7"), QStringLiteral("G")));
    QCOMPARE(locations(list.known()), QStringList{"/dev/ttyUSB0"});
    QCOMPARE(system.reads, 1);
    list.known();
    QCOMPARE(system.reads, 1);
}

void TestSystemPortList::knownReadsFoldersAndExtrasNow() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    SystemPorts system;
    system.ports = {usbPort(QStringLiteral("ttyUSB0"), QStringLiteral("A"))};
    SystemPortList list(system.read());
    list.addExtraFolder(folder.path());
    list.addPortFirst({QStringLiteral("sim-first"), QStringLiteral("pty"), QStringLiteral("/dev/pts/90")});
    QCOMPARE(locations(list.all()), (QStringList{"/dev/pts/90", "/dev/ttyUSB0"}));

    const auto bench = QDir(folder.path()).filePath(QStringLiteral("bench-1"));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), bench));
    list.addExtraPort({QStringLiteral("sim-extra"), QStringLiteral("pty"), QStringLiteral("/dev/pts/91")});
    auto known = list.known();
    QCOMPARE(locations(known), (QStringList{"/dev/pts/90", "/dev/ttyUSB0", "/dev/pts/91", bench}));
    QCOMPARE(known.last().driverName, QStringLiteral("extra"));

    QVERIFY(QFile::remove(bench));
    list.removePort(QStringLiteral("ttyUSB0"));
    QCOMPARE(locations(list.known()), (QStringList{"/dev/pts/90", "/dev/pts/91"}));
    QCOMPARE(system.reads, 1);
}

QTEST_GUILESS_MAIN(TestSystemPortList)
#include "tst_systemportlist.moc"
