// The window's handlers over the scripted spooler: start, printer type, refresh, printer clicks, ticks,
// the details box, and what happens to clicks, ticks and a close that arrive while a job listing runs.
#include "DetailsText.h"
#include "JobRows.h"
#include "RowText.h"
#include "ScriptedWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>

using namespace testing_window;

Q_DECLARE_METATYPE(std::vector<JobValues>)

namespace {

const QString kOfficeLine12 = QStringLiteral("12;Office;clerk7;PC7;report;3;09:04:07  05/03/2024");
const QString kOfficeLine14 = QStringLiteral("14;Office;boss;PC1;memo;1;09:04:07  05/03/2024");
const QString kLabLine40 = QStringLiteral("40;Lab;tech;LAB1;scan;2;09:04:07  05/03/2024");

}  // namespace

class WindowBehaviourTest : public QObject {
  Q_OBJECT

  std::vector<RecordedBox> boxes;

  std::unique_ptr<frmMain> WindowWithOfficeRemembered() {
    std::unique_ptr<frmMain> window = ShownWindow();
    if (window == nullptr) return nullptr;
    ClickRow(window->lstPrinters, 0);
    if (window->Tag != QStringLiteral("Office")) return nullptr;
    return window;
  }

  std::size_t EnumPrintersCallsWith(DWORD flags) {
    std::size_t count = 0;
    for (const auto& call : Spooler().EnumPrintersCalls()) count += call.flags == flags ? 1 : 0;
    return count;
  }

 private slots:
  void init() {
    ScriptThePrinters();
    boxes.clear();
    SetMessageBoxFunction([this](QWidget* owner, const QString& text, int style, const QString& title) {
      boxes.push_back({owner, text, style, title});
      return int(QMessageBox::Ok);
    });
  }
  void cleanup() {
    SetMessageBoxFunction(nullptr);
    Spooler().Reset();
  }

  void startsWithTheLocalPrintersAndNothingRemembered() {
    std::unique_ptr<frmMain> window = ShownWindow();
    QVERIFY(window);
    QCOMPARE(Items(window->lstPrinters), QStringList({"Office", "Lab", "Idle"}));
    QCOMPARE(Spooler().EnumPrintersCalls().size(), 1u);
    QCOMPARE(Spooler().EnumPrintersCalls()[0].flags, PRINTER_ENUM_LOCAL);
    QCOMPARE(window->lstPrintJobs->count(), 0);
    QCOMPARE(window->fraPrintJobs->title(), QStringLiteral("No printer selected"));
    QCOMPARE(window->Tag, QString());
    QVERIFY(window->PrinterType[0]->isChecked());
    QVERIFY(!window->PrinterType[1]->isChecked());
    QVERIFY(window->tmrGetJobs->isActive());
    QCOMPARE(window->tmrGetJobs->interval(), 1000);

    Tick(*window);
    Tick(*window);
    QCOMPARE(Spooler().EnumJobsCalls().size(), 0u);
    QCOMPARE(window->lstPrintJobs->count(), 0);
  }

  void startsWithTheFocusOnRefreshAndSpacePressesIt() {
    std::unique_ptr<frmMain> window = ShownWindow();
    QVERIFY(window);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QCOMPARE(QApplication::focusWidget(), window->cmdRefresh);
    QSignalSpy refreshClicks(window->cmdRefresh, &QPushButton::clicked);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(refreshClicks.count(), 1);
    QCOMPARE(EnumPrintersCallsWith(PRINTER_ENUM_LOCAL), 2u);
    QCOMPARE(Items(window->lstPrinters), QStringList({"Office", "Lab", "Idle"}));
  }

  void thePrinterTypeFollowsTheLocalOptionNotTheClickedIndex() {
    std::unique_ptr<frmMain> window = WindowWithOfficeRemembered();
    QVERIFY(window);
    QTest::mouseClick(window->PrinterType[1], Qt::LeftButton, Qt::NoModifier, QPoint(4, 7));
    QVERIFY(window->PrinterType[1]->isChecked());
    QCOMPARE(Items(window->lstPrinters), QStringList({"\\\\server\\Far"}));
    QCOMPARE(Spooler().EnumPrintersCalls().back().flags, PRINTER_ENUM_REMOTE);
    // The job frame keeps the last printer's name and lines, no longer rebuilt.
    QCOMPARE(window->Tag, QString());
    QCOMPARE(window->fraPrintJobs->title(), QStringLiteral("Print jobs for Office"));
    QCOMPARE(Items(window->lstPrintJobs), QStringList({kOfficeLine12, kOfficeLine14}));
    const std::size_t listings = Spooler().EnumJobsCalls().size();
    Tick(*window);
    QCOMPARE(Spooler().EnumJobsCalls().size(), listings);
    QCOMPARE(Items(window->lstPrintJobs), QStringList({kOfficeLine12, kOfficeLine14}));

    // A click reported for index 0 while "Remote Printers" is set still lists the remote printers.
    emit window->PrinterTypeGroup->idClicked(0);
    QCOMPARE(Spooler().EnumPrintersCalls().back().flags, PRINTER_ENUM_REMOTE);
    QCOMPARE(Items(window->lstPrinters), QStringList({"\\\\server\\Far"}));

    QTest::mouseClick(window->PrinterType[0], Qt::LeftButton, Qt::NoModifier, QPoint(4, 7));
    QCOMPARE(Spooler().EnumPrintersCalls().back().flags, PRINTER_ENUM_LOCAL);
    QCOMPARE(Items(window->lstPrinters), QStringList({"Office", "Lab", "Idle"}));
  }

