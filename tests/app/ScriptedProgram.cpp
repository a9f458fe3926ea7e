// The program over the scripted spooler, for the tests of leaving it and for the screenshot without CUPS.
// Its one argument names what the user does: a way of leaving, or "show" (pick the first printer and stay).
// Every message box is written to standard output instead of shown, with whether the window was on the
// screen at that moment.
#include "Entry.h"
#include "FlatList.h"
#include "MessageBox.h"
#include "ScriptedSpooler.h"
#include "frmMain.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <string>

namespace {

std::string& Scenario() {
  static std::string scenario;
  return scenario;
}

frmMain* TheWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<frmMain*>(widget)) return window;
  }
  return nullptr;
}

int PrintBox(QWidget* /*owner*/, const QString& text, int style, const QString& title) {
  const frmMain* window = TheWindow();
  QString escaped = text;
  escaped.replace(QStringLiteral("\r"), QStringLiteral("\\r")).replace(QStringLiteral("\n"), QStringLiteral("\\n"));
  std::printf("BOX title=%s style=%d visible=%d text=%s\n", qPrintable(title), style,
              window != nullptr && window->isVisible() ? 1 : 0, qPrintable(escaped));
  std::fflush(stdout);
  return QMessageBox::Ok;
}

void ClickFirstPrinter(frmMain& window) {
  FlatList* list = window.lstPrinters;
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(0)).center());
}

// During the listing of the first printer's jobs, at its read step.
void DuringTheListing(frmMain& window, void (*action)(frmMain&)) {
  scripted::ScriptedSpooler::Instance().onEnumJobs = [&window, action](const scripted::EnumJobsCall& call) {
    if (call.announced != 0) action(window);
  };
  ClickFirstPrinter(window);
}

void PressAltX(frmMain& window) { QTest::keyClick(&window, Qt::Key_X, Qt::AltModifier); }
void CloseWindow(frmMain& window) { window.close(); }

void RunScenario() {
  frmMain* window = TheWindow();
  const std::string& scenario = Scenario();
  // Under X without a window manager no window becomes active; only the keys need an active one.
  if (window == nullptr ||
      !(scenario == "show" ? QTest::qWaitForWindowExposed(window) : QTest::qWaitForWindowActive(window))) {
    std::printf("NO WINDOW\n");
    std::exit(3);
  }
  if (scenario == "exit-click") {
    QTest::mouseClick(window->cmdExit, Qt::LeftButton);
  } else if (scenario == "exit-space") {
    window->cmdExit->setFocus();
    QTest::keyClick(window->cmdExit, Qt::Key_Space);
  } else if (scenario == "exit-alt-x") {
    PressAltX(*window);
  } else if (scenario == "close") {
    window->close();
  } else if (scenario == "close-during-listing") {
    DuringTheListing(*window, CloseWindow);
  } else if (scenario == "exit-during-listing") {
    DuringTheListing(*window, PressAltX);
  } else if (scenario == "show") {
    ClickFirstPrinter(*window);
  } else {
    std::printf("UNKNOWN SCENARIO\n");
    std::exit(2);
  }
}

void ScheduleScenario() { QTimer::singleShot(0, RunScenario); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(ScheduleScenario)

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Scenario() = argv[1];

  scripted::ScriptedSpooler& spooler = scripted::ScriptedSpooler::Instance();
  spoolerlayer::PrinterValues office;
  office.name = "Office";
  spooler.SetPrinters(PRINTER_ENUM_LOCAL, {office});
  scripted::Queue queue;
  for (DWORD id = 1; id <= 3; ++id) {
    spoolerlayer::JobValues job;
    job.jobId = id;
    job.userName = "clerk" + std::to_string(id);
    job.machineName = "PC" + std::to_string(id);
    job.document = "report " + std::to_string(id);
    job.totalPages = id;
    job.submitted.wYear = 2024;
    job.submitted.wMonth = 3;
    job.submitted.wDay = 5;
    job.submitted.wHour = 9;
    job.submitted.wMinute = 4;
    job.submitted.wSecond = static_cast<WORD>(id);
    queue.jobs.push_back(job);
  }
  spooler.SetQueue("Office", queue);
  SetMessageBoxFunction(PrintBox);

  const int status = RunPrintQueue(argv[0]);
  std::printf("ENDED %d\n", status);
  return status;
}
