// The window frmMain: its controls as created, and its event handlers.
#include "frmMain.h"

#include "DetailsText.h"
#include "FlatList.h"
#include "JobList.h"
#include "JobRows.h"
#include "ListWidgetItems.h"
#include "MessageBox.h"
#include "WideText.h"
#include "mod_tolvernproj.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QPalette>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>

#include <cstdlib>
#include <utility>

// The icon lives in this library's resources, which a static library must register itself.
static void RegisterIconResource() { Q_INIT_RESOURCE(icon); }

namespace {

const QString kCaption = QStringLiteral("Vantrel (Sample App), EnumPrinters & EnumJobs (API)");
const QString kNoPrinterSelected = QStringLiteral("No printer selected");
const QString kPrintJobsFor = QStringLiteral("Print jobs for ");
const QString kPrinters = QStringLiteral("Printers");

constexpr QColor kBlue(58, 110, 165);
constexpr QColor kWhite(255, 255, 255);
constexpr QColor kButtonFace(235, 235, 216);

constexpr int kClientWidth = 542;
constexpr int kClientHeight = 390;
constexpr int kTimerInterval = 1000;

QPalette BluePalette(QPalette palette) {
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Window, kBlue);
    palette.setColor(group, QPalette::Base, kBlue);
    palette.setColor(group, QPalette::WindowText, kWhite);
    palette.setColor(group, QPalette::Text, kWhite);
  }
  return palette;
}

// The push buttons' face in their own colour, their caption in the system's button-text colour.
QPalette ButtonPalette(QPalette palette) {
  const QColor systemButtonText = QApplication::palette().color(QPalette::ButtonText);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Button, kButtonFace);
    palette.setColor(group, QPalette::ButtonText, systemButtonText);
  }
  palette.setColor(QPalette::Disabled, QPalette::Button, kButtonFace);
  return palette;
}

// The Windows style with the option buttons' captions closer to their circles, so that they fit the
// buttons' widths in the window's font.
class ClassicStyle : public QProxyStyle {
 public:
  explicit ClassicStyle(QStyle* base) : QProxyStyle(base) {}

  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_RadioButtonLabelSpacing) return 2;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

}  // namespace

// An 8-point sans with 13-pixel rows, the size the layout is built for. The condensed face keeps every
// caption inside its control at the layout's widths ("Remote Printers" needs 102 pixels in the regular one,
// 93 in the condensed); where it is missing, the regular face is used. Windows has Tahoma, the classic
// dialog font, narrow enough as it is.
namespace {
QFont WindowFont() {
#ifdef _WIN32
  return QFont(QStringLiteral("Tahoma"), 8);
#else
  QFont font(QStringLiteral("DejaVu Sans"), 8);
  font.setStretch(QFont::SemiCondensed);
  return font;
#endif
}
}  // namespace

frmMain::frmMain()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_heldInput(*this) {
  RegisterIconResource();
  BuildLayout();
  ConnectHandlers();
  SetPendingEventsRunner([this] { RunPendingWindowEvents(); });
  m_latePrinters.setInterval(kLatePrintersEveryMs);
  connect(&m_latePrinters, &QTimer::timeout, this, [this] { ListLatePrinters(); });
  m_firstAnswer.setInterval(kFirstAnswerEveryMs);
  connect(&m_firstAnswer, &QTimer::timeout, this, [this] { ListUntilFirstAnswer(); });
  Form_Load();
}

frmMain::~frmMain() { SetPendingEventsRunner(nullptr); }