  void refreshForgetsThePrinterAndEmptiesTheJobList() {
    std::unique_ptr<frmMain> window = WindowWithOfficeRemembered();
    QVERIFY(window);
    QTest::mouseClick(window->PrinterType[1], Qt::LeftButton, Qt::NoModifier, QPoint(4, 7));
    ClickRow(window->lstPrinters, 0);
    QCOMPARE(window->Tag, QStringLiteral("\\\\server\\Far"));

    QTest::mouseClick(window->cmdRefresh, Qt::LeftButton);
    QCOMPARE(Items(window->lstPrinters), QStringList({"\\\\server\\Far"}));
    QCOMPARE(window->Tag, QString());
    QCOMPARE(window->fraPrintJobs->title(), QStringLiteral("No printer selected"));
    QCOMPARE(window->lstPrintJobs->count(), 0);
    const std::size_t listings = Spooler().EnumJobsCalls().size();
    Tick(*window);
    QCOMPARE(Spooler().EnumJobsCalls().size(), listings);
  }

  void aPrinterClickListsItsJobsAndTicksRebuildThem() {
    std::unique_ptr<frmMain> window = ShownWindow();
    QVERIFY(window);
    ClickRow(window->lstPrinters, 0);
    QCOMPARE(window->fraPrintJobs->title(), QStringLiteral("Print jobs for Office"));
    QCOMPARE(Items(window->lstPrintJobs), QStringList({kOfficeLine12, kOfficeLine14}));
    QCOMPARE(window->Tag, QStringLiteral("Office"));

    // A tick lists the queue anew: a selected line loses its selection, a new job shows up.
    window->lstPrintJobs->SelectRow(1);
    Spooler().FindQueue("Office")->jobs.push_back(Job(15, "new", "PC9", "late", 2));
    Tick(*window);
    QCOMPARE(
        Items(window->lstPrintJobs),
        QStringList({kOfficeLine12, kOfficeLine14, QStringLiteral("15;Office;new;PC9;late;2;09:04:07  05/03/2024")}));
    QCOMPARE(window->lstPrintJobs->SelectedCount(), 0);
    QCOMPARE(window->fraPrintJobs->title(), QStringLiteral("Print jobs for Office"));
    QCOMPARE(Spooler().OpenHandles(), 0);

    // The arrow keys select like the mouse does.
    window->lstPrinters->setFocus();
    QTest::keyClick(window->lstPrinters, Qt::Key_Down);
    QCOMPARE(window->Tag, QStringLiteral("Lab"));
    QCOMPARE(Items(window->lstPrintJobs), QStringList({kLabLine40}));
  }

  // A tick on an unchanged queue leaves the list as it is, untouched; a changed queue, or a list a refill
  // would change (a selected line), is rebuilt.
  void aTickOnAnUnchangedQueueLeavesTheListAlone() {
    std::unique_ptr<frmMain> window = WindowWithOfficeRemembered();
    QVERIFY(window);
    QSignalSpy refills(window->lstPrintJobs->model(), &QAbstractItemModel::modelReset);
    Tick(*window);
    QCOMPARE(Items(window->lstPrintJobs), QStringList({kOfficeLine12, kOfficeLine14}));
    QCOMPARE(refills.size(), 0);

    window->lstPrintJobs->SelectRow(1);
    Tick(*window);
    QCOMPARE(Items(window->lstPrintJobs), QStringList({kOfficeLine12, kOfficeLine14}));
    QCOMPARE(window->lstPrintJobs->SelectedCount(), 0);
    QCOMPARE(refills.size(), 1);

    Spooler().FindQueue("Office")->jobs.pop_back();
    Tick(*window);
    QCOMPARE(Items(window->lstPrintJobs), QStringList({kOfficeLine12}));
    QCOMPARE(refills.size(), 2);
  }

  void aPrinterWithoutJobsStaysRemembered() {
    std::unique_ptr<frmMain> window = ShownWindow();
    QVERIFY(window);
    Spooler().SetQueue("Office", Queue{});
    ClickRow(window->lstPrinters, 0);
    Spooler().FindQueue("Office")->openFails = true;
    Tick(*window);
    Tick(*window);
    QCOMPARE(window->Tag, QStringLiteral("Office"));
    QCOMPARE(window->fraPrintJobs->title(), QStringLiteral("Print jobs for Office"));
    QCOMPARE(window->lstPrintJobs->count(), 0);
    QCOMPARE(Spooler().OpenPrinterCalls().size(), 3u);
  }

  void aPrinterClickWithoutSelectionForgetsThePrinter() {
    std::unique_ptr<frmMain> window = WindowWithOfficeRemembered();
    QVERIFY(window);
    ClickRow(window->lstPrinters, 0, Qt::ControlModifier);  // takes the selection away
    QCOMPARE(window->lstPrinters->SelectedCount(), 0);
    QCOMPARE(window->Tag, QString());
    QCOMPARE(window->fraPrintJobs->title(), QStringLiteral("No printer selected"));
    QCOMPARE(window->lstPrintJobs->count(), 0);
    QCOMPARE(Spooler().EnumJobsCalls().size(), 2u);  // only the first click listed
  }

