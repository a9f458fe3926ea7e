// The window on a very large queue, as a user sees it: the program's own entry makes the window, a scripted
// print server in a process of its own answers one printer with JOBS minimal held jobs, and a driver clicks
// that printer, waits until every line shows and then lets TICKS ticks pass on the unchanged list, then
// TICKS more with a line selected before each, so that each tick refills the list (as a changed queue
// does). Meanwhile a 10 ms timer records the event loop's longest gap, and a harmless key (Shift) is posted
// to the job list every 25 ms, timed from its posting until the list receives it: what a user's input waits.
// Last, for TICKS seconds more, the printer is clicked again once a second (each click lists the whole
// queue, as a user's click does), with the same two probes.
//
// With --printers, the server knows PRINTERS local queues and no jobs: once the printer list shows them
// all, Refresh is clicked REFRESHES times a second apart, each timed, with the same two probes (the key
// posted to the printer list).
//
// With --name-marks, the first job's name is one letter with MARKS combining marks, as anyone may title a
// job, and last the details box of that job is opened: the time until it shows.
//
//   bench_big_queue [--name-marks MARKS] JOBS [TICKS]
//   bench_big_queue --printers PRINTERS [REFRESHES]
// Writes one JSON object and ends the program at once.
#include "Entry.h"
#include "FlatList.h"
#include "JobList.h"
#include "ScriptedIppServer.h"
#include "WindowMeasures.h"
#include "frmMain.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QListWidgetItem>
#include <QTimer>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

namespace {

using benchwindow::GapRecorder;
using benchwindow::StatusMegabytes;

const char* const kPrinter = "Big";

struct Settings {
  int jobs = 0;
  int ticks = 10;
  int printers = 0;  // the printer list's case when not 0
  int refreshes = 5;
  int nameMarks = 0;  // when not 0, the first job's name is a letter with this many combining marks
};
Settings settings;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench_big_queue: %s\n", what);
  std::fflush(stderr);
  std::_Exit(1);
}

// The IPP encoding of one attribute: its tag, its name and its value.
void Put(std::string& out, int tag, const std::string& name, const std::string& value) {
  out += static_cast<char>(tag);
  out += static_cast<char>(name.size() >> 8);
  out += static_cast<char>(name.size() & 0xFF);
  out += name;
  out += static_cast<char>(value.size() >> 8);
  out += static_cast<char>(value.size() & 0xFF);
  out += value;
}

std::string Integer(int value) {
  const auto bits = static_cast<unsigned>(value);
  return {static_cast<char>(bits >> 24), static_cast<char>((bits >> 16) & 0xFF), static_cast<char>((bits >> 8) & 0xFF),
          static_cast<char>(bits & 0xFF)};
}

// A Get-Jobs answer of that many held jobs with the fewest bytes a job the window lists can have, written
// directly (libcups would hold every attribute of a million jobs in memory first).
std::string MinimalJobsAnswer(int jobs, int nameMarks) {
  std::string marked = "d";
  for (int i = 0; i < nameMarks; ++i) marked += "\xCC\x81";  // U+0301, the combining acute accent
  std::string out = {2, 0, 0, 0, 0, 0, 0, 0};                // version 2.0, successful-ok, request-id set by the server
  out += static_cast<char>(IPP_TAG_OPERATION);
  Put(out, IPP_TAG_CHARSET, "attributes-charset", "utf-8");
  Put(out, IPP_TAG_LANGUAGE, "attributes-natural-language", "en");
  out.reserve(out.size() + static_cast<std::size_t>(jobs) * 150);
  for (int id = 1; id <= jobs; ++id) {
    out += static_cast<char>(IPP_TAG_JOB);
    Put(out, IPP_TAG_INTEGER, "job-id", Integer(id));
    Put(out, IPP_TAG_NAME, "job-name", id == 1 && nameMarks > 0 ? marked : "d" + std::to_string(id % 1000));
    Put(out, IPP_TAG_NAME, "job-originating-user-name", "u" + std::to_string(id % 17));
    Put(out, IPP_TAG_NAME, "job-originating-host-name", "h");
    Put(out, IPP_TAG_ENUM, "job-state", Integer(IPP_JSTATE_HELD));
    Put(out, IPP_TAG_INTEGER, "time-at-creation", Integer(1700000000 + id));
    Put(out, IPP_TAG_INTEGER, "job-impressions", Integer(1 + id % 9));
  }
  out += static_cast<char>(IPP_TAG_END);
  return out;
}

