// A name as a list row shows it: each control character as its visible symbol, everything else as it is,
// and the check on the module's wide text agrees with what the row shows. A name as the window lays it
// out: a long run of combining marks cut, a very long name cut with an ellipsis.
#include "RowText.h"

#include <QTest>

#include <algorithm>

// Qt Test runs each slot once per row of the slot named like it with _data, so a new case needs
// only a new row. Each row checks the converted text and, with few exceptions, that the wide-text
// check says yes exactly when the text changes.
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
    // The symbol is 0x2400 plus the code: U+0000 gives U+2400 and U+001F gives U+241F.
    QTest::newRow("first and last of C0")
        << QString(QChar(0)) + QStringLiteral("\x1F") << QStringLiteral("\u2400\u241F");
    QTest::newRow("tab and escape") << QStringLiteral("a\tb\x1B[31m") << QStringLiteral("a\u2409b\u241B[31m");
    // DEL lies outside that run, so its symbol U+2421 is a case of its own.
    QTest::newRow("DEL") << QStringLiteral("del\x7F") << QStringLiteral("del\u2421");
    QTest::newRow("NEL and the separators")
        << QStringLiteral("a\u0085b\u2028c\u2029d") << QStringLiteral("a\u2424b\u2424c\u2424d");
    // U+0080 and U+009F are the ends of C1; NEL, between them, is the exception with a symbol.
    QTest::newRow("the other C1 controls") << QStringLiteral("\u0080x\u009F") << QStringLiteral("\uFFFDx\uFFFD");
    // The neighbours of the replaced ranges must stay: space follows C0, ~ precedes DEL, U+00A0
    // follows C1, U+2027 precedes the separators. A symbol already in the text stays too.
    QTest::newRow("around the controls") << QStringLiteral(" ~\u00A0\u00FF\u2027\u2400")
                                         << QStringLiteral(" ~\u00A0\u00FF\u2027\u2400");
    // Left in, the override would draw the rest backwards, so that the row reads as
    // report3;exe.pdf.
    QTest::newRow("right-to-left override")
        << QStringLiteral("report\u202Efdp.exe;3") << QStringLiteral("report\uFFFDfdp.exe;3");
    QTest::newRow("every bidirectional control")
        << QStringLiteral("\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069\u200E\u200F\u061C")
        << QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
    // Only U+2029 changes here, as a separator; the others sit just outside the replaced ranges,
    // and a Hebrew letter stays.
    QTest::newRow("beside the bidirectional controls")
        << QStringLiteral("\u2029\u2065\u206A\u200D\u2010\u061B\u061D\u05D0")
        << QStringLiteral("\u2424\u2065\u206A\u200D\u2010\u061B\u061D\u05D0");
    QTest::newRow("beyond the plane") << QStringLiteral("\U0001F5A8\n") << QStringLiteral("\U0001F5A8\u240A");
  }

  void controlCharactersShowAsSymbols() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(RowText(text), shown);
    // Comparing with shown != text works because no replaced character stands for itself.
    QCOMPARE(HoldsCharactersShownAsSymbols(text.toStdWString()), shown != text);
  }

  void namesAreBoundedForShowing_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString acute(QChar(0x301));
    const QString eight = acute.repeated(kMarksOnOneCharacter);
    QTest::newRow("plain") << QStringLiteral("Quarterly report") << QStringLiteral("Quarterly report");
    QTest::newRow("marks a script stacks") << QStringLiteral("e\u0323\u0302 \u05E9\u05BC\u05C1\u05B8\u0591")
                                           << QStringLiteral("e\u0323\u0302 \u05E9\u05BC\u05C1\u05B8\u0591");
    QTest::newRow("10,000 marks on one letter") << QStringLiteral("a") + acute.repeated(10000) + QStringLiteral("b")
                                                << QStringLiteral("a") + eight + QStringLiteral("b");
    // The count of marks starts again at each letter: 60 marks come in, and each of the three
    // letters keeps its own run.
    QTest::newRow("a run on every letter")
        << (QStringLiteral("a") + acute.repeated(20)).repeated(3) << (QStringLiteral("a") + eight).repeated(3);
    // Nonspacing, spacing and enclosing marks share one count, so mixing them does not lengthen
    // the run.
    QTest::newRow("marks of every kind in one run")
        << QStringLiteral("x") + QStringLiteral("\u0301\u0903\u20DD").repeated(4)
        << QStringLiteral("x") + QStringLiteral("\u0301\u0903\u20DD").repeated(4).left(kMarksOnOneCharacter);
    // Marks count as code points: eight of these take 16 UTF-16 units. The 8 is written out, so
    // this row must follow a change of kMarksOnOneCharacter.
    QTest::newRow("marks beyond the plane") << QStringLiteral("a") + QStringLiteral("\U0001D167").repeated(100)
                                            << QStringLiteral("a") + QStringLiteral("\U0001D167").repeated(8);
    QTest::newRow("exactly the longest") << QString(kLongestShownText, QLatin1Char('x'))
                                         << QString(kLongestShownText, QLatin1Char('x'));
    // The ellipsis counts towards the limit, so one character less of the name is kept.
    QTest::newRow("one longer") << QString(kLongestShownText + 1, QLatin1Char('x'))
                                << QString(kLongestShownText - 1, QLatin1Char('x')) + QStringLiteral("\u2026");
    // Keeping kLongestShownText - 1 units would split the first surrogate pair, so the whole pair
    // goes and the result is one unit under the limit.
    QTest::newRow("a pair at the cut") << QString(kLongestShownText - 2, QLatin1Char('x')) +
                                              QStringLiteral("\U0001F5A8").repeated(2)
                                       << QString(kLongestShownText - 2, QLatin1Char('x')) + QStringLiteral("\u2026");
    // Marks are cut before the length is measured. The 100 repeats give 900 units, enough only
    // while kLongestShownText - 1 is no more than that.
    QTest::newRow("long and marked") << (QStringLiteral("a") + acute.repeated(100)).repeated(1000)
                                     << ((QStringLiteral("a") + eight).repeated(100)).left(kLongestShownText - 1) +
                                            QStringLiteral("\u2026");
  }

  void namesAreBoundedForShowing() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(BoundedForShowing(text), shown);
    QVERIFY(BoundedForShowing(text).size() <= kLongestShownText);
    // Where wchar_t has 32 bits, a surrogate pair becomes one wide character, so lengths differ:
    // the row with a pair at the cut has kLongestShownText + 2 UTF-16 units but only
    // kLongestShownText wide ones. Such rows skip the comparison.
    const bool basicPlane = std::none_of(text.begin(), text.end(), [](QChar unit) { return unit.isSurrogate(); });
    if (basicPlane) QCOMPARE(NeedsBoundingForShowing(text.toStdWString()), shown != text);
  }
};

QTEST_MAIN(RowTextTest)
#include "RowTextTest.moc"