  void theDetailsBoxShowsEachFieldUnderItsLabel_data() {
    QTest::addColumn<std::vector<JobValues>>("jobs");
    QTest::addColumn<QString>("printer");
    QTest::addColumn<QString>("expected");
    QTest::newRow("seven fields")
        << std::vector<JobValues>{Job(12, "clerk7", "PC7", "report", 3)} << "Office"
        << "Job ID:12\r\nPrintername:Office\r\nPrinted by:clerk7\r\nPrinted on machine:PC7\r\n"
           "Document:report\r\nNumber of pages:3\r\nTime/Date Printed:09:04:07  05/03/2024";
    JobValues noUser = Job(7, "", "PC7", "report", 1);
    noUser.userName.reset();
    QTest::newRow("an empty field") << std::vector<JobValues>{noUser} << "Office"
                                    << "Job ID:7\r\nPrintername:Office\r\nPrinted by:\r\nPrinted on machine:PC7\r\n"
                                       "Document:report\r\nNumber of pages:1\r\nTime/Date Printed:09:04:07  05/03/2024";
    QTest::newRow("';' in every name")
        << std::vector<JobValues>{Job(9, "a;b", "m;1", "plan;final", 4)} << "Lab;2"
        << "Job ID:9\r\nPrintername:Lab;2\r\nPrinted by:a;b\r\nPrinted on machine:m;1\r\n"
           "Document:plan;final\r\nNumber of pages:4\r\nTime/Date Printed:09:04:07  05/03/2024";
#ifndef _WIN32
    // A right-to-left override in a title would draw the fields after it reversed: it shows as a symbol.
    // (The scripted names are UTF-8, the ANSI code page of the layer; Windows' Western one has no such
    // characters.)
    QTest::newRow("bidirectional controls")
        << std::vector<JobValues>{Job(5, "clerk\u2067", "PC7", "invoice\u202Efdp.exe", 2)} << "Office\u200F"
        << QStringLiteral(
               "Job ID:5\r\nPrintername:Office\uFFFD\r\nPrinted by:clerk\uFFFD\r\n"
               "Printed on machine:PC7\r\nDocument:invoice\uFFFDfdp.exe\r\nNumber of pages:2\r\n"
               "Time/Date Printed:09:04:07  05/03/2024");
#endif
  }
  void theDetailsBoxShowsEachFieldUnderItsLabel() {
    QFETCH(std::vector<JobValues>, jobs);
    QFETCH(QString, printer);
    QFETCH(QString, expected);
    Spooler().SetPrinters(PRINTER_ENUM_LOCAL, {Printer(printer.toStdString())});
    Spooler().SetQueue(printer.toStdString(), QueueOf(jobs));
    std::unique_ptr<frmMain> window = ShownWindow();
    QVERIFY(window);
    ClickRow(window->lstPrinters, 0);
    QCOMPARE(window->lstPrintJobs->count(), 1);
    ClickRow(window->lstPrintJobs, 0);
    QCOMPARE(boxes.size(), 1u);
    QCOMPARE(boxes[0].text, expected);
    QCOMPARE(boxes[0].style, 0);
    QCOMPARE(boxes[0].title, QStringLiteral("Print Job details"));
    QCOMPARE(boxes[0].owner, window.get());
    // The line itself is shown exactly as listed, ';' and all, and the box changed nothing.
    QCOMPARE(window->lstPrintJobs->Text(0).count(QLatin1Char(';')), 6 + expected.count(QLatin1Char(';')));
    QCOMPARE(window->Tag, printer);
    QCOMPARE(window->lstPrintJobs->SelectedCount(), 1);
    QCOMPARE(window->fraPrintJobs->title(), QStringLiteral("Print jobs for ") + RowText(printer));
  }

