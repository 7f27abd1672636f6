#include "engine/protocol/announcedversion.h"
#include "engine/protocol/replyrecognition.h"

#include <QTest>

Q_DECLARE_METATYPE(ReplyKind)

class TestReplyRecognition : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recognise_data();
    void recognise();
    void versionLabel();
    void restAfterAReply_data();
    void restAfterAReply();
    void announcedVersion_data();
    void announcedVersion();
};

void TestReplyRecognition::recognise_data() {
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QByteArray>("deviceChar");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<ReplyKind>("kind");
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("leadingNull");

    const QByteArray gt(">");
    const QByteArray none;
    QTest::newRow("K") << QByteArray("K") << gt << false << ReplyKind::Ack << QByteArray("K") << false;
    QTest::newRow("N") << QByteArray("N") << gt << false << ReplyKind::ChecksumError << QByteArray("N")
                       << false;
    QTest::newRow("V") << QByteArray("V") << gt << false << ReplyKind::VerificationFail << QByteArray("V")
                       << false;
    QTest::newRow("P") << QByteArray("P") << gt << false << ReplyKind::ProtectionTripped << QByteArray("P")
                       << false;
    QTest::newRow("U") << QByteArray("U") << gt << false << ReplyKind::UnknownCommand << QByteArray("U")
                       << false;
    QTest::newRow("lower-case k is text")
        << QByteArray("k") << gt << false << ReplyKind::OtherText << QByteArray() << false;
    QTest::newRow("two K in one read")
        << QByteArray("KK") << gt << false << ReplyKind::OtherText << QByteArray() << false;
    QTest::newRow("K with line end") << QByteArray("K\r\n") << gt << false << ReplyKind::OtherText
                                     << QByteArray() << false;
    QTest::newRow("status letter even after the run")
        << QByteArray("K") << gt << true << ReplyKind::Ack << QByteArray("K") << false;

    QTest::newRow("version reply whole") << QByteArray(">\x81\x02K") << gt << false << ReplyKind::VersionReply
                                         << QByteArray(">\x81\x02K") << false;
    QTest::newRow("version reply with extra bytes")
        << QByteArray(">\x82\x05\x33\x34K") << gt << false << ReplyKind::VersionReply
        << QByteArray(">\x82\x05\x33\x34K") << false;
    // The count taken is the position of the "K": bytes before the device
    // character pull as many bytes after the "K" along.
    QTest::newRow("junk before the device character")
        << QByteArray("ab>\x81\x02Kxyz") << gt << false << ReplyKind::VersionReply
        << QByteArray(">\x81\x02Kxy") << false;
    QTest::newRow("buffer ends before the count")
        << QByteArray("ab>\x81\x02K") << gt << false << ReplyKind::VersionReply << QByteArray(">\x81\x02K")
        << false;
    QTest::newRow("device character alone")
        << QByteArray(">") << gt << false << ReplyKind::VersionIncomplete << QByteArray() << false;
    QTest::newRow("null before device character")
        << QByteArray("\0>\x81", 3) << gt << false << ReplyKind::VersionIncomplete << QByteArray() << true;
    QTest::newRow("null, device character, K")
        << QByteArray("\0>\x81\x02K", 5) << gt << false << ReplyKind::VersionReply << QByteArray(">\x81\x02K")
        << false;
    QTest::newRow("K before device character never completes")
        << QByteArray("K>\x81\x02K") << gt << false << ReplyKind::VersionIncomplete << QByteArray() << false;
    QTest::newRow("Zarazaravod reply") << QByteArray("\x1d\x81\x07K") << QByteArray("\x1d") << false
                                       << ReplyKind::VersionReply << QByteArray("\x1d\x81\x07K") << false;
    QTest::newRow("empty device character matches nothing")
        << QByteArray(">\x81\x02K") << none << false << ReplyKind::OtherText << QByteArray() << false;
    QTest::newRow("no bootloader reply once finished")
        << QByteArray("Boot >ready OK v1.2.4") << gt << true << ReplyKind::OtherText << QByteArray() << false;

    QTest::newRow("identify reply") << QByteArray("!2104") << none << false << ReplyKind::IdentifyReply
                                    << QByteArray() << false;
    QTest::newRow("identify marker anywhere in five bytes")
        << QByteArray("12!04") << none << false << ReplyKind::IdentifyReply << QByteArray() << false;
    QTest::newRow("six bytes with a marker is text")
        << QByteArray("!21045") << none << false << ReplyKind::OtherText << QByteArray() << false;
    QTest::newRow("four bytes with a marker is text")
        << QByteArray("!210") << none << false << ReplyKind::OtherText << QByteArray() << false;
    QTest::newRow("device character wins over identify")
        << QByteArray("!>1\x04K") << gt << false << ReplyKind::VersionReply << QByteArray(">1\x04K") << false;

    QTest::newRow("null then text") << QByteArray("\0A", 2) << gt << false << ReplyKind::Null << QByteArray()
                                    << false;
    QTest::newRow("lone null") << QByteArray(1, '\0') << none << false << ReplyKind::Null << QByteArray()
                               << false;
    QTest::newRow("other text") << QByteArray("Hello") << gt << false << ReplyKind::OtherText << QByteArray()
                                << false;
    QTest::newRow("empty read") << QByteArray() << gt << false << ReplyKind::OtherText << QByteArray()
                                << false;
}

