// Loaded into the real program by Qt (QT_QPA_GENERIC_PLUGINS=windowprobe), this probe waits for the
// window, then plays one session with native messages posted to the window, as the system would deliver
// a user's clicks: when WINDOW_PROBE_PRINTER names a printer, that printer clicked, "Remote Printers",
// "Local Printers", "Refresh Lists"; when WINDOW_PROBE_REMEMBER names one, that printer clicked (the
// window then lists its jobs every second); then it leaves the program the way WINDOW_PROBE_LEAVE names,
// and clicks the OK of the message box that shows:
//   exit       a click on "Exit" (the default)
//   close-box  a click on the close box of the title bar (the system then sends the close command)
//   sc-close   WM_SYSCOMMAND SC_CLOSE at the close box, as the title bar and the system menu send it
//   wm-close   WM_CLOSE, as the system or another program closes a window
//   alt-f4     Alt+F4 typed on the keyboard (system input, to the window in the foreground)
//   window-manager  nothing: the check closes the window through the X window manager once the report
//              says "leave" (the manager asks the window to close, which the system turns into the close
//              command)
// After each step it writes what the window shows, and what the system says of the window (its
// caption, client size, frame style and the icons of its title bar and task bar), one tagged line each, to
// the file WINDOW_PROBE_OUTPUT names. After the first report it waits for a file of the same name with ".go"
// added (time for a screenshot). Should the program still run after the box's OK, it reports the boxes again
// ("after-ok").
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGenericPlugin>
#include <QGroupBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

class WindowProbe : public QObject {
 public:
  WindowProbe() : m_output(qEnvironmentVariable("WINDOW_PROBE_OUTPUT")) {
    if (!m_output.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    m_printer = qEnvironmentVariable("WINDOW_PROBE_PRINTER");
    m_leave = qEnvironmentVariable("WINDOW_PROBE_LEAVE", QStringLiteral("exit"));
    const QString remembered = qEnvironmentVariable("WINDOW_PROBE_REMEMBER");
    m_steps = {
        [this] { return Window() != nullptr && Window()->isVisible(); },
        [this] { return Report("start"); },
        [this] { return QFile::exists(m_output.fileName() + QStringLiteral(".go")); },
        [] { return true; },
    };
    if (!m_printer.isEmpty()) {
      m_steps.insert(m_steps.end(), {
                                        [this] { return ClickPrinter(m_printer); },
                                        [this] { return Report("printer-clicked"); },
                                        [this] { return Click(Child<QRadioButton>("PrinterType_1"), EdgeOf); },
                                        [this] { return Report("remote"); },
                                        [this] { return Click(Child<QRadioButton>("PrinterType_0"), EdgeOf); },
                                        [this] { return Report("local"); },
                                        [this] { return Click(Child<QPushButton>("cmdRefresh"), CentreOf); },
                                        [this] { return Report("refreshed"); },
                                    });
    }
    if (!remembered.isEmpty()) {
      m_steps.insert(m_steps.end(), {
                                        [this, remembered] { return ClickPrinter(remembered); },
                                        [this] { return Report("remembered"); },
                                        // A tick of the window's timer, which lists the remembered printer's jobs.
                                        [] { return true; },
                                    });
    }
    m_steps.insert(m_steps.end(), {
                                      [this] { return Leave(); },
                                      [this] { return BoxShown(); },
                                      [this] { return ReportBoxes("boxes"); },
                                      [this] { return ClickOk(); },
                                      [] { return true; },
                                      // Reached only by a program that did not end when its box was closed.
                                      [this] { return ReportBoxes("after-ok boxes"); },
                                      [this] { return ClickOk(); },
                                  });
    // Steps a second apart: time for a listing, a tick of the window's timer and the system's messages.
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &WindowProbe::NextStep);
    m_timer.start();
  }

 private:
  static QPoint CentreOf(const QWidget* widget) { return widget->rect().center(); }
  // An option button's circle and caption sit at its left; its centre may be empty space.
  static QPoint EdgeOf(const QWidget* widget) { return QPoint(6, widget->height() / 2); }

  void NextStep() {
    if (m_step >= m_steps.size()) return;
    if (m_steps[m_step]()) ++m_step;
  }

