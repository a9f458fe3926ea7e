// A name as a list row shows it: each control character as its visible symbol, everything else as it is,
// and the check on the module's wide text agrees with what the row shows.
#include "RowText.h"

#include <QTest>

// Checks RowText against a table that pairs each text with what its row must show. Qt Test runs
// the slot once per row of its _data function, so each row passes or fails by itself. Several rows
// hold the characters just outside a replaced range, which catches a range that is one too wide.
class RowTextTest : public QObject {
  Q_OBJECT

 private slots:
  void controlCharactersShowAsSymbols_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("Office Laser") << QStringLiteral("Office Laser");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("CR LF") << QStringLiteral("crlf\r\nInjected: yes")
                           << QStringLiteral("crlf\u240D\u240AInjected: yes");
    // Here the symbol is the code plus 0x2400, so 0x1F becomes U+241F; DEL below does not follow
    // this sum.
    QTest::newRow("first and last of C0")
        << QString(QChar(0)) + QStringLiteral("\x1F") << QStringLiteral("\u2400\u241F");
    QTest::newRow("tab and escape") << QStringLiteral("a\tb\x1B[31m") << QStringLiteral("a\u2409b\u241B[31m");
    QTest::newRow("DEL") << QStringLiteral("del\x7F") << QStringLiteral("del\u2421");
    // U+0085 lies among the C1 controls but shows as the newline symbol, not as U+FFFD.
    QTest::newRow("NEL and the separators")
        << QStringLiteral("a\u0085b\u2028c\u2029d") << QStringLiteral("a\u2424b\u2424c\u2424d");
    QTest::newRow("the other C1 controls") << QStringLiteral("\u0080x\u009F") << QStringLiteral("\uFFFDx\uFFFD");
    QTest::newRow("around the controls") << QStringLiteral(" ~\u00A0\u00FF\u2027\u2400")
                                         << QStringLiteral(" ~\u00A0\u00FF\u2027\u2400");
    QTest::newRow("right-to-left override")
        << QStringLiteral("report\u202Efdp.exe;3") << QStringLiteral("report\uFFFDfdp.exe;3");
    QTest::newRow("every bidirectional control")
        << QStringLiteral("\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069\u200E\u200F\u061C")
        << QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
    // U+2065 and U+206A enclose U+2066..U+2069, and U+061B and U+061D enclose U+061C; only U+2029
    // changes, as a separator.
    QTest::newRow("beside the bidirectional controls")
        << QStringLiteral("\u2029\u2065\u206A\u200D\u2010\u061B\u061D\u05D0")
        << QStringLiteral("\u2424\u2065\u206A\u200D\u2010\u061B\u061D\u05D0");
    QTest::newRow("beyond the plane") << QStringLiteral("\U0001F5A8\n") << QStringLiteral("\U0001F5A8\u240A");
  }

  void controlCharactersShowAsSymbols() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(RowText(text), shown);
    // No symbol stands for itself, so a changed text means that something was replaced.
    QCOMPARE(HoldsCharactersShownAsSymbols(text.toStdWString()), shown != text);
  }
};

QTEST_MAIN(RowTextTest)
#include "RowTextTest.moc"