void TestReplyRecognition::recognise() {
    QFETCH(QByteArray, buffer);
    QFETCH(QByteArray, deviceChar);
    QFETCH(bool, finished);
    QFETCH(ReplyKind, kind);
    QFETCH(QByteArray, packet);
    QFETCH(bool, leadingNull);

    const auto seen = ReplyRecognition::recognise(buffer, deviceChar, finished);
    QCOMPARE(seen.kind, kind);
    QCOMPARE(seen.packet, packet);
    QCOMPARE(seen.leadingNull, leadingNull);
}

void TestReplyRecognition::versionLabel() {
    QCOMPARE(ReplyRecognition::versionLabel("!2104"), QByteArray("v1.0.4"));
    QCOMPARE(ReplyRecognition::versionLabel("12!04"), QByteArray("v!.0.4"));
}

// What a recognition uses up and what it leaves for the next one, for buffers that a
// USB-serial adapter makes by joining a reply to the next or splitting one.
void TestReplyRecognition::restAfterAReply_data() {
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<bool>("probing");
    QTest::addColumn<ReplyKind>("kind");
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<QByteArray>("identify");

    QTest::newRow("acknowledgement behind a version reply")
        << QByteArray(">\x82\x05KK") << false << false << ReplyKind::VersionReply << QByteArray("K")
        << QByteArray();
    QTest::newRow("second version reply behind the first")
        << QByteArray(">\x82\x05K>\x82\x05KK") << false << false << ReplyKind::VersionReply
        << QByteArray(">\x82\x05KK") << QByteArray();
    QTest::newRow("start of a second version reply")
        << QByteArray(">\x82\x05K>\x82") << false << false << ReplyKind::VersionReply << QByteArray(">\x82")
        << QByteArray();
    QTest::newRow("noise before the reply is dropped")
        << QByteArray("ab>\x81\x02Kxyz") << false << false << ReplyKind::VersionReply << QByteArray("xyz")
        << QByteArray();
    QTest::newRow("incomplete version reply keeps everything")
        << QByteArray("\0>\x81", 3) << false << false << ReplyKind::VersionIncomplete
        << QByteArray("\0>\x81", 3) << QByteArray();
    QTest::newRow("status letter with a line end is still text")
        << QByteArray("K\r\n") << false << false << ReplyKind::OtherText << QByteArray() << QByteArray();

    QTest::newRow("identify reply whole while probing")
        << QByteArray("!1104") << false << true << ReplyKind::IdentifyReply << QByteArray()
        << QByteArray("!1104");
    QTest::newRow("first piece of an identify reply")
        << QByteArray("!1") << false << true << ReplyKind::IdentifyIncomplete << QByteArray("!1")
        << QByteArray();
    QTest::newRow("marker alone") << QByteArray("!") << false << true << ReplyKind::IdentifyIncomplete
                                  << QByteArray("!") << QByteArray();
    QTest::newRow("piece after other bytes keeps only the reply")
        << QByteArray("\r\nxy!11") << false << true << ReplyKind::IdentifyIncomplete << QByteArray("!11")
        << QByteArray();
    QTest::newRow("identify reply after other bytes")
        << QByteArray("junk!3123") << false << true << ReplyKind::IdentifyReply << QByteArray()
        << QByteArray("!3123");
    QTest::newRow("identify reply after a null")
        << QByteArray("\0!3123", 6) << false << true << ReplyKind::IdentifyReply << QByteArray()
        << QByteArray("!3123");
    QTest::newRow("five bytes are read as they stand")
        << QByteArray("12!04") << false << true << ReplyKind::IdentifyReply << QByteArray()
        << QByteArray("12!04");
    QTest::newRow("six bytes from the marker are text even while probing")
        << QByteArray("!21045") << false << true << ReplyKind::OtherText << QByteArray() << QByteArray();
    QTest::newRow("a piece outside a probe is text")
        << QByteArray("!1") << false << false << ReplyKind::OtherText << QByteArray() << QByteArray();
    QTest::newRow("reply after other bytes outside a probe is text")
        << QByteArray("junk!3123") << false << false << ReplyKind::OtherText << QByteArray() << QByteArray();
    QTest::newRow("start-up text is never an identify reply")
        << QByteArray("GO! ") + QByteArray("v") << true << false << ReplyKind::OtherText << QByteArray()
        << QByteArray();
}

