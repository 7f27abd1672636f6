// A station's profile: kept and read back whole, hashed the same whatever the file's
// key order or spacing, and refusing a password or anything it does not understand.

#include "engine/station/stationprofile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Gives each of the eight settings that everySettingChangesTheHash alters a value, with spaces,
// commas and a non-ASCII dash among them, so a round trip or a hash that lost or mangled one would
// show.
StationProfile sample() {
    StationProfile profile;
    profile.firmwareFile = QStringLiteral("C:/Firmware/handheld 1.2.4.hex");
    profile.expectVersion = QStringLiteral("v1.2.4");
    profile.portPatterns = {QStringLiteral("/dev/serial/by-path/*usb-0:1.*"), QStringLiteral("COM5")};
    profile.slotLabels = {
        {QStringLiteral("/dev/serial/by-path/pci-usb-0:1.1"), QStringLiteral("Slot 1 — left")}};
    profile.recordPath = QStringLiteral("/srv/bench/record.csv");
    profile.stationName = QStringLiteral("line 2, bench 4");
    // The URL names a user but no password, so it passes the password rule in databaseConnection.
    profile.databaseUrl = QStringLiteral("postgresql://station@db.example/line?sslmode=require");
    // hashIgnoresTheFilesLayout shows false is what an unset sounds equals, so true here is a real
    // change from the default.
    profile.sounds = true;
    return profile;
}

} // namespace

class TestStationProfile final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTrip();
    void hashIgnoresTheFilesLayout();
    void everySettingChangesTheHash_data();
    void everySettingChangesTheHash();
    void databaseConnection_data();
    void databaseConnection();
    void refused_data();
    void refused();
    void unreadableFile();
};

void TestStationProfile::roundTrip() {
    const auto profile = sample();
    QString error;
    // fromJson gives back something that tests false on refusal and fills error; here the sample's
    // own JSON must come back equal to it.
    const auto parsed = StationProfile::fromJson(profile.toJson(), &error);
    QVERIFY2(parsed, qPrintable(error));
    QVERIFY(*parsed == profile);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.tarnwick-station"));
    // save and load go through a real file, with the error text printed if either fails.
    QVERIFY2(profile.save(path, &error), qPrintable(error));
    const auto loaded = StationProfile::load(path, &error);
    QVERIFY2(loaded, qPrintable(error));
    QVERIFY(*loaded == profile);
    QCOMPARE(loaded->slotLabels.value(QStringLiteral("/dev/serial/by-path/pci-usb-0:1.1")),
             QStringLiteral("Slot 1 — left"));
    // The hash shown and recorded is the file's own, so anyone can check it with sha256sum.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // save must write exactly the bytes whose SHA-256 sha256() returns, hex-encoded, so the two
    // agree for any profile that is saved.
    QCOMPARE(
        profile.sha256(),
        QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()));
    // Nothing but the file is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // An empty profile (every default) is one too.
    const auto empty = StationProfile::fromJson("{}", &error);
    QVERIFY(empty);
    QVERIFY(*empty == StationProfile{});
    // Even with stationName empty, effectiveStationName gives some non-empty name.
    QVERIFY(!empty->effectiveStationName().isEmpty());
}

void TestStationProfile::hashIgnoresTheFilesLayout() {
    // Keys out of order, extra spaces and sounds given at its default: none of these may change
    // the hash or the written JSON.
    const QByteArray shuffled = R"({ "sounds": false, "recordPath": "r.jsonl",
        "firmwareFile": "f.hex",   "portPatterns": ["ttyUSB*"] })";
    QString error;
    const auto parsed = StationProfile::fromJson(shuffled, &error);
    QVERIFY2(parsed, qPrintable(error));
    StationProfile same;
    same.firmwareFile = QStringLiteral("f.hex");
    same.recordPath = QStringLiteral("r.jsonl");
    same.portPatterns = {QStringLiteral("ttyUSB*")};
    QCOMPARE(parsed->sha256(), same.sha256());
    // Equal toJson output means the profile writes one fixed form, whatever form it was read from.
    QCOMPARE(parsed->toJson(), same.toJson());
    // Hex of a 32-byte SHA-256 digest is 64 characters.
    QCOMPARE(same.sha256().size(), 64);
}

