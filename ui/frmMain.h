// The program's one window: the printer list with its local/remote choice, the job list of the chosen
// printer, rebuilt every second while that printer is remembered, the job-details box and leaving.
#pragma once

#include "HeldInput.h"
#include "Truth.h"

#include <QButtonGroup>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class FlatList;
class JobList;
class QCloseEvent;

class frmMain : public QWidget {
  Q_OBJECT

 public:
  // Builds the window and runs its Load handler; the window is shown by the caller.
  frmMain();
  ~frmMain() override;

  // Shows the contact message as the program ends after the window was closed other than by cmdExit.
  void Terminate();

  // The remembered printer, as the printer list keeps it (KeptText); "" means none.
  QString Tag;

  QTimer* tmrGetJobs;
  QGroupBox* fraPrintJobs;
  JobList* lstPrintJobs;
  QGroupBox* fraPrinters;
  std::array<QRadioButton*, 2> PrinterType;  // 0: "Local Printers", 1: "Remote Printers"
  QButtonGroup* PrinterTypeGroup;
  FlatList* lstPrinters;
  QPushButton* cmdExit;
  QPushButton* cmdRefresh;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildLayout();
  void ConnectHandlers();

  void Form_Load();
  void PrinterType_Click(std::int16_t index);
  void cmdRefresh_Click();
  void lstPrinters_Click();
  void tmrGetJobs_Timer();
  void lstPrintJobs_Click();
  void cmdExit_Click();

  // The local option's value as a truth value, and the remote flag that follows from it.
  TruthValue LocalOption() const;
  TruthValue RemoteFlag() const;
  // Lists the printers of that kind into lstPrinters. A listing that comes back empty may only have been
  // late (a server that is starting or busy answers the next enumeration): the window then lists again on
  // its own for a while, see ListLatePrinters.
  void ListPrinters(TruthValue remote);
  void AppendPrinters(TruthValue remote);
  // Lists the printers again, of the kind the listing that came back empty asked for, while the printer list
  // is still empty, no printer is remembered and kLatePrintersForMs have not passed since that listing.
  void ListLatePrinters();
  // Sets the job frame's caption, which also names the frame and the job list for a screen reader.
  void SetJobFrameCaption(const QString& caption);
  // Empties lstPrintJobs and fills it with the job lines of printerName, a name as the printer list keeps
  // it, handing the list its lines together once the listing has returned.
  void RebuildJobList(const QString& printerName);
  void RebuildRememberedJobList();
  // After a printer click whose listing came back empty (the queue's first answer not in yet), the
  // remembered printer is listed again every frame, so that its lines show as soon as the answer lands,
  // while that printer stays remembered, its list stays empty and kFirstAnswerForMs have not passed.
  void ListUntilFirstAnswer();
  // Runs a handler that lists jobs. The user's input reaches the window while the listing yields; clicks
  // that arrive meanwhile run once it has returned, in their order.
  void RunListingHandler(const std::function<void()>& handler);
  // Runs a click handler now, or after the listing that is running. Once a click waits, the input after it
  // waits too, until the click has run: it then acts on the window as that click left it, as if each had
  // run at once (a printer clicked after Refresh is clicked in the refreshed list, not cleared by it).
  void RunClickHandler(std::function<void()> handler);

  // Runs the window's pending events for a listing that yields; see kEventsIntervalMs.
  void RunPendingWindowEvents();
  static constexpr qint64 kEventsIntervalMs = 5;

  static constexpr int kLatePrintersEveryMs = 500;
  static constexpr qint64 kLatePrintersForMs = 20000;
  static constexpr int kFirstAnswerEveryMs = 16;
  static constexpr qint64 kFirstAnswerForMs = 10000;

  QTimer m_latePrinters;
  QElapsedTimer m_sinceEmptyPrinters;
  TruthValue m_latePrintersRemote = kTruthFalse;
  QTimer m_firstAnswer;
  QElapsedTimer m_sinceEmptyClick;
  QString m_firstAnswerPrinter;

  HeldInput m_heldInput;
  QElapsedTimer m_sinceEventsRan;
  bool m_listing = false;
  bool m_closed = false;
  std::vector<std::function<void()>> m_deferredClicks;
};