std::vector<std::string> PrinterNames(int printers) {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(printers));
  for (int i = 0; i < printers; ++i) names.push_back("Queue" + std::to_string(100000 + i));
  return names;
}

// Runs the scripted server in a child process until the bench ends; returns its socket's path.
std::string StartServer(int jobs, int printers) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) Fail("no pipe");
  const pid_t child = fork();
  if (child < 0) Fail("no fork");
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(pipeEnds[0]);
    scriptedipp::ScriptedQueue queue;
    queue.printer = kPrinter;
    const auto jobsAnswer = std::make_shared<const std::string>(MinimalJobsAnswer(jobs, settings.nameMarks));
    std::shared_ptr<const std::string> printersAnswer;
    if (printers > 0) {
      printersAnswer = std::make_shared<const std::string>(
          scriptedipp::Serialized(scriptedipp::PrintersAnswer(PrinterNames(printers)).ipp.get()));
    }
    scriptedipp::ScriptedIppServer server([&queue, jobsAnswer, printersAnswer](const scriptedipp::Request& request) {
      scriptedipp::Answer answer;
      if (request.operation == IPP_OP_GET_JOBS) {
        answer.preparedIpp = jobsAnswer;
      } else if (request.operation == IPP_OP_CUPS_GET_PRINTERS && printersAnswer) {
        answer.preparedIpp = printersAnswer;
      } else {
        return queue.AnswerFor(request);
      }
      return answer;
    });
    const std::string socket = server.Socket() + "\n";
    if (write(pipeEnds[1], socket.data(), socket.size()) != static_cast<ssize_t>(socket.size())) std::_Exit(1);
    close(pipeEnds[1]);
    for (;;) pause();
  }
  close(pipeEnds[1]);
  std::string socket;
  char c = 0;
  while (read(pipeEnds[0], &c, 1) == 1 && c != '\n') socket += c;
  close(pipeEnds[0]);
  if (socket.empty()) Fail("the scripted server did not start");
  return socket;
}

frmMain* Window() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<frmMain*>(widget)) return window;
  }
  return nullptr;
}

// Posts a Shift key to the job list every 25 ms and times each until the list receives it; input held
// back during a listing reaches the list later, in its order.
class InputProbe : public QObject {
 public:
  InputProbe(QWidget& target, QObject* parent) : QObject(parent), m_target(target), m_timer(this) {
    m_target.installEventFilter(this);
    m_clock.start();
    m_timer.setInterval(25);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
      m_posted.push_back(m_clock.elapsed());
      QCoreApplication::postEvent(&m_target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier));
    });
    m_timer.start();
  }
  ~InputProbe() override { m_target.removeEventFilter(this); }
  qint64 Longest() const { return m_longest; }
  std::size_t Received() const { return m_received; }

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (receiver == &m_target && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift && !m_posted.empty()) {
      m_longest = std::max(m_longest, m_clock.elapsed() - m_posted.front());
      m_posted.pop_front();
      ++m_received;
    }
    return false;
  }

 private:
  QWidget& m_target;
  QTimer m_timer;
  QElapsedTimer m_clock;
  std::deque<qint64> m_posted;
  qint64 m_longest = 0;
  std::size_t m_received = 0;
};

// The time from a click on the first job line until its details box is on the screen (the box is then
// closed); the longest of three.
qint64 DetailsBoxOpening(frmMain& window) {
  qint64 longest = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    QElapsedTimer opening;
    QTimer closer;
    closer.setInterval(1);
    QObject::connect(&closer, &QTimer::timeout, [&] {
      QWidget* box = QApplication::activeModalWidget();
      if (box == nullptr || !box->isVisible()) return;
      longest = std::max(longest, opening.elapsed());
      closer.stop();
      box->close();
    });
    closer.start();
    window.lstPrintJobs->SelectRow(0);
    opening.start();
    emit window.lstPrintJobs->Click();
  }
  return longest;
}

