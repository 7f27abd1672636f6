#include "link/replyrecognition.h"

#include <QTest>

Q_DECLARE_METATYPE(ReplyKind)

class TestReplyRecognition : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recognise_data();
    void recognise();
    void versionLabel();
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

QTEST_APPLESS_MAIN(TestReplyRecognition)
#include "tst_replyrecognition.moc"
