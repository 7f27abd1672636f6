// The log's text control: the text kept raw, what is shown, when it is shown,
// and the bound on its size.
#include "gui/textarea.h"

#include <QTest>

class TestTextArea : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void displayForm_data();
    void displayForm();
    void crLfSplitAcrossAppends();
    void textAtOnceShownSoon();
    void oldestTextDroppedPastTheLimit();
};

void TestTextArea::displayForm_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("shown");
    QTest::newRow("CR LF is one line end") << "a\r\nb\r\n"
                                           << "a\nb\n";
    QTest::newRow("lone CR and lone LF") << "a\rb\nc"
                                         << "a\nb\nc";
    QTest::newRow("control bytes as pictures")
        << QStringLiteral("x\x01\x1b\x7fy") << QStringLiteral("x\u2401\u241b\u2421y");
    QTest::newRow("NUL") << QString(QChar(0)) << QStringLiteral("\u2400");
    QTest::newRow("Latin-1 bytes kept") << QStringLiteral("\u00c1\u00ff") << QStringLiteral("\u00c1\u00ff");
    QTest::newRow("long run broken for display")
        << QString(TextArea::MaxShownLine + 3, QLatin1Char('A'))
        << QString(TextArea::MaxShownLine, QLatin1Char('A')) + "\nAAA";
}

void TestTextArea::displayForm() {
    QFETCH(QString, raw);
    QFETCH(QString, shown);
    TextArea::DisplayState state;
    QCOMPARE(TextArea::displayForm(raw, state), shown);
}

void TestTextArea::crLfSplitAcrossAppends() {
    TextArea::DisplayState state;
    QCOMPARE(TextArea::displayForm(QStringLiteral("line\r"), state), QStringLiteral("line\n"));
    QCOMPARE(TextArea::displayForm(QStringLiteral("\nnext"), state), QStringLiteral("next"));
}

void TestTextArea::textAtOnceShownSoon() {
    TextArea area;
    area.appendText(QStringLiteral("Device Found.\r\n"));
    QCOMPARE(area.text(), QStringLiteral("Device Found.\r\n"));
    QTRY_COMPARE(area.toPlainText(), QStringLiteral("Device Found.\n"));
    area.appendText(QStringLiteral("next\r\n"));
    area.showPending();
    QCOMPARE(area.toPlainText(), QStringLiteral("Device Found.\nnext\n"));
}

void TestTextArea::oldestTextDroppedPastTheLimit() {
    TextArea area;
    area.setMaximumChars(1000);
    for (int i = 0; i < 99; ++i)
        area.appendText(QStringLiteral("%1:0123456789\r\n").arg(i, 2, 10, QLatin1Char('0')));
    QVERIFY(area.text().size() <= 1000);
    QVERIFY(area.text().endsWith(QStringLiteral("98:0123456789\r\n")));
    QVERIFY(!area.text().contains(QStringLiteral("00:")));
    area.showPending();
    QVERIFY(area.toPlainText().endsWith(QStringLiteral("98:0123456789\n")));
}

QTEST_MAIN(TestTextArea)
#include "tst_textarea.moc"