void Measure() {
  frmMain* window = Window();
  if (window == nullptr) Fail("no window");
  const QList<QListWidgetItem*> found = window->lstPrinters->findItems(kPrinter, Qt::MatchExactly);
  if (found.isEmpty()) Fail("the window does not list the printer");
  auto* listed = new QElapsedTimer;
  listed->start();
  auto* firstGaps = new GapRecorder(window);
  window->lstPrinters->setCurrentItem(found.first());
  emit window->lstPrinters->Click();
  auto* waiting = new QTimer(window);
  QObject::connect(waiting, &QTimer::timeout, window, [window, waiting, listed, firstGaps] {
    if (window->lstPrintJobs->count() != settings.jobs) {
      if (listed->elapsed() > 600000) Fail("the job list did not fill");
      return;
    }
    waiting->stop();
    const qint64 listedMs = listed->elapsed();
    const qint64 firstGap = firstGaps->Longest();
    delete firstGaps;
    auto* gaps = new GapRecorder(window);
    auto* input = new InputProbe(*window->lstPrintJobs, window);
    QTimer::singleShot(settings.ticks * 1000, window, [window, listedMs, firstGap, gaps, input] {
      if (window->lstPrintJobs->count() != settings.jobs) Fail("the job list lost lines");
      const qint64 unchangedGap = gaps->Longest();
      const qint64 unchangedInput = input->Longest();
      const double unchangedRss = StatusMegabytes("VmRSS");
      delete gaps;
      delete input;
      // A line selected after each refill, from the event loop between ticks, makes the next tick refill.
      auto* refills = new int(0);
      const auto select = [window] { window->lstPrintJobs->SelectRow(3); };
      const QMetaObject::Connection selecting =
          QObject::connect(window->lstPrintJobs->model(), &QAbstractItemModel::modelReset, window, [refills, select] {
            ++*refills;
            QTimer::singleShot(0, select);
          });
      select();
      auto* refillGaps = new GapRecorder(window);
      auto* refillInput = new InputProbe(*window->lstPrintJobs, window);
      QTimer::singleShot(settings.ticks * 1000, window, [=] {
        if (window->lstPrintJobs->count() != settings.jobs) Fail("the job list lost lines");
        QObject::disconnect(selecting);
        const qint64 refillGap = refillGaps->Longest();
        const qint64 refillDelay = refillInput->Longest();
        const std::size_t refillReceived = refillInput->Received();
        const double refillRss = StatusMegabytes("VmRSS");
        delete refillGaps;
        delete refillInput;
        // The printer clicked again once a second: each click lists the whole queue, as the user's does.
        auto* clickGaps = new GapRecorder(window);
        auto* clickInput = new InputProbe(*window->lstPrintJobs, window);
        auto* clicks = new QTimer(window);
        auto* clicked = new int(0);
        QObject::connect(clicks, &QTimer::timeout, window, [window, clicked] {
          ++*clicked;
          emit window->lstPrinters->Click();
        });
        clicks->start(1000);
        QTimer::singleShot(settings.ticks * 1000 + 500, window, [=] {
          if (window->lstPrintJobs->count() != settings.jobs) Fail("the job list lost lines");
          clicks->stop();
          const qint64 detailsMs = DetailsBoxOpening(*window);
          std::printf(
              "{\"jobs\": %d, \"ticks\": %d, \"listed_ms\": %lld, \"first_listing_gap_ms\": %lld, "
              "\"tick_gap_ms\": %lld, \"input_delay_ms\": %lld, \"rss_mb\": %.1f, \"refills\": %d, "
              "\"refill_tick_gap_ms\": %lld, \"refill_input_delay_ms\": %lld, \"input_received\": %zu, "
              "\"rss_after_refills_mb\": %.1f, \"clicks\": %d, \"click_gap_ms\": %lld, "
              "\"click_input_delay_ms\": %lld, \"name_marks\": %d, \"details_open_ms\": %lld, \"hwm_mb\": %.1f}\n",
              settings.jobs, settings.ticks, static_cast<long long>(listedMs), static_cast<long long>(firstGap),
              static_cast<long long>(unchangedGap), static_cast<long long>(unchangedInput), unchangedRss, *refills,
              static_cast<long long>(refillGap), static_cast<long long>(refillDelay), refillReceived, refillRss,
              *clicked, static_cast<long long>(clickGaps->Longest()), static_cast<long long>(clickInput->Longest()),
              settings.nameMarks, static_cast<long long>(detailsMs), StatusMegabytes("VmHWM"));
          std::fflush(stdout);
          std::_Exit(0);
        });
      });
    });
  });
  waiting->start(20);
}