  static QWidget* Window() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == QLatin1String("frmMain")) return widget;
    }
    return nullptr;
  }

  template <typename Widget>
  Widget* Child(const char* name) {
    return Window() == nullptr ? nullptr : Window()->findChild<Widget*>(QLatin1String(name));
  }

  void Write(const QString& line) {
    m_output.write(line.toUtf8() + '\n');
    m_output.flush();
  }

  // Posts a press and release of the left button at a point of a widget, in the client coordinates of
  // the native window that holds it.
  static bool Post(QWidget* widget, QPoint point) {
    QWidget* window = widget->window();
    const QPoint client = widget->mapTo(window, point);
    const HWND handle = reinterpret_cast<HWND>(window->winId());
    const LPARAM where = MAKELPARAM(client.x(), client.y());
    PostMessageW(handle, WM_MOUSEMOVE, 0, where);
    PostMessageW(handle, WM_LBUTTONDOWN, MK_LBUTTON, where);
    PostMessageW(handle, WM_LBUTTONUP, 0, where);
    return true;
  }

  bool Click(QWidget* widget, QPoint (*at)(const QWidget*)) {
    if (widget == nullptr) return Fail("no such control");
    return Post(widget, at(widget));
  }

  // Leaves the program the way WINDOW_PROBE_LEAVE names.
  bool Leave() {
    QWidget* window = Window();
    if (window == nullptr) return Fail("no window to leave");
    Write("leave " + m_leave);
    const HWND handle = reinterpret_cast<HWND>(window->winId());
    if (m_leave == QLatin1String("exit")) return Click(Child<QPushButton>("cmdExit"), CentreOf);
    if (m_leave == QLatin1String("close-box") || m_leave == QLatin1String("sc-close")) {
      POINT box{};
      if (!FindCloseBox(handle, &box)) return Fail("the system shows no close box");
      const LPARAM where = MAKELPARAM(box.x, box.y);
      if (m_leave == QLatin1String("sc-close")) {
        PostMessageW(handle, WM_SYSCOMMAND, SC_CLOSE, where);
        return true;
      }
      // A click on the close box: the system tracks the button and sends the close command itself.
      POINT client = box;
      ScreenToClient(handle, &client);
      PostMessageW(handle, WM_NCLBUTTONDOWN, HTCLOSE, where);
      PostMessageW(handle, WM_LBUTTONUP, 0, MAKELPARAM(client.x, client.y));
      return true;
    }
    if (m_leave == QLatin1String("wm-close")) {
      PostMessageW(handle, WM_CLOSE, 0, 0);
      return true;
    }
    if (m_leave == QLatin1String("alt-f4")) return TypeAltF4(handle);
    if (m_leave == QLatin1String("window-manager")) return true;
    return Fail("no way of leaving named " + m_leave);
  }

  // A screen point on the window's close box, as the system's hit test places it: along the middle of
  // the caption, from the right.
  static bool FindCloseBox(HWND handle, POINT* box) {
    RECT frame{};
    GetWindowRect(handle, &frame);
    const int middle = frame.top + GetSystemMetrics(SM_CYFIXEDFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
    for (int x = frame.right - 1; x > frame.left; --x) {
      if (SendMessageW(handle, WM_NCHITTEST, 0, MAKELPARAM(x, middle)) == HTCLOSE) {
        *box = POINT{x - GetSystemMetrics(SM_CXSIZE) / 3, middle};
        return true;
      }
    }
    return false;
  }

  // Alt+F4 as the keyboard gives it: system input to the window in the foreground, which the system
  // turns into the close command.
  bool TypeAltF4(HWND handle) {
    SetForegroundWindow(handle);
    if (GetForegroundWindow() != handle) return Fail("the window did not come to the foreground");
    INPUT keys[4] = {};
    const WORD order[4][2] = {{VK_MENU, 0}, {VK_F4, 0}, {VK_F4, KEYEVENTF_KEYUP}, {VK_MENU, KEYEVENTF_KEYUP}};
    for (int i = 0; i < 4; ++i) {
      keys[i].type = INPUT_KEYBOARD;
      keys[i].ki.wVk = order[i][0];
      keys[i].ki.dwFlags = order[i][1];
    }
    if (SendInput(4, keys, sizeof(INPUT)) != 4) return Fail("the system took no keyboard input");
    return true;
  }

  bool ClickPrinter(const QString& name) {
    auto* printers = Child<QListWidget>("lstPrinters");
    const QList<QListWidgetItem*> found = printers->findItems(name, Qt::MatchExactly);
    if (found.isEmpty()) return Fail("no printer " + name + " listed");
    // Near the row's left end: a row is as wide as the longest name, wider than the list may be.
    const QRect row = printers->visualItemRect(found.first());
    return Post(printers->viewport(), QPoint(row.left() + 8, row.center().y()));
  }

  bool Report(const QString& stage) {
    QWidget* window = Window();
    const HWND handle = reinterpret_cast<HWND>(window->winId());
    wchar_t title[256] = {};
    GetWindowTextW(handle, title, 256);
    RECT client{};
    GetClientRect(handle, &client);
    const LONG style = GetWindowLongW(handle, GWL_STYLE);
    Write("stage " + stage);
    Write("title " + QString::fromWCharArray(title));
    Write(QStringLiteral("client %1 %2").arg(client.right - client.left).arg(client.bottom - client.top));
    Write(QStringLiteral("frame minimize %1 maximize %2 sizing %3 sysmenu %4")
              .arg((style & WS_MINIMIZEBOX) != 0)
              .arg((style & WS_MAXIMIZEBOX) != 0)
              .arg((style & WS_THICKFRAME) != 0)
              .arg((style & WS_SYSMENU) != 0));
    Write(QStringLiteral("icons small %1 big %2").arg(IconSize(handle, ICON_SMALL), IconSize(handle, ICON_BIG)));
    auto* printers = Child<QListWidget>("lstPrinters");
    for (int row = 0; row < printers->count(); ++row) Write("printer " + printers->item(row)->text());
    Write(QStringLiteral("printers %1").arg(printers->count()));
    Write("caption " + Child<QGroupBox>("fraPrintJobs")->title());
    Write(QStringLiteral("jobs %1").arg(Child<QAbstractItemView>("lstPrintJobs")->model()->rowCount()));
    return true;
  }

  // The size of the icon the window has for the title bar (ICON_SMALL) or the task bar (ICON_BIG), as
  // "WIDTHxHEIGHT", or "none" when it has none of its own (the system then shows a generic one).
  static QString IconSize(HWND handle, WPARAM which) {
    const auto icon = reinterpret_cast<HICON>(SendMessageW(handle, WM_GETICON, which, 0));
    ICONINFO info{};
    if (icon == nullptr || !GetIconInfo(icon, &info)) return QStringLiteral("none");
    BITMAP bitmap{};
    const HBITMAP image = info.hbmColor != nullptr ? info.hbmColor : info.hbmMask;
    GetObjectW(image, sizeof bitmap, &bitmap);
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
    return QStringLiteral("%1x%2").arg(bitmap.bmWidth).arg(bitmap.bmHeight);
  }

  struct BoxCount {
    DWORD process;
    int boxes;
  };
  static BOOL CALLBACK CountBox(HWND handle, LPARAM data) {
    auto* counted = reinterpret_cast<BoxCount*>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(handle, &process);
    wchar_t title[64] = {};
    GetWindowTextW(handle, title, 64);
    if (process == counted->process && IsWindowVisible(handle) && wcscmp(title, L"Queries?") == 0) ++counted->boxes;
    return TRUE;
  }

  // The message boxes on the screen, as the system counts them: visible top-level windows of this
  // process with the box's caption; with each box, whether the system still shows the window.
  bool ReportBoxes(const QString& tag) {
    BoxCount count{GetCurrentProcessId(), 0};
    EnumWindows(&WindowProbe::CountBox, reinterpret_cast<LPARAM>(&count));
    Write(tag + QStringLiteral(" %1").arg(count.boxes));
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
        Write("box " + box->windowTitle() + " | " + box->text().replace('\r', "\\r").replace('\n', "\\n"));
        const QWidget* window = Window();
        const bool shown = window != nullptr && window->testAttribute(Qt::WA_WState_Created) &&
                           IsWindowVisible(reinterpret_cast<HWND>(window->winId()));
        Write(QStringLiteral("window-shown %1").arg(shown));
      }
    }
    return true;
  }

  // Waits up to kBoxWaitMs for a message box to show, looking every 50 ms: leaving takes a moment.
  bool BoxShown() {
    if (!m_sinceLeft.isValid()) {
      m_sinceLeft.start();
      m_timer.setInterval(50);
    }
    bool shown = false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) shown = true;
    }
    if (!shown && m_sinceLeft.elapsed() < kBoxWaitMs) return false;
    Write(QStringLiteral("waited %1 ms").arg(m_sinceLeft.elapsed()));
    m_timer.setInterval(1000);
    return true;
  }

  bool ClickOk() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
        Write("closing the box");
        return Post(box->button(QMessageBox::Ok), CentreOf(box->button(QMessageBox::Ok)));
      }
    }
    return Fail("no message box to close");
  }

  bool Fail(const QString& why) {
    Write("fail " + why);
    m_step = m_steps.size();
    return false;
  }

  QFile m_output;
  QString m_printer;
  QString m_leave;
  std::vector<std::function<bool()>> m_steps;
  std::size_t m_step = 0;
  QElapsedTimer m_sinceLeft;
  static constexpr qint64 kBoxWaitMs = 10000;
  QTimer m_timer;
};

}  // namespace

class WindowProbePlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "windowprobe.json")

 public:
  QObject* create(const QString& key, const QString& /*parameters*/) override {
    if (key.compare(QLatin1String("windowprobe"), Qt::CaseInsensitive) != 0) return nullptr;
    return new WindowProbe;
  }
};

#include "WindowProbe.moc"
