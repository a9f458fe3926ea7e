// The window's own conversion of the module's wide text gives exactly what Qt's decoder gives, for the
// text alone and for a job line's item, whose text is joined from its converted fields where that is exact;
// the text the window keeps for the module goes back to it unchanged.
#include "JobRows.h"
#include "WideText.h"

#include <QTest>

#include <string>

Q_DECLARE_METATYPE(std::wstring)

class WideTextTest : public QObject {
  Q_OBJECT

 private slots:
  void sameTextAsQt_data() {
    QTest::addColumn<std::wstring>("text");
    QTest::newRow("empty") << std::wstring();
    QTest::newRow("a job line") << std::wstring(
        L"17;Office Laser;clerk7;WS042;Quarterly report;3;09:04:07  05/03/2024");
    QTest::newRow("Latin and CJK") << std::wstring(L"Bericht f\u00FCr M\u00FCller \u5370\u5237");
    QTest::newRow("last of the plane") << std::wstring(L"a\uFFFDb\uFFFF");
    QTest::newRow("byte-order mark in front") << std::wstring(L"\uFEFFreport");
    QTest::newRow("byte-order mark inside") << std::wstring(L"re\uFEFFport");
    // Bytes the ANSI code page could not decode come as the characters U+DC80..U+DCFF.
    QTest::newRow("undecodable bytes") << std::wstring{L'a', static_cast<wchar_t>(0xDC80),
                                                       static_cast<wchar_t>(0xDCFF)};
    QTest::newRow("beyond the plane") << std::wstring{L'x', static_cast<wchar_t>(0x1F5A8), L'y'};
    QTest::newRow("not a character") << std::wstring{L'x', static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-1)};
  }

  void sameTextAsQt() {
    QFETCH(std::wstring, text);
    const QString expected = QString::fromStdWString(text);
    const QString converted = QStringFromWide(text);
    QCOMPARE(converted, expected);
    QCOMPARE(converted.isNull(), expected.isNull());
  }

  void keptTextGoesBackUnchanged_data() {
    QTest::addColumn<std::wstring>("text");
    QTest::newRow("empty") << std::wstring();
    QTest::newRow("a printer name") << std::wstring(L"Office Laser \u5370\u5237");
    QTest::newRow("control characters") << std::wstring(L"crlf\r\nInjected: yes\x7f");
    QTest::newRow("undecodable bytes") << std::wstring{L'a', static_cast<wchar_t>(0xDC80),
                                                       static_cast<wchar_t>(0xDCFF)};
    QTest::newRow("beyond the plane, then undecodable bytes") << std::wstring{
        L'x', static_cast<wchar_t>(0x1F5A8), static_cast<wchar_t>(0xDCED), static_cast<wchar_t>(0xDCA0)};
  }

  void keptTextGoesBackUnchanged() {
    QFETCH(std::wstring, text);
    const QString kept = KeptFromWide(text);
    QCOMPARE(WideFromKept(kept), text);
    // A stand-in for an undecodable byte stays the unit it is, where Qt's decoder gives U+FFFD.
    for (const wchar_t character : text) {
      if (character >= 0xDC80 && character <= 0xDCFF) QVERIFY(kept.contains(QChar(static_cast<char16_t>(character))));
    }
  }

  void aJobLineItemShowsTheLineConvertedWhole_data() {
    QTest::addColumn<std::wstring>("document");
    QTest::newRow("plain") << std::wstring(L"Quarterly report");
    QTest::newRow("byte-order mark in front of a field") << std::wstring(L"\uFEFFQuarterly report");
    QTest::newRow("undecodable byte") << std::wstring{L'Q', static_cast<wchar_t>(0xDC80)};
    QTest::newRow("beyond the plane") << std::wstring{L'Q', static_cast<wchar_t>(0x1F5A8)};
    QTest::newRow("empty") << std::wstring();
  }

  void aJobLineItemShowsTheLineConvertedWhole() {
    QFETCH(std::wstring, document);
    JobRows rows;
    const bool closed = false;
    JobRowsTarget target(rows, closed);
    JobLine line;
    line.Fields = {L"17", L"Office Laser", L"clerk7", L"WS042", document, L"3", L"09:04:07  05/03/2024"};
    target.AddJobLine(line);
    QCOMPARE(rows.Text(0), QString::fromStdWString(line.Text()));
    const std::optional<QStringList> fields = rows.Fields(0);
    QVERIFY(fields.has_value());
    QCOMPARE(fields->size(), 7);
    QCOMPARE(fields->at(kDocumentField), QString::fromStdWString(document));
  }
};

QTEST_MAIN(WideTextTest)
#include "WideTextTest.moc"