void frmMain::BuildLayout() {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(kCaption);
  setWindowIcon(QIcon(QStringLiteral(":/icons/printqueue.ico")));
  setFixedSize(kClientWidth, kClientHeight);
  setFont(WindowFont());
  setPalette(BluePalette(palette()));
  setAutoFillBackground(true);

  tmrGetJobs = new QTimer(this);
  tmrGetJobs->setObjectName(QStringLiteral("tmrGetJobs"));
  tmrGetJobs->setInterval(kTimerInterval);

  fraPrintJobs = new QGroupBox(this);
  fraPrintJobs->setObjectName(QStringLiteral("fraPrintJobs"));
  fraPrintJobs->setGeometry(214, 9, 320, 328);

  lstPrintJobs = new JobList(fraPrintJobs);
  lstPrintJobs->setObjectName(QStringLiteral("lstPrintJobs"));
  lstPrintJobs->setGeometry(7, 18, 306, 301);
  SetJobFrameCaption(kNoPrinterSelected);

  fraPrinters = new QGroupBox(kPrinters, this);
  fraPrinters->setObjectName(QStringLiteral("fraPrinters"));
  fraPrinters->setGeometry(7, 9, 201, 328);
  fraPrinters->setAccessibleName(kPrinters);

  PrinterType[1] = new QRadioButton(QStringLiteral("Remote Printers"), fraPrinters);
  PrinterType[1]->setObjectName(QStringLiteral("PrinterType_1"));
  PrinterType[1]->setGeometry(9, 34, 98, 14);

  PrinterType[0] = new QRadioButton(QStringLiteral("Local Printers"), fraPrinters);
  PrinterType[0]->setObjectName(QStringLiteral("PrinterType_0"));
  PrinterType[0]->setGeometry(9, 18, 87, 14);
  PrinterType[0]->setChecked(true);

  PrinterTypeGroup = new QButtonGroup(this);
  PrinterTypeGroup->setObjectName(QStringLiteral("PrinterType"));
  PrinterTypeGroup->addButton(PrinterType[0], 0);
  PrinterTypeGroup->addButton(PrinterType[1], 1);
  // Tab stops at the set option button only, as in any group of option buttons; the arrow keys still move
  // between the two, since an exclusive group moves its focus whatever the buttons' focus policies.
  const auto tabToTheSetButton = [this] {
    for (QRadioButton* option : PrinterType)
      option->setFocusPolicy(option->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
  };
  tabToTheSetButton();
  connect(PrinterTypeGroup, &QButtonGroup::buttonToggled, this, tabToTheSetButton);

  lstPrinters = new FlatList(fraPrinters);
  lstPrinters->setObjectName(QStringLiteral("lstPrinters"));
  lstPrinters->setGeometry(7, 56, 186, 236);
  lstPrinters->setAccessibleName(kPrinters);

  cmdExit = new QPushButton(QStringLiteral("E&xit"), this);
  cmdExit->setObjectName(QStringLiteral("cmdExit"));
  cmdExit->setGeometry(272, 354, 132, 28);
  cmdExit->setAccessibleName(QStringLiteral("Exit"));  // the caption as it reads, without its access-key mark

  cmdRefresh = new QPushButton(QStringLiteral("Refresh Lists"), this);
  cmdRefresh->setObjectName(QStringLiteral("cmdRefresh"));
  cmdRefresh->setGeometry(138, 354, 132, 28);
  cmdRefresh->setAccessibleName(QStringLiteral("Refresh Lists"));

  // Qt's Windows style paints a button's face in its palette colour exactly and leaves a frame's inside in
  // the window's blue, where Fusion shades both; it belongs to the window and goes after the controls.
  QStyle* windowsStyle = QStyleFactory::create(QStringLiteral("Windows"));
  if (windowsStyle != nullptr) {
    auto* classicStyle = new ClassicStyle(windowsStyle);
    classicStyle->setParent(this);
    for (QWidget* control : std::initializer_list<QWidget*>{fraPrinters, fraPrintJobs, PrinterType[0], PrinterType[1],
                                                            cmdRefresh, cmdExit}) {
      control->setStyle(classicStyle);
    }
#ifdef _WIN32
    // Windows's own style pads every list row by two pixels, which would break the 13-pixel rows.
    for (QWidget* list : std::initializer_list<QWidget*>{lstPrinters, lstPrintJobs}) list->setStyle(classicStyle);
#endif
  }
  for (QPushButton* button : {cmdRefresh, cmdExit}) {
    button->setPalette(ButtonPalette(button->palette()));
    button->setAutoDefault(false);
    button->setDefault(false);
  }

  setTabOrder(cmdRefresh, cmdExit);
  setTabOrder(cmdExit, lstPrinters);
  setTabOrder(lstPrinters, PrinterType[0]);
  setTabOrder(PrinterType[0], PrinterType[1]);
  setTabOrder(PrinterType[1], lstPrintJobs);
  cmdRefresh->setFocus(Qt::OtherFocusReason);

  tmrGetJobs->start();
}

void frmMain::ConnectHandlers() {
  connect(PrinterTypeGroup, &QButtonGroup::idClicked, this, [this](int index) {
    RunClickHandler([this, index] { PrinterType_Click(static_cast<std::int16_t>(index)); });
  });
  connect(cmdRefresh, &QPushButton::clicked, this, [this] { RunClickHandler([this] { cmdRefresh_Click(); }); });
  connect(lstPrinters, &FlatList::Click, this, [this] { RunClickHandler([this] { lstPrinters_Click(); }); });
  connect(lstPrintJobs, &JobList::Click, this, [this] { RunClickHandler([this] { lstPrintJobs_Click(); }); });
  connect(cmdExit, &QPushButton::clicked, this, [this] { RunClickHandler([this] { cmdExit_Click(); }); });
  connect(tmrGetJobs, &QTimer::timeout, this, [this] {
    // A tick that comes while a listing runs is skipped; the next one a second later lists again.
    if (m_listing || m_closed) return;
    tmrGetJobs_Timer();
  });
}

void frmMain::RunClickHandler(std::function<void()> handler) {
  if (m_closed) return;
  if (m_listing) {
    m_deferredClicks.push_back(std::move(handler));
    m_heldInput.Hold();
    return;
  }
  handler();
}

void frmMain::RunPendingWindowEvents() {
  // A listing yields after every one of its records. Running the event loop each time would cost a
  // queue of thousands of jobs about as much again as the listing itself, so after the first yield of a
  // listing the events run at most once every few milliseconds, far quicker than anything the window shows.
  if (m_sinceEventsRan.isValid() && m_sinceEventsRan.elapsed() < kEventsIntervalMs) return;
  QCoreApplication::processEvents();
  m_sinceEventsRan.start();
}

void frmMain::RunListingHandler(const std::function<void()>& handler) {
  m_sinceEventsRan.invalidate();
  m_listing = true;
  handler();
  m_listing = false;
  std::vector<std::function<void()>> deferred = std::move(m_deferredClicks);
  m_deferredClicks.clear();
  if (m_closed) {
    m_heldInput.Drop();
    return;
  }
  m_heldInput.Release();
  for (const std::function<void()>& click : deferred) RunClickHandler(click);
}

TruthValue frmMain::LocalOption() const { return PrinterType[0]->isChecked() ? kTruthTrue : kTruthFalse; }

TruthValue frmMain::RemoteFlag() const { return LocalOption() == kTruthTrue ? kTruthFalse : kTruthTrue; }

void frmMain::ListPrinters(TruthValue remote) {
  AppendPrinters(remote);
  if (lstPrinters->count() != 0) {
    m_latePrinters.stop();
    return;
  }
  m_latePrintersRemote = remote;
  m_sinceEmptyPrinters.start();
  m_latePrinters.start();
}

void frmMain::AppendPrinters(TruthValue remote) {
  ListWidgetItems target(*lstPrinters, m_closed);
  lstPrinters->setUpdatesEnabled(false);
  mod_tolvernproj::GetPrinters(target, remote);
  lstPrinters->setUpdatesEnabled(true);
}

// Only a list with nothing in it and nothing remembered is filled: there is no selection or printer of the
// user's to lose. The list is empty, so nothing is cleared; a printer type or Refresh clicked meanwhile
// made its own listing, and this one follows that.
void frmMain::ListLatePrinters() {
  if (m_closed || m_sinceEmptyPrinters.elapsed() > kLatePrintersForMs || lstPrinters->count() != 0 ||
      Tag != QString()) {
    m_latePrinters.stop();
    return;
  }
  if (m_listing) return;  // a job listing is yielding: the next interval asks
  AppendPrinters(m_latePrintersRemote);
  if (lstPrinters->count() != 0) m_latePrinters.stop();
}

void frmMain::SetJobFrameCaption(const QString& caption) {
  fraPrintJobs->setTitle(caption);
  fraPrintJobs->setAccessibleName(caption);
  lstPrintJobs->setAccessibleName(caption);
}

void frmMain::RebuildJobList(const QString& printerName) {
  lstPrintJobs->setUpdatesEnabled(false);
  lstPrintJobs->Clear();
  // The lines go to a block of their own while the listing yields, and to the list once it has returned:
  // a list that laid out its rows on every yield took seconds for 10,000 jobs.
  JobRows rows;
  JobRowsTarget target(rows, m_closed);
  mod_tolvernproj::GetJobs(WideFromKept(printerName), target);
  if (m_closed) return;
  lstPrintJobs->Replace(std::move(rows));
  lstPrintJobs->setUpdatesEnabled(true);
}

// A tick lists the remembered printer, whose lines the list already shows. The list is cleared and
// refilled as ever, but only once the listing has returned, so nothing sees the list in between, and not
// at all when the new lines are the ones shown and a refill would leave the list exactly as it is: nothing
// selected, no current line, scrolled to the top. An unchanged queue then costs no layout and no repaint
// every second.
//
// The user's input reaches the window while a tick lists: a queue of a million jobs takes a second to
// list, and input held that long makes the window feel stuck. Clicks still run only once the listing has
// returned. Where the user selected, moved in or scrolled the job list meanwhile, the list stays as the
// user left it for this tick, so a click on a line acts on that line; the next tick lists again.
void frmMain::RebuildRememberedJobList() {
  const JobList::ViewState before = lstPrintJobs->View();
  JobRows rows;
  rows.ReserveLike(lstPrintJobs->Rows());
  // Nothing but this tick's own end replaces the rows shown: clicks wait until the listing has returned.
  JobRowsTarget target(rows, m_closed, &lstPrintJobs->Rows());
  mod_tolvernproj::GetJobs(WideFromKept(Tag), target);
  if (m_closed || lstPrintJobs->View() != before) return;
  if (before.AsRefilled() && target.SameAsShown()) return;
  lstPrintJobs->Replace(std::move(rows));
}

void frmMain::ListUntilFirstAnswer() {
  if (m_closed || m_sinceEmptyClick.elapsed() > kFirstAnswerForMs || Tag != m_firstAnswerPrinter ||
      lstPrintJobs->count() != 0) {
    m_firstAnswer.stop();
    return;
  }
  if (m_listing) return;  // the next frame asks
  RunListingHandler([this] { RebuildRememberedJobList(); });
  if (lstPrintJobs->count() != 0) m_firstAnswer.stop();
}

void frmMain::Form_Load() { ListPrinters(kTruthFalse); }

void frmMain::PrinterType_Click(std::int16_t /*index*/) {
  lstPrinters->clear();
  const TruthValue remote = RemoteFlag();
  Tag = QString();
  ListPrinters(remote);
}

void frmMain::cmdRefresh_Click() {
  lstPrinters->clear();
  const TruthValue remote = RemoteFlag();
  Tag = QString();
  ListPrinters(remote);
  Tag = QString();
  SetJobFrameCaption(kNoPrinterSelected);
  lstPrintJobs->Clear();
}

void frmMain::lstPrinters_Click() {
  if (lstPrinters->SelectedCount() <= 0) {
    Tag = QString();
    SetJobFrameCaption(kNoPrinterSelected);
    lstPrintJobs->Clear();
    return;
  }
  // The caption shows the name as its row does; the listing and the remembering use the name as kept.
  // The printer remembered is the one listed: the user may select another while the listing yields, and
  // that click lists its own printer once this listing has returned.
  SetJobFrameCaption(kPrintJobsFor + lstPrinters->SelectedItem()->text());
  const QString printerName = lstPrinters->SelectedText();
  RunListingHandler([this, &printerName] {
    RebuildJobList(printerName);
    if (m_closed) return;
    Tag = printerName;
  });
  if (m_closed || Tag != printerName || lstPrintJobs->count() != 0) return;
  m_firstAnswerPrinter = printerName;
  m_sinceEmptyClick.start();
  m_firstAnswer.start();
}

void frmMain::tmrGetJobs_Timer() {
  if (Tag == QString()) return;
  RunListingHandler([this] { RebuildRememberedJobList(); });
}

void frmMain::lstPrintJobs_Click() {
  if (lstPrintJobs->SelectedCount() <= 0) return;
  const std::optional<int> row = lstPrintJobs->SelectedRow();
  if (!row) return;
  // The fields kept with the line show each under its own label; a line without them is split at ";".
  const std::optional<QStringList> kept = lstPrintJobs->KeptFields(*row);
  const QStringList fields = kept ? *kept : SplitJobLine(lstPrintJobs->Text(*row));
  if (fields.size() < static_cast<qsizetype>(kJobLineFieldCount)) return;
  MsgBox(this, DetailsText(fields), kStyleOk, kDetailsTitle);
}

void frmMain::cmdExit_Click() {
  MsgBox(this, ContactMessage(), kStyleInformation, kContactTitle);
  // The program ends here and now: no further event, and no Terminate to show the message again.
  std::exit(EXIT_SUCCESS);
}

void frmMain::closeEvent(QCloseEvent* event) {
  m_closed = true;
  event->accept();
}

void frmMain::Terminate() {
  hide();
  MsgBox(nullptr, ContactMessage(), kStyleInformation, kContactTitle);
}
