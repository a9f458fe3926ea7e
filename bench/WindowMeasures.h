// What the window benchmarks read of the program from inside: the event loop's longest gap, and the
// process's memory.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

namespace benchwindow {

// A line of /proc/self/status in megabytes ("VmRSS", "VmHWM"); -1 when it is not there.
inline double StatusMegabytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + line.find(':') + 1) / 1024.0;
  }
  return -1;
}

// Records the longest gap between the timeouts of a 10 ms timer in the window's event loop: with nothing
// holding the loop up the gap is 10 ms.
class GapRecorder : public QObject {
 public:
  explicit GapRecorder(QObject* parent) : QObject(parent), m_timer(this) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { m_longest = std::max(m_longest, m_since.restart()); });
    m_since.start();
    m_timer.start();
  }
  // The longest gap so far, counting the one still open.
  qint64 Longest() const { return std::max(m_longest, m_since.elapsed()); }

 private:
  QTimer m_timer;
  QElapsedTimer m_since;
  qint64 m_longest = 0;
};

}  // namespace benchwindow