void TestReplyRecognition::restAfterAReply() {
    QFETCH(QByteArray, buffer);
    QFETCH(bool, finished);
    QFETCH(bool, probing);
    QFETCH(ReplyKind, kind);
    QFETCH(QByteArray, rest);
    QFETCH(QByteArray, identify);

    const auto seen = ReplyRecognition::recognise(buffer, QByteArray(">"), finished, probing);
    QCOMPARE(seen.kind, kind);
    QCOMPARE(buffer.mid(seen.consumed), rest);
    QCOMPARE(seen.identify, identify);
}

void TestReplyRecognition::announcedVersion_data() {
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QByteArray>("label");

    QTest::newRow("whole") << QList<QByteArray>{"\r\nORVANE HANDHELD\r\nFIRMWARE v1.2.4"}
                           << QByteArray("v1.2.4");
    QTest::newRow("a lower-case v before the label")
        << QList<QByteArray>{"Orvane Handheld, v", "ersion v1.2.4"} << QByteArray("v1.2.4");
    QTest::newRow("label split in every place")
        << QList<QByteArray>{"FW v", "1", ".", "2", ".", "4"} << QByteArray("v1.2.4");
    QTest::newRow("label at the start of a later chunk")
        << QList<QByteArray>{"Orvane ", "v2.0.1\r\n"} << QByteArray("v2.0.1");
    QTest::newRow("the last label wins")
        << QList<QByteArray>{"boot v0.9.1 ", "app v1.", "2.4"} << QByteArray("v1.2.4");
    QTest::newRow("no label yet") << QList<QByteArray>{"Orvane Handheld v", "1.2"} << QByteArray();
    QTest::newRow("a space is no version component") << QList<QByteArray>{"v . . ", "v1 2 4"} << QByteArray();
}

void TestReplyRecognition::announcedVersion() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QByteArray, label);
    AnnouncedVersion announced;
    for (const auto& chunk : chunks)
        announced.feed(chunk);
    QCOMPARE(announced.label(), label);
    // However the same text is split, the label is the same.
    const QByteArray whole = chunks.join();
    AnnouncedVersion byteByByte;
    for (const char byte : whole)
        byteByByte.feed(QByteArray(1, byte));
    QCOMPARE(byteByByte.label(), label);
    QCOMPARE(AnnouncedVersion::lastLabelIn(whole), label);
    announced.clear();
    QVERIFY(announced.label().isEmpty());
}

QTEST_APPLESS_MAIN(TestReplyRecognition)
#include "tst_replyrecognition.moc"