void TestStationProfile::everySettingChangesTheHash_data() {
    QTest::addColumn<int>("setting");
    // Eight rows, one for each switch case below; a row with no matching case changes nothing, so
    // its hash check fails.
    for (int i = 0; i < 8; ++i)
        QTest::addRow("setting %d", i) << i;
}

void TestStationProfile::everySettingChangesTheHash() {
    QFETCH(int, setting);
    const auto profile = sample();
    auto changed = profile;
    // Each case changes one setting of the sample and nothing else, so an unequal hash shows that
    // setting is part of it.
    switch (setting) {
    case 0:
        changed.firmwareFile += QLatin1Char('x');
        break;
    case 1:
        changed.expectVersion = QStringLiteral("v1.2.5");
        break;
    case 2:
        changed.portPatterns.removeLast();
        break;
    case 3:
        // A label for a port not yet in the map, so the map's size changes as well as its content.
        changed.slotLabels.insert(QStringLiteral("COM5"), QStringLiteral("5"));
        break;
    case 4:
        changed.recordPath += QLatin1Char('x');
        break;
    case 5:
        changed.stationName += QLatin1Char('x');
        break;
    case 6:
        // Clearing is the change here, so a cleared value must hash differently from a set one.
        changed.databaseUrl.clear();
        break;
    case 7:
        changed.sounds = false;
        break;
    }
    QVERIFY(changed.sha256() != profile.sha256());
}

void TestStationProfile::databaseConnection_data() {
    QTest::addColumn<QString>("url");
    // An empty problem means both fromJson and save must accept the URL.
    QTest::addColumn<QString>("problem"); // a word the refusal must hold; empty: taken
    QTest::newRow("none") << QString() << QString();
    QTest::newRow("URL") << QStringLiteral("postgresql://station@db:5432/line?sslmode=verify-full")
                         << QString();
    // The short scheme and a comma-separated host list are both accepted.
    QTest::newRow("short scheme, several hosts")
        << QStringLiteral("postgres://db1:5432,db2:5433/line") << QString();
    QTest::newRow("keywords") << QStringLiteral("host=db dbname=line user=station sslmode=require")
                              << QString();
    // A quoted value with a space inside is still read as one keyword value.
    QTest::newRow("quoted value") << QStringLiteral("host=db application_name='bench 4'") << QString();
    QTest::newRow("service") << QStringLiteral("service=line") << QString();
    QTest::newRow("URL password") << QStringLiteral("postgresql://station:s3cret@db/line")
                                  << QStringLiteral("password");
    QTest::newRow("URL password, no user")
        << QStringLiteral("postgresql://:s3cret@db/line") << QStringLiteral("password");
    QTest::newRow("URL query password")
        << QStringLiteral("postgresql://db/line?sslmode=require&password=x") << QStringLiteral("password");
    // The key is percent-encoded, so the refusal must decode the query before it looks for the
    // password key.
    QTest::newRow("URL encoded query password")
        << QStringLiteral("postgresql://db/line?pass%77ord=x") << QStringLiteral("password");
    QTest::newRow("keyword password") << QStringLiteral("host=db password=x") << QStringLiteral("password");
    // Upper case, spaces around the equals sign and an escaped quote inside a quoted value must
    // all still be seen as a password.
    QTest::newRow("keyword password spaced, quoted")
        << QStringLiteral("host=db PASSWORD = 'a b\\' c'") << QStringLiteral("password");
    // Text that is neither a URL nor keyword pairs is refused with the word neither.
    QTest::newRow("not a connection") << QStringLiteral("db.example.com") << QStringLiteral("neither");
    // An open quote makes the keyword form unreadable, so it is refused the same way.
    QTest::newRow("quote left open") << QStringLiteral("host='db") << QStringLiteral("neither");
}

