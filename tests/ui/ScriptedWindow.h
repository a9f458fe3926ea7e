// A window over the scripted spooler for tests: two local printers, one remote one, a few queues, and
// every message box recorded instead of shown.
#pragma once

#include "FlatList.h"
#include "JobList.h"
#include "MessageBox.h"
#include "ScriptedSpooler.h"
#include "ScriptedValues.h"
#include "frmMain.h"

#include <QMessageBox>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace testing_window {

using scripted::JobValues;
using scripted::Queue;
using scripted::ScriptedSpooler;
using testsupport::Job;
using testsupport::Printer;
using testsupport::QueueOf;

inline ScriptedSpooler& Spooler() { return ScriptedSpooler::Instance(); }

struct RecordedBox {
  QWidget* owner;
  QString text;
  int style;
  QString title;
};

// The printers and queues most tests start from.
inline void ScriptThePrinters() {
  Spooler().Reset();
  Spooler().SetPrinters(PRINTER_ENUM_LOCAL, {Printer("Office"), Printer("Lab"), Printer("Idle")});
  Spooler().SetPrinters(PRINTER_ENUM_REMOTE, {Printer("\\\\server\\Far")});
  Spooler().SetQueue("Office", QueueOf({Job(12, "clerk7", "PC7", "report", 3), Job(13, "clerk8", "PC8", "blank", 0),
                                        Job(14, "boss", "PC1", "memo", 1)}));
  Spooler().SetQueue("Lab", QueueOf({Job(40, "tech", "LAB1", "scan", 2)}));
  Spooler().SetQueue("Idle", Queue{});
}

inline QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int row = 0; row < list->count(); ++row) items << list->item(row)->text();
  return items;
}

inline QStringList Items(const JobList* list) {
  QStringList items;
  for (int row = 0; row < list->count(); ++row) items << list->Text(row);
  return items;
}

// Clicks the item in row as the user does, with the mouse.
inline void ClickRow(FlatList* list, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  const QRect rect = list->visualItemRect(list->item(row));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
}
inline void ClickRow(JobList* list, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->RowRect(row).center());
}

// One tick of tmrGetJobs, without waiting a second for it.
inline void Tick(frmMain& window) { QMetaObject::invokeMethod(window.tmrGetJobs, "timeout"); }

inline std::unique_ptr<frmMain> ShownWindow() {
  auto window = std::make_unique<frmMain>();
  window->show();
  if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
  return window;
}

}  // namespace testing_window
