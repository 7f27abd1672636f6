// The administrator's PIN: PBKDF2-HMAC-SHA256 against published vectors, no PIN
// until one is set, the file holding nothing the PIN can be read from, and the
// PIN dialog refusing what it must.
#include "gui/station/adminpin.h"
#include "gui/station/pindialog.h"

#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestAdminPin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pbkdf2_data();
    void pbkdf2();
    void setAndCheck();
    void damagedStore_data();
    void damagedStore();
    void dialogSet_data();
    void dialogSet();
    void dialogEnter();
};

void TestAdminPin::pbkdf2_data() {
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<QByteArray>("expected");
    // RFC 7914, section 11, and the widely published PBKDF2-HMAC-SHA256 vectors.
    QTest::newRow("1 iteration") << QByteArray("password") << QByteArray("salt") << 1
                                 << QByteArray(
                                        "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    QTest::newRow("4096 iterations")
        << QByteArray("password") << QByteArray("salt") << 4096
        << QByteArray("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
    QTest::newRow("two blocks") << QByteArray("passwd") << QByteArray("salt") << 1
                                << QByteArray(
                                       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                                       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
}

void TestAdminPin::pbkdf2() {
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, iterations);
    QFETCH(QByteArray, expected);
    const auto key = QByteArray::fromHex(expected);
    QCOMPARE(AdminPin::pbkdf2(password, salt, iterations, static_cast<int>(key.size())).toHex(), expected);
}

void TestAdminPin::setAndCheck() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state/admin-pin.json"));
    AdminPin pin(path);
    // No default: nothing opens a store that was never set.
    QVERIFY(!pin.isSet());
    for (const auto& guess : {QString(), QStringLiteral("0000"), QStringLiteral("1234")})
        QVERIFY(!pin.check(guess));

    QString error;
    QVERIFY(!pin.set(QStringLiteral("12"), &error));
    QVERIFY(error.contains(QStringLiteral("at least 4")));
    QVERIFY(!pin.set(QStringLiteral("12a4"), &error));
    QVERIFY(!pin.isSet());

    QVERIFY2(pin.set(QStringLiteral("482913"), &error), qPrintable(error));
    QVERIFY(pin.isSet());
    QVERIFY(pin.check(QStringLiteral("482913")));
    for (const auto& wrong : {QStringLiteral("48291"), QStringLiteral("4829130"), QStringLiteral("482914")})
        QVERIFY(!pin.check(wrong));
    // A second store on the same file: the PIN lasts.
    QVERIFY(AdminPin(path).check(QStringLiteral("482913")));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    QVERIFY(!stored.contains("482913"));
    QVERIFY(stored.contains("pbkdf2-hmac-sha256"));
    QVERIFY(stored.contains(QByteArray::number(AdminPin::Iterations)));
#ifdef Q_OS_UNIX
    // Windows has no such bits: there the file is in the user's own application data
    // folder, whose access list admits that user alone.
    QCOMPARE(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions{});
#endif

    // Salted: the same PIN set again is stored differently (the file closed first:
    // Windows replaces no file that is open).
    file.close();
    QVERIFY2(pin.set(QStringLiteral("482913"), &error), qPrintable(error));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() != stored);
}

void TestAdminPin::damagedStore_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("hash=1234");
    QTest::newRow("other algorithm") << QByteArray(
        R"({"algorithm":"md5","iterations":1,"salt":"AA==","hash":"AA=="})");
    QTest::newRow("no iterations") << QByteArray(
        R"({"algorithm":"pbkdf2-hmac-sha256","iterations":0,"salt":"AAAA","hash":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})");
}

// A store damaged or written by something else opens nothing, whatever is typed.
void TestAdminPin::damagedStore() {
    QFETCH(QByteArray, contents);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("admin-pin.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    AdminPin pin(path);
    for (const auto& guess : {QString(), QStringLiteral("0000"), QStringLiteral("1234")})
        QVERIFY(!pin.check(guess));
}

void TestAdminPin::dialogSet_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("problem");
    QTest::newRow("too short") << "123"
                               << "123"
                               << "at least 4 digits";
    QTest::newRow("differ") << "1234"
                            << "1235"
                            << "differ";
    QTest::newRow("set") << "2468"
                         << "2468"
                         << "";
}

void TestAdminPin::dialogSet() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    AdminPin pin(dir.filePath(QStringLiteral("admin-pin.json")));
    auto* dialog = new PinDialog(pin, PinDialog::Mode::Set, QStringLiteral("Choose it."));
    QPointer<PinDialog> alive(dialog);
    QSignalSpy accepted(dialog, &QDialog::accepted);
    dialog->show();
    QTest::keyClicks(dialog->pinField(), first);
    QTest::keyClicks(dialog->confirmField(), second);
    dialog->submit();
    if (problem.isEmpty()) {
        QCOMPARE(accepted.size(), 1);
        QVERIFY(pin.check(second));
    } else {
        QCOMPARE(accepted.size(), 0);
        QVERIFY2(dialog->problem().contains(problem), qPrintable(dialog->problem()));
        QVERIFY(dialog->pinField()->text().isEmpty());
        QVERIFY(!pin.isSet());
        dialog->reject();
    }
    QTRY_VERIFY(!alive);
}

// A wrong PIN keeps the dialog open and tells so; the right one accepts it.
void TestAdminPin::dialogEnter() {
    QTemporaryDir dir;
    AdminPin pin(dir.filePath(QStringLiteral("admin-pin.json")));
    QVERIFY(pin.set(QStringLiteral("97531"), nullptr));
    auto* dialog = new PinDialog(pin, PinDialog::Mode::Enter, QStringLiteral("Leaving needs it."));
    QSignalSpy accepted(dialog, &QDialog::accepted);
    dialog->show();
    QTest::keyClicks(dialog->pinField(), QStringLiteral("97532"));
    QTest::keyClick(dialog->pinField(), Qt::Key_Return);
    QCOMPARE(accepted.size(), 0);
    QVERIFY(dialog->problem().contains(QStringLiteral("not the administrator's PIN")));
    QVERIFY(dialog->isVisible());
    // Letters never reach the field.
    QTest::keyClicks(dialog->pinField(), QStringLiteral("9a7b531"));
    QCOMPARE(dialog->pinField()->text(), QStringLiteral("97531"));
    QTest::keyClick(dialog->pinField(), Qt::Key_Return);
    QCOMPARE(accepted.size(), 1);
}

QTEST_MAIN(TestAdminPin)
#include "tst_adminpin.moc"