  // Lines that carry no fields of their own are split at ';', as they read.
  void aLineWithoutKeptFieldsIsSplitAtSemicolons_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");  // "" when no box is to open
    QTest::newRow("seven fields")
        << kOfficeLine12
        << "Job ID:12\r\nPrintername:Office\r\nPrinted by:clerk7\r\nPrinted on machine:PC7\r\n"
           "Document:report\r\nNumber of pages:3\r\nTime/Date Printed:09:04:07  05/03/2024";
    QTest::newRow("eight fields shift the later labels")
        << "12;Office;clerk7;PC7;plan;final;3;09:04:07  05/03/2024"
        << "Job ID:12\r\nPrintername:Office\r\nPrinted by:clerk7\r\nPrinted on machine:PC7\r\n"
           "Document:plan\r\nNumber of pages:final\r\nTime/Date Printed:3";
    QTest::newRow("six fields") << "12;Office;clerk7;PC7;report;3"
                                << "";
    QTest::newRow("no separator") << "just text"
                                  << "";
  }
  void aLineWithoutKeptFieldsIsSplitAtSemicolons() {
    QFETCH(QString, line);
    QFETCH(QString, expected);
    std::unique_ptr<frmMain> window = ShownWindow();
    QVERIFY(window);
    window->lstPrintJobs->addItem(line);
    ClickRow(window->lstPrintJobs, 0);
    if (expected.isEmpty()) {
      QCOMPARE(boxes.size(), 0u);
    } else {
      QCOMPARE(boxes.size(), 1u);
      QCOMPARE(boxes[0].text, expected);
    }
  }

  void aJobClickWithNothingSelectedShowsNothing() {
    std::unique_ptr<frmMain> window = WindowWithOfficeRemembered();
    QVERIFY(window);
    ClickRow(window->lstPrintJobs, 0);
    QCOMPARE(boxes.size(), 1u);
    ClickRow(window->lstPrintJobs, 0, Qt::ControlModifier);  // deselects: the click comes with no selection
    QCOMPARE(window->lstPrintJobs->SelectedCount(), 0);
    QCOMPARE(boxes.size(), 1u);
  }

  // A click on another printer during a listing selects it at once, and lists it once the listing has
  // returned: the printer first listed is remembered with its lines first, never two listings at once.
  void aClickDuringAListingTakesEffectAfterIt() {
    std::unique_ptr<frmMain> window = ShownWindow();
    QVERIFY(window);
    int maxOpenHandles = 0;
    QString tagWhenLabWasListed = QStringLiteral("(not listed)");
    int sizeSteps = 0;
    Spooler().onEnumJobs = [&](const scripted::EnumJobsCall& call) {
      maxOpenHandles = std::max(maxOpenHandles, Spooler().OpenHandles());
      if (call.announced != 0) return;  // the read step
      if (sizeSteps++ == 0) {
        ClickRow(window->lstPrinters, 1);  // Lab, while Office is being listed
        QCOMPARE(window->lstPrinters->SelectedText(), QStringLiteral("Lab"));
      } else {
        tagWhenLabWasListed = window->Tag;
      }
    };
    ClickRow(window->lstPrinters, 0);
    QTRY_COMPARE(window->Tag, QStringLiteral("Lab"));
    QCOMPARE(tagWhenLabWasListed, QStringLiteral("Office"));
    QCOMPARE(window->fraPrintJobs->title(), QStringLiteral("Print jobs for Lab"));
    QCOMPARE(Items(window->lstPrintJobs), QStringList({kLabLine40}));
    QCOMPARE(Spooler().OpenPrinterCalls().size(), 2u);
    QCOMPARE(Spooler().OpenPrinterCalls()[0].name, std::string("Office"));
    QCOMPARE(Spooler().OpenPrinterCalls()[1].name, std::string("Lab"));
    QCOMPARE(maxOpenHandles, 1);  // never two listings at once
  }

  // A click that reaches the window as a signal, with no input event to hold, while the listing yields
  // runs once the listing has returned: the clicked printer is remembered with its lines first, and only
  // then does Refresh forget it and empty the job list.
  void aClickSignalDuringAListingRunsAfterIt() {
    std::unique_ptr<frmMain> window = ShownWindow();
    QVERIFY(window);
    bool posted = false;
    Spooler().onEnumJobs = [&](const scripted::EnumJobsCall&) {
      if (posted) return;
      posted = true;
      // Delivered by the listing's first yield, as the window's pending events run.
      QMetaObject::invokeMethod(
          window->cmdRefresh, [&] { window->cmdRefresh->click(); }, Qt::QueuedConnection);
    };
    int handlesOpenAtTheClick = -1;
    QObject::connect(window->cmdRefresh, &QPushButton::clicked, window.get(),
                     [&] { handlesOpenAtTheClick = Spooler().OpenHandles(); });
    QString tagWhenRefreshRan = QStringLiteral("(not run)");
    QStringList linesWhenRefreshRan;
    const QMetaObject::Connection refreshRan =
        QObject::connect(window->lstPrinters->model(), &QAbstractItemModel::modelAboutToBeReset, window.get(), [&] {
          tagWhenRefreshRan = window->Tag;
          linesWhenRefreshRan = Items(window->lstPrintJobs);
        });
    const auto beforeTheWindowGoes = qScopeGuard([&] { QObject::disconnect(refreshRan); });

    ClickRow(window->lstPrinters, 0);
    QCOMPARE(handlesOpenAtTheClick, 1);  // the click came while Office was being listed
    QCOMPARE(tagWhenRefreshRan, QStringLiteral("Office"));
    QCOMPARE(linesWhenRefreshRan, QStringList({kOfficeLine12, kOfficeLine14}));
    QCOMPARE(window->Tag, QString());
    QCOMPARE(window->fraPrintJobs->title(), QStringLiteral("No printer selected"));
    QCOMPARE(window->lstPrintJobs->count(), 0);
    QCOMPARE(Items(window->lstPrinters), QStringList({"Office", "Lab", "Idle"}));
    QCOMPARE(EnumPrintersCallsWith(PRINTER_ENUM_LOCAL), 2u);
    QCOMPARE(Spooler().EnumJobsCalls().size(), 2u);
    Tick(*window);
    QCOMPARE(Spooler().EnumJobsCalls().size(), 2u);
  }

  // A tick during a listing is skipped. While a tick lists, the user's input reaches the window, but a
  // click runs only once the listing has returned: a details click shows the line the user chose, which the
  // tick leaves as the user left it, and the next tick lists again; Refresh pressed meanwhile runs after
  // the listing has closed its printer.
  void ticksDuringAListingAreSkippedAndClicksWait() {
    std::unique_ptr<frmMain> window = WindowWithOfficeRemembered();
    QVERIFY(window);
    window->lstPrintJobs->SelectRow(0);
    const QPoint secondLine = window->lstPrintJobs->RowRect(1).center();
    int hookCalls = 0;
    std::size_t boxesDuringTheListing = 99;
    Spooler().onEnumJobs = [&](const scripted::EnumJobsCall&) {
      if (hookCalls++ > 0) return;
      Tick(*window);
      Tick(*window);
      QTest::mouseClick(window->lstPrintJobs->viewport(), Qt::LeftButton, Qt::NoModifier, secondLine);
      boxesDuringTheListing = boxes.size();
    };
    Tick(*window);
    QCOMPARE(Spooler().EnumJobsCalls().size(), 4u);  // the click's listing, then this tick's; none nested
    QCOMPARE(boxesDuringTheListing, 0u);
    QCOMPARE(boxes.size(), 1u);
    QVERIFY(boxes[0].text.startsWith(QStringLiteral("Job ID:14\r\n")));
    QCOMPARE(window->lstPrintJobs->SelectedRow(), std::optional<int>(1));
    QCOMPARE(Items(window->lstPrintJobs), QStringList({kOfficeLine12, kOfficeLine14}));
    Spooler().onEnumJobs = nullptr;
    Tick(*window);
    QCOMPARE(Spooler().EnumJobsCalls().size(), 6u);
    QCOMPARE(window->lstPrintJobs->SelectedCount(), 0);

    int handlesOpenWhenRefreshRan = -1;
    const QMetaObject::Connection refreshRan =
        QObject::connect(window->lstPrinters->model(), &QAbstractItemModel::modelAboutToBeReset, window.get(),
                         [&] { handlesOpenWhenRefreshRan = Spooler().OpenHandles(); });
    const auto beforeTheWindowGoes = qScopeGuard([&] { QObject::disconnect(refreshRan); });
    Spooler().onEnumJobs = [&](const scripted::EnumJobsCall&) {
      QTest::mouseClick(window->cmdRefresh, Qt::LeftButton);
    };
    Tick(*window);
    QCOMPARE(handlesOpenWhenRefreshRan, 0);
    QCOMPARE(window->Tag, QString());
    QCOMPARE(window->lstPrintJobs->count(), 0);
    QCOMPARE(window->fraPrintJobs->title(), QStringLiteral("No printer selected"));
  }

  // A click that arrives through the event queue while a listing yields, a tick's or a printer click's, is
  // delivered there, and its handler runs once the listing has returned (and remembered its printer).
  void aQueuedClickDuringTheYieldWaitsToo_data() {
    QTest::addColumn<bool>("duringATick");
    QTest::newRow("tick") << true;
    QTest::newRow("printer click") << false;
  }

  void aQueuedClickDuringTheYieldWaitsToo() {
    QFETCH(bool, duringATick);
    std::unique_ptr<frmMain> window = WindowWithOfficeRemembered();
    QVERIFY(window);
    const auto postRefreshClick = [&] {
      const QPoint at = window->cmdRefresh->rect().center();
      for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QCoreApplication::postEvent(
            window->cmdRefresh,
            new QMouseEvent(type, at, window->cmdRefresh->mapToGlobal(at), Qt::LeftButton,
                            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier));
      }
    };
    int pressesDuringTheListing = 0;
    QObject::connect(window->cmdRefresh, &QPushButton::pressed, window.get(),
                     [&] { pressesDuringTheListing += Spooler().OpenHandles() > 0 ? 1 : 0; });
    int handlesOpenWhenRefreshRan = -1;
    QString tagWhenRefreshRan;
    const QMetaObject::Connection refreshRan =
        QObject::connect(window->lstPrinters->model(), &QAbstractItemModel::modelAboutToBeReset, window.get(), [&] {
          handlesOpenWhenRefreshRan = Spooler().OpenHandles();
          tagWhenRefreshRan = window->Tag;
        });
    const auto beforeTheWindowGoes = qScopeGuard([&] { QObject::disconnect(refreshRan); });
    bool posted = false;
    Spooler().onEnumJobs = [&](const scripted::EnumJobsCall&) {
      if (posted) return;
      posted = true;
      postRefreshClick();
    };
    if (duringATick) {
      Tick(*window);
    } else {
      ClickRow(window->lstPrinters, 1);
    }
    QCOMPARE(pressesDuringTheListing, 1);
    QCOMPARE(handlesOpenWhenRefreshRan, 0);
    QCOMPARE(tagWhenRefreshRan, duringATick ? QStringLiteral("Office") : QStringLiteral("Lab"));
    QCOMPARE(window->Tag, QString());
    QCOMPARE(window->lstPrintJobs->count(), 0);
    QCOMPARE(window->fraPrintJobs->title(), QStringLiteral("No printer selected"));
  }

  // Input after a click that waits for a listing waits too, and then acts on the window as that click left
  // it: a printer clicked after Refresh, or after the other printer type, during a tick is the printer
  // clicked in the refreshed list, not a selection the refresh clears.
  void aPrinterClickedAfterAWaitingClickIsNotUndone_data() {
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QString>("printer");
    QTest::newRow("Refresh, then Lab") << false << QStringLiteral("Lab");
    QTest::newRow("Remote Printers, then the first row") << true << QStringLiteral("\\\\server\\Far");
  }

  void aPrinterClickedAfterAWaitingClickIsNotUndone() {
    QFETCH(bool, remote);
    QFETCH(QString, printer);
    std::unique_ptr<frmMain> window = WindowWithOfficeRemembered();
    QVERIFY(window);
    // Long enough that the window's events run at several of its yields.
    std::vector<JobValues> many;
    for (int id = 1; id <= 20000; ++id) many.push_back(Job(id, "u", "m", "d", 1));
    Spooler().SetQueue("Office", QueueOf(many));
    Tick(*window);
    const int row = remote ? 0 : 1;
    bool scheduled = false;
    bool printerClickedDuringTheListing = false;
    Spooler().onEnumJobs = [&](const scripted::EnumJobsCall& call) {
      if (scheduled || call.announced == 0) return;
      scheduled = true;
      // Each click is made as one of the listing's yields delivers it, the printer after the first.
      QTimer::singleShot(0, window.get(), [&] {
        if (remote) {
          QTest::mouseClick(window->PrinterType[1], Qt::LeftButton, Qt::NoModifier, QPoint(4, 7));
        } else {
          QTest::mouseClick(window->cmdRefresh, Qt::LeftButton);
        }
        QTimer::singleShot(0, window.get(), [&] {
          printerClickedDuringTheListing = Spooler().OpenHandles() > 0;
          ClickRow(window->lstPrinters, row);
        });
      });
    };
    Tick(*window);
    QVERIFY(printerClickedDuringTheListing);
    QTRY_COMPARE(window->Tag, printer);
    QCOMPARE(window->lstPrinters->SelectedText(), printer);
    QCOMPARE(window->fraPrintJobs->title(), QStringLiteral("Print jobs for ") + printer);
    QCOMPARE(window->PrinterType[1]->isChecked(), remote);
    QCOMPARE(Spooler().OpenHandles(), 0);
  }

  // Closed during a listing: the listing appends nothing more and remembers nothing; clicks that were
  // waiting are dropped, so no box opens on the closed window.
  void closingDuringAListingStopsTouchingTheWindow() {
    std::unique_ptr<frmMain> window = ShownWindow();
    QVERIFY(window);
    Spooler().SetQueue("Office",
                       QueueOf({Job(1, "u", "m", "d", 1), Job(2, "u", "m", "d", 1), Job(3, "u", "m", "d", 1)}));
    Spooler().onEnumJobs = [&](const scripted::EnumJobsCall& call) {
      if (call.announced == 0) return;  // the size step
      ClickRow(window->lstPrintJobs, 0);
      QTest::mouseClick(window->cmdRefresh, Qt::LeftButton);
      window->close();
    };
    ClickRow(window->lstPrinters, 0);
    QVERIFY(!window->isVisible());
    QCOMPARE(window->lstPrintJobs->count(), 0);
    QCOMPARE(window->Tag, QString());
    QCOMPARE(Spooler().OpenHandles(), 0);
    QTest::qWait(50);
    Tick(*window);
    QCOMPARE(boxes.size(), 0u);
    QCOMPARE(Spooler().EnumPrintersCalls().size(), 1u);
    QCOMPARE(window->fraPrintJobs->title(), QStringLiteral("Print jobs for Office"));
  }

  // A control character in a name shows as its symbol and the row stays one row, in both lists and in the
  // job frame's caption; the listing, the remembered printer and the details box use the name as it is.
  void namesWithControlCharactersStayOneRow() {
    const std::string printer = "crlf\r\nInjected: yes";
    JobValues controls = Job(21, "tab\tuser", "PC\x1b", std::string("del\x7f") + "doc", 2);
    controls.printerName = printer;
    Spooler().SetPrinters(PRINTER_ENUM_LOCAL, {Printer(printer), Printer("Office")});
    Spooler().SetQueue(printer, QueueOf({controls, Job(22, "plain", "PC2", "report", 1)}));
    std::unique_ptr<frmMain> window = ShownWindow();
    QVERIFY(window);
    const QString shownPrinter = QStringLiteral("crlf\u240D\u240AInjected: yes");
    QCOMPARE(Items(window->lstPrinters), QStringList({shownPrinter, "Office"}));

    ClickRow(window->lstPrinters, 0);
    QCOMPARE(Spooler().OpenPrinterCalls().back().name, printer);
    QCOMPARE(window->Tag, QString::fromStdString(printer));
    QCOMPARE(window->fraPrintJobs->title(), QStringLiteral("Print jobs for ") + shownPrinter);
    const QStringList lines = {
        QStringLiteral("21;") + shownPrinter +
            QStringLiteral(";tab\u2409user;PC\u241B;del\u2421doc;2;09:04:07  05/03/2024"),
        QStringLiteral("22;") + shownPrinter + QStringLiteral(";plain;PC2;report;1;09:04:07  05/03/2024")};
    QCOMPARE(Items(window->lstPrintJobs), lines);
    // Each row is as tall as one of plain text: one line.
    window->lstPrinters->addItem(QStringLiteral("plain"));
    window->lstPrintJobs->addItem(QStringLiteral("plain"));
    for (const QListView* list : std::initializer_list<const QListView*>{window->lstPrinters, window->lstPrintJobs}) {
      const int plainRow = list->model()->rowCount() - 1;
      for (int row = 0; row < plainRow; ++row) QCOMPARE(list->sizeHintForRow(row), list->sizeHintForRow(plainRow));
    }
    window->lstPrintJobs->RemoveRow(2);

    Tick(*window);
    QCOMPARE(Spooler().OpenPrinterCalls().size(), 2u);
    QCOMPARE(Spooler().OpenPrinterCalls().back().name, printer);
    QCOMPARE(Items(window->lstPrintJobs), lines);
    ClickRow(window->lstPrintJobs, 0);
    QCOMPARE(boxes.size(), 1u);
    const QString details = QStringLiteral(
                                "Job ID:21\r\nPrintername:crlf\r\nInjected: yes\r\nPrinted by:tab\tuser\r\n"
                                "Printed on machine:PC\x1b\r\nDocument:del\x7f") +
                            QStringLiteral("doc\r\nNumber of pages:2\r\nTime/Date Printed:09:04:07  05/03/2024");
    QCOMPARE(boxes[0].text, details);
  }

  // Names anyone may choose are laid out in bounded time: a run of combining marks on one letter shows its
  // first few, a very long name its start and an ellipsis, in the printer list, the caption, the job line
  // and the details box. The listing and the remembered printer use the name as it is.
  void namesCostlyToLayOutShowBounded() {
#ifndef _WIN32
    const int marks = 10000;
#else
    // The scripted names pass through the ANSI code page, UTF-8 in the layer; Windows' Western one has no
    // combining marks, so there only the long name is bounded.
    const int marks = 0;
#endif
    std::string marked = "a";
    for (int i = 0; i < marks; ++i) marked += "\xCC\x81";  // U+0301, the combining acute accent
    const std::string printer = "Lab" + marked;
    JobValues job = Job(31, "u" + marked, "PC", std::string(20000, 'd'), 1);
    job.printerName = printer;
    Spooler().SetPrinters(PRINTER_ENUM_LOCAL, {Printer(printer)});
    Spooler().SetQueue(printer, QueueOf({job}));
    std::unique_ptr<frmMain> window = ShownWindow();
    QVERIFY(window);
    const QString shownMarked = QStringLiteral("a") + QString(std::min(marks, kMarksOnOneCharacter), QChar(0x301));
    const QString shownPrinter = QStringLiteral("Lab") + shownMarked;
    const QString shownDocument = QString(kLongestShownText - 1, QLatin1Char('d')) + QChar(0x2026);
    QCOMPARE(Items(window->lstPrinters), QStringList({shownPrinter}));

    ClickRow(window->lstPrinters, 0);
    QCOMPARE(Spooler().OpenPrinterCalls().back().name, printer);
    QCOMPARE(window->Tag, QString::fromStdString(printer));
    QCOMPARE(window->fraPrintJobs->title(), QStringLiteral("Print jobs for ") + shownPrinter);
    QCOMPARE(Items(window->lstPrintJobs),
             QStringList({QStringLiteral("31;") + shownPrinter + QStringLiteral(";u") + shownMarked +
                          QStringLiteral(";PC;") + shownDocument + QStringLiteral(";1;09:04:07  05/03/2024")}));
    ClickRow(window->lstPrintJobs, 0);
    QCOMPARE(boxes.size(), 1u);
    QCOMPARE(boxes[0].text, QStringLiteral("Job ID:31\r\nPrintername:") + shownPrinter +
                                QStringLiteral("\r\nPrinted by:u") + shownMarked +
                                QStringLiteral("\r\nPrinted on machine:PC\r\nDocument:") + shownDocument +
                                QStringLiteral("\r\nNumber of pages:1\r\nTime/Date Printed:09:04:07  05/03/2024"));
  }

  // A printer name goes back to the spooler byte for byte, on the click and on every tick, even where its
  // bytes are no text the window can show.
  void aPrinterNameGoesBackToTheSpoolerByteForByte_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("bytes that are not UTF-8") << QByteArray("bad\xff\xfe");
    QTest::newRow("a character beyond the plane, then a surrogate's bytes")
        << QByteArray("far \xf0\x9f\x96\xa8\xed\xa0\x80");
  }
  void aPrinterNameGoesBackToTheSpoolerByteForByte() {
    QFETCH(QByteArray, name);
    const std::string printer = name.toStdString();
    JobValues job = Job(5, "u", "m", "d", 1);
    job.printerName = printer;
    Spooler().SetPrinters(PRINTER_ENUM_LOCAL, {Printer(printer)});
    Spooler().SetQueue(printer, QueueOf({job}));
    std::unique_ptr<frmMain> window = ShownWindow();
    QVERIFY(window);
    QCOMPARE(window->lstPrinters->count(), 1);
    ClickRow(window->lstPrinters, 0);
    QCOMPARE(Spooler().OpenPrinterCalls().size(), 1u);
    QCOMPARE(QByteArray::fromStdString(Spooler().OpenPrinterCalls()[0].name), name);
    QCOMPARE(window->lstPrintJobs->count(), 1);
    Tick(*window);
    QCOMPARE(Spooler().OpenPrinterCalls().size(), 2u);
    QCOMPARE(QByteArray::fromStdString(Spooler().OpenPrinterCalls()[1].name), name);
    QCOMPARE(window->lstPrintJobs->count(), 1);
  }

  // A screen reader says which list is which: the lists, the frames and the buttons carry names, and the
  // job list's name follows the job frame's caption.
  void theControlsCarryAccessibleNames() {
    std::unique_ptr<frmMain> window = ShownWindow();
    QVERIFY(window);
    const auto nameOf = [](QWidget* control) {
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
      return accessible != nullptr ? accessible->text(QAccessible::Name) : QStringLiteral("(no interface)");
    };
    const auto jobNames = [&] { return QStringList({nameOf(window->fraPrintJobs), nameOf(window->lstPrintJobs)}); };
    QCOMPARE(nameOf(window->fraPrinters), QStringLiteral("Printers"));
    QCOMPARE(nameOf(window->lstPrinters), QStringLiteral("Printers"));
    QCOMPARE(nameOf(window->cmdRefresh), QStringLiteral("Refresh Lists"));
    QCOMPARE(nameOf(window->cmdExit), QStringLiteral("Exit"));
    QCOMPARE(jobNames(), QStringList({"No printer selected", "No printer selected"}));
    QCOMPARE(QAccessible::queryAccessibleInterface(window->lstPrintJobs)->role(), QAccessible::List);

    ClickRow(window->lstPrinters, 1);
    QCOMPARE(jobNames(), QStringList({"Print jobs for Lab", "Print jobs for Lab"}));
    ClickRow(window->lstPrinters, 1, Qt::ControlModifier);  // takes the selection away
    QCOMPARE(jobNames(), QStringList({"No printer selected", "No printer selected"}));
    ClickRow(window->lstPrinters, 0);
    QTest::mouseClick(window->cmdRefresh, Qt::LeftButton);
    QCOMPARE(jobNames(), QStringList({"No printer selected", "No printer selected"}));
  }

  void jobLinesKeepTheirFieldsWithTheirRow() {
    JobRows rows;
    const bool closed = false;
    JobRowsTarget target(rows, closed);
    JobLine line;
    line.Fields = {L"1", L"P;Q", L"u", L"m", L"d", L"2", L"t"};
    target.AddJobLine(line);
    target.AddItem(L"plain");
    line.Fields[kDocumentField] = L"tab\there";
    target.AddJobLine(line);
    QCOMPARE(rows.Count(), 3u);
    QCOMPARE(rows.Text(0), QStringLiteral("1;P;Q;u;m;d;2;t"));
    QCOMPARE(rows.Fields(0), std::optional<QStringList>(QStringList({"1", "P;Q", "u", "m", "d", "2", "t"})));
    QVERIFY(!rows.Fields(1).has_value());
    // A field shown otherwise in its row keeps its own text.
    QCOMPARE(rows.Text(2), QStringLiteral("1;P;Q;u;m;tab\u2409here;2;t"));
    QCOMPARE(rows.Fields(2)->at(kDocumentField), QStringLiteral("tab\there"));
  }

  // Rows are the same when they show the same texts with the same fields, wherever their texts lie; a
  // window closed during a listing gets no more rows.
  void rowsCompareByWhatTheyShowAndHold() {
    const auto rowsOf = [](const std::vector<JobLine>& lines, const std::wstring& removedFirst = {}) {
      JobRows rows;
      if (!removedFirst.empty()) {
        rows.AppendText(removedFirst);
        rows.Remove(0);
      }
      for (const JobLine& line : lines) rows.AppendJobLine(line);
      return rows;
    };
    JobLine a;
    a.Fields = {L"1", L"P", L"u", L"m", L"d;e", L"2", L"t"};
    JobLine b = a;  // the same text, split otherwise
    b.Fields[kDocumentField] = L"d";
    b.Fields[kTotalPagesField] = L"e;2";
    QVERIFY(rowsOf({a}) == rowsOf({a}, L"text before"));
    QVERIFY(rowsOf({a}) != rowsOf({b}));
    QCOMPARE(rowsOf({a}).Text(0), rowsOf({b}).Text(0));
    QVERIFY(rowsOf({a}) != rowsOf({a, a}));

    JobRows rows;
    bool closed = false;
    JobRowsTarget target(rows, closed);
    target.AddItem(L"first");
    closed = true;
    target.AddJobLine(a);
    QCOMPARE(rows.Count(), 1u);
  }

  void theContactMessageCarriesTheBuiltInAddresses() {
    const QStringList lines = ContactMessage().split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QStringLiteral("If you have any more queries, please contact me by:"));
    QCOMPARE(lines[1], QString());
    QVERIFY(lines[2].startsWith(QStringLiteral("E-Mail: ")) && lines[2].contains(QLatin1Char('@')));
    QVERIFY(lines[3].startsWith(QStringLiteral("Website: ")) && lines[3].size() > 9);
    QVERIFY(!ContactMessage().endsWith(QStringLiteral("\r\n")));
  }
};

QTEST_MAIN(WindowBehaviourTest)
#include "WindowBehaviourTest.moc"