void TestStationProfile::databaseConnection() {
    QFETCH(QString, url);
    QFETCH(QString, problem);
    auto profile = sample();
    profile.databaseUrl = url;
    QString error;
    // toJson writes the URL without checking it; the refusal comes from fromJson on reading it
    // back.
    const auto parsed = StationProfile::fromJson(profile.toJson(), &error);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.json"));
    QString saveError;
    // save is tried whatever fromJson decided, since a refused URL must fail there on its own too.
    const bool saved = profile.save(path, &saveError);
    if (problem.isEmpty()) {
        QVERIFY2(parsed, qPrintable(error));
        QVERIFY2(saved, qPrintable(saveError));
        return;
    }
    QVERIFY(!parsed);
    QVERIFY2(error.contains(problem), qPrintable(error));
    // Refused on saving too, and nothing is written.
    QVERIFY(!saved);
    QVERIFY2(saveError.contains(problem), qPrintable(saveError));
    // A refused save leaves no file at all, not even a part of one.
    QVERIFY(!QFile::exists(path));
    // The refusal never repeats the secret.
    QVERIFY(!error.contains(QLatin1String("s3cret")));
}

void TestStationProfile::refused_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("words");
    // Text that is not JSON and JSON cut off midway get the same refusal.
    QTest::newRow("not JSON") << QByteArray("firmwareFile = a.hex")
                              << QStringLiteral("not a station profile");
    QTest::newRow("cut short") << QByteArray(R"({"firmwareFile": "a.he)")
                               << QStringLiteral("not a station profile");
    QTest::newRow("a list") << QByteArray(R"(["a.hex"])") << QStringLiteral("no settings object");
    // Keys match only in their exact case: firmwarefile is an unknown setting, not firmwareFile.
    QTest::newRow("unknown setting") << QByteArray(R"({"firmwarefile": "a.hex"})")
                                     << QStringLiteral("unknown setting firmwarefile");
    // A value of the wrong JSON type is refused with the key named in the message.
    QTest::newRow("number for text") << QByteArray(R"({"recordPath": 7})") << QStringLiteral("recordPath");
    QTest::newRow("text for a list") << QByteArray(R"({"portPatterns": "ttyUSB*"})")
                                     << QStringLiteral("portPatterns");
    // A list entry that is an empty string is refused, not skipped.
    QTest::newRow("empty pattern") << QByteArray(R"({"portPatterns": [""]})")
                                   << QStringLiteral("portPatterns");
    QTest::newRow("label not text") << QByteArray(R"({"slotLabels": {"COM5": 5}})")
                                    << QStringLiteral("slotLabels");
    QTest::newRow("sounds as text") << QByteArray(R"({"sounds": "yes"})") << QStringLiteral("sounds");
    // A line break in a name is refused.
    QTest::newRow("line break in a name")
        << QByteArray(R"({"stationName": "a\nb"})") << QStringLiteral("stationName");
    // A version without its leading v is refused, and the message names the v-prefixed form of
    // what was given.
    QTest::newRow("version not a label")
        << QByteArray(R"({"expectVersion": "1.2.4"})") << QStringLiteral("v1.2.4");
}

void TestStationProfile::refused() {
    QFETCH(QByteArray, json);
    QFETCH(QString, words);
    QString error;
    QVERIFY(!StationProfile::fromJson(json, &error));
    QVERIFY2(error.contains(words), qPrintable(error));
}

void TestStationProfile::unreadableFile() {
    QTemporaryDir dir;
    QString error;
    // A missing file fails with a non-empty error.
    QVERIFY(!StationProfile::load(dir.filePath(QStringLiteral("missing.json")), &error));
    QVERIFY(!error.isEmpty());
    const QString big = dir.filePath(QStringLiteral("big.json"));
    QFile file(big);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Two MiB of spaces is also not JSON, so the word larger shows the size is checked before the
    // content is parsed.
    file.write(QByteArray(2 * 1024 * 1024, ' '));
    file.close();
    error.clear();
    QVERIFY(!StationProfile::load(big, &error));
    QVERIFY2(error.contains(QLatin1String("larger")), qPrintable(error));
    // A folder where the file should go: the save fails with the system's words.
    error.clear();
    // The temporary folder's own path is given as the file, so the save must fail with some error
    // text.
    QVERIFY(!sample().save(dir.path(), &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestStationProfile)
#include "tst_stationprofile.moc"