// The printer list's case: Refresh clicked once a second on a list of settings.printers printers.
void MeasureRefresh() {
  frmMain* window = Window();
  if (window == nullptr) Fail("no window");
  auto* listed = new QElapsedTimer;
  listed->start();
  auto* waiting = new QTimer(window);
  // The first listing may come before the layer has the printers: Refresh until the list holds them all.
  QObject::connect(waiting, &QTimer::timeout, window, [window, waiting, listed] {
    if (window->lstPrinters->count() != settings.printers) {
      if (listed->elapsed() > 120000) Fail("the printer list did not fill");
      window->cmdRefresh->click();
      return;
    }
    waiting->stop();
    const qint64 listedMs = listed->elapsed();
    auto* gaps = new GapRecorder(window);
    auto* input = new InputProbe(*window->lstPrinters, window);
    auto* refreshes = new QTimer(window);
    auto* done = new int(0);
    auto* longestRefresh = new qint64(0);
    QObject::connect(refreshes, &QTimer::timeout, window, [=] {
      QElapsedTimer refresh;
      refresh.start();
      window->cmdRefresh->click();
      *longestRefresh = std::max(*longestRefresh, refresh.elapsed());
      if (window->lstPrinters->count() != settings.printers) Fail("a refresh did not list every printer");
      if (++*done < settings.refreshes) return;
      refreshes->stop();
      // A last gap and key after the last refresh, then the figures.
      QTimer::singleShot(200, window, [=] {
        std::printf(
            "{\"printers\": %d, \"refreshes\": %d, \"listed_ms\": %lld, \"refresh_ms\": %lld, "
            "\"refresh_gap_ms\": %lld, \"refresh_input_delay_ms\": %lld, \"rss_mb\": %.1f, \"hwm_mb\": %.1f}\n",
            settings.printers, *done, static_cast<long long>(listedMs), static_cast<long long>(*longestRefresh),
            static_cast<long long>(gaps->Longest()), static_cast<long long>(input->Longest()), StatusMegabytes("VmRSS"),
            StatusMegabytes("VmHWM"));
        std::fflush(stdout);
        std::_Exit(0);
      });
    });
    refreshes->start(1000);
  });
  waiting->start(1000);
}

void StartDriver() {
  QTimer::singleShot(0, [] {
    if (settings.printers > 0) {
      MeasureRefresh();
    } else {
      Measure();
    }
  });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_big_queue JOBS [TICKS] | --printers PRINTERS [REFRESHES]\n");
    return 2;
  }
  if (std::string(argv[1]) == "--name-marks" && argc > 3) {
    settings.nameMarks = std::atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (std::string(argv[1]) == "--printers" && argc > 2) {
    settings.printers = std::atoi(argv[2]);
    if (argc > 3) settings.refreshes = std::atoi(argv[3]);
  } else {
    settings.jobs = std::atoi(argv[1]);
    if (argc > 2) settings.ticks = std::atoi(argv[2]);
  }
  const std::string socket = StartServer(settings.jobs, settings.printers);
  setenv("CUPS_SERVER", socket.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return RunPrintQueue(argv[0]);
}
