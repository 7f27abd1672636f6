// How tarnwick-cli's --port NAME finds a port in the list, macOS names included.
#include "platform/portnames.h"

#include "platform/systemportlist.h"

#include <QTest>

class tst_PortNames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resolvesMacNames_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("opened");

        QTest::newRow("call-out name, as 'ports' prints it") << "cu.usbserial-A10K3Q"
                                                             << "/dev/cu.usbserial-A10K3Q";
        QTest::newRow("call-out path") << "/dev/cu.usbserial-A10K3Q"
                                       << "/dev/cu.usbserial-A10K3Q";
        QTest::newRow("dial-in name gives its call-out twin") << "tty.usbserial-A10K3Q"
                                                              << "/dev/cu.usbserial-A10K3Q";
        QTest::newRow("dial-in path gives its call-out twin") << "/dev/tty.usbserial-A10K3Q"
                                                              << "/dev/cu.usbserial-A10K3Q";
        QTest::newRow("a listed dial-in port is itself") << "tty.usbserial-B20X7M"
                                                         << "/dev/tty.usbserial-B20X7M";
        QTest::newRow("dial-in name of an adapter not plugged in") << "tty.usbserial-0001" << QString();
    }
    void resolvesMacNames() {
        QFETCH(QString, given);
        QFETCH(QString, opened);

        SystemPortList list;
        list.addExtraPort({QStringLiteral("cu.usbserial-A10K3Q"), QStringLiteral("FT232R USB UART"),
                           QStringLiteral("/dev/cu.usbserial-A10K3Q")});
        list.addExtraPort({QStringLiteral("tty.usbserial-B20X7M"), QStringLiteral("FT232R USB UART"),
                           QStringLiteral("/dev/tty.usbserial-B20X7M")});

        const auto port = PortNames::resolve(list, given);

        QCOMPARE(port ? port->systemLocation : QString(), opened);
    }
};

QTEST_GUILESS_MAIN(tst_PortNames)
#include "tst_portnames.moc"
