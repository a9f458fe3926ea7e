// Answers that come late: a printer list that came back empty fills by itself once the spooler answers, and
// a chosen printer whose first listing came back empty is listed again until its lines come, each only
// while nothing the user chose would be disturbed, and only for a while.
#include "ScriptedWindow.h"

#include <QTimer>

using namespace testing_window;

namespace {

const QStringList kLocal = {"Office", "Lab", "Idle"};
const QString kOfficeLine12 = QStringLiteral("12;Office;clerk7;PC7;report;3;09:04:07  05/03/2024");

std::size_t EnumPrintersCallsWith(DWORD flags) {
  std::size_t count = 0;
  for (const auto& call : Spooler().EnumPrintersCalls()) count += call.flags == flags ? 1 : 0;
  return count;
}

// Waits long enough for several rounds of the window's own listings to have run, were they running.
void LetTheWindowRun() { QTest::qWait(1200); }

}  // namespace

class LateAnswersTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    ScriptThePrinters();
    SetMessageBoxFunction([](QWidget*, const QString&, int, const QString&) { return int(QMessageBox::Ok); });
  }
  void cleanup() {
    SetMessageBoxFunction(nullptr);
    Spooler().Reset();
  }

  // The spooler has no printers at first (a server that is starting answers nothing yet) and all of them
  // a moment later; the list fills with the kind that was asked for, then the window stops asking.
  void anEmptyPrinterListFillsOnceTheAnswerLands_data() {
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("byRefresh");
    QTest::newRow("at start") << false << false;
    QTest::newRow("remote printers clicked") << true << false;
    QTest::newRow("refresh on remote printers") << true << true;
  }
  void anEmptyPrinterListFillsOnceTheAnswerLands() {
    QFETCH(bool, remote);
    QFETCH(bool, byRefresh);
    const DWORD flags = remote ? PRINTER_ENUM_REMOTE : PRINTER_ENUM_LOCAL;
    const std::vector<scripted::PrinterValues> remotePrinters = {Printer("\\\\server\\Far")};
    if (!remote) Spooler().SetPrinters(PRINTER_ENUM_LOCAL, {});
    std::unique_ptr<frmMain> window = ShownWindow();
    QVERIFY(window);
    if (remote) {
      Spooler().SetPrinters(PRINTER_ENUM_REMOTE, {});
      QTest::mouseClick(window->PrinterType[1], Qt::LeftButton, Qt::NoModifier, QPoint(4, 7));
      if (byRefresh) QTest::mouseClick(window->cmdRefresh, Qt::LeftButton);
    }
    QCOMPARE(window->lstPrinters->count(), 0);

    LetTheWindowRun();
    QVERIFY(EnumPrintersCallsWith(flags) > (byRefresh ? 2u : 1u));  // it asks again while the list is empty
    QCOMPARE(window->lstPrinters->count(), 0);

    Spooler().SetPrinters(
        flags, remote ? remotePrinters
                      : std::vector<scripted::PrinterValues>{Printer("Office"), Printer("Lab"), Printer("Idle")});
    const QStringList expected = remote ? QStringList({"\\\\server\\Far"}) : kLocal;
    QTRY_COMPARE_WITH_TIMEOUT(Items(window->lstPrinters), expected, 10000);
    QCOMPARE(window->Tag, QString());
    QCOMPARE(window->fraPrintJobs->title(), QStringLiteral("No printer selected"));

    const std::size_t calls = Spooler().EnumPrintersCalls().size();
    LetTheWindowRun();
    QCOMPARE(Spooler().EnumPrintersCalls().size(), calls);
    QCOMPARE(Items(window->lstPrinters), expected);
  }

  // Whatever the user did meanwhile stands: the local answer that lands after "Remote Printers" was
  // clicked (and listed its printers) does not replace them, and a printer clicked there stays chosen.
  void aLateAnswerDoesNotReplaceWhatTheUserChose() {
    Spooler().SetPrinters(PRINTER_ENUM_LOCAL, {});
    std::unique_ptr<frmMain> window = ShownWindow();
    QVERIFY(window);
    QCOMPARE(window->lstPrinters->count(), 0);
    QTest::mouseClick(window->PrinterType[1], Qt::LeftButton, Qt::NoModifier, QPoint(4, 7));
    ClickRow(window->lstPrinters, 0);
    QCOMPARE(window->Tag, QStringLiteral("\\\\server\\Far"));
    const std::size_t localCalls = EnumPrintersCallsWith(PRINTER_ENUM_LOCAL);

    Spooler().SetPrinters(PRINTER_ENUM_LOCAL, {Printer("Office")});
    LetTheWindowRun();
    QCOMPARE(EnumPrintersCallsWith(PRINTER_ENUM_LOCAL), localCalls);
    QCOMPARE(Items(window->lstPrinters), QStringList({"\\\\server\\Far"}));
    QCOMPARE(window->Tag, QStringLiteral("\\\\server\\Far"));
    QCOMPARE(window->lstPrinters->SelectedCount(), 1);
  }

  // A queue whose first answer is not in when it is clicked lists nothing at first; its lines show once
  // the answer lands, without waiting for the once-a-second rebuild (stopped here, so only the window's
  // listings after the click can show them). Then the window lists on the second's tick alone.
  void aChosenQueueShowsItsLinesWhenItsFirstAnswerLands() {
    std::unique_ptr<frmMain> window = ShownWindow();
    QVERIFY(window);
    window->tmrGetJobs->stop();
    const scripted::Queue office = *Spooler().FindQueue("Office");
    Spooler().SetQueue("Office", scripted::Queue{});
    int listings = 0;
    Spooler().onEnumJobs = [&](const scripted::EnumJobsCall&) {
      // The answer lands a few listings after the click's own.
      if (++listings == 5) *Spooler().FindQueue("Office") = office;
    };
    ClickRow(window->lstPrinters, 0);
    QCOMPARE(window->Tag, QStringLiteral("Office"));
    QCOMPARE(window->lstPrintJobs->count(), 0);

    QTRY_COMPARE(window->lstPrintJobs->count(), 2);
    QCOMPARE(window->lstPrintJobs->Text(0), kOfficeLine12);
    QCOMPARE(window->fraPrintJobs->title(), QStringLiteral("Print jobs for Office"));
    QCOMPARE(Spooler().OpenHandles(), 0);
    const std::size_t opens = Spooler().OpenPrinterCalls().size();
    LetTheWindowRun();
    QCOMPARE(Spooler().OpenPrinterCalls().size(), opens);
  }

  // The listings after a click stop when the printer is no longer the one remembered (Refresh, another
  // printer type, another printer), and never start for a click that listed lines.
  void theListingsAfterAClickStopWhenThePrinterIsForgotten_data() {
    QTest::addColumn<QString>("then");
    QTest::newRow("refresh") << "refresh";
    QTest::newRow("remote printers") << "remote";
    QTest::newRow("another printer with lines") << "lab";
  }
  void theListingsAfterAClickStopWhenThePrinterIsForgotten() {
    QFETCH(QString, then);
    std::unique_ptr<frmMain> window = ShownWindow();
    QVERIFY(window);
    window->tmrGetJobs->stop();
    Spooler().SetQueue("Office", scripted::Queue{});
    ClickRow(window->lstPrinters, 0);
    QTRY_VERIFY(Spooler().OpenPrinterCalls().size() > 3);  // the empty queue is listed again
    if (then == "refresh") QTest::mouseClick(window->cmdRefresh, Qt::LeftButton);
    if (then == "remote") QTest::mouseClick(window->PrinterType[1], Qt::LeftButton, Qt::NoModifier, QPoint(4, 7));
    if (then == "lab") ClickRow(window->lstPrinters, 1);
    const std::size_t opens = Spooler().OpenPrinterCalls().size();
    LetTheWindowRun();
    QCOMPARE(Spooler().OpenPrinterCalls().size(), opens);
    for (const scripted::OpenPrinterCall& call : Spooler().OpenPrinterCalls())
      QVERIFY(call.name != "Lab" || then == "lab");
  }
};

QTEST_MAIN(LateAnswersTest)
#include "LateAnswersTest.moc"
