// The program as it is installed (its entry, its window, the CUPS layer), with a driver that waits for the
// printer list to show something and writes it: "printers after MS ms: NAME, NAME" and status 0, or
// "no printers after MS ms" and status 1 once SECONDS have passed since the start.
//
//   first_printers SECONDS
#include "Entry.h"
#include "FlatList.h"
#include "frmMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

int seconds = 10;
QElapsedTimer sinceStart;

frmMain* Window() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<frmMain*>(widget)) return window;
  }
  return nullptr;
}

void Watch() {
  auto* reading = new QTimer;
  QObject::connect(reading, &QTimer::timeout, [] {
    frmMain* window = Window();
    if (window != nullptr && window->lstPrinters->count() > 0) {
      QStringList names;
      for (int row = 0; row < window->lstPrinters->count(); ++row) names << window->lstPrinters->item(row)->text();
      std::printf("printers after %lld ms: %s\n", static_cast<long long>(sinceStart.elapsed()),
                  qPrintable(names.join(QStringLiteral(", "))));
      std::fflush(stdout);
      std::_Exit(0);  // the leaving message has nobody to close it
    }
    if (sinceStart.elapsed() > seconds * 1000LL) {
      std::printf("no printers after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
      std::fflush(stdout);
      std::_Exit(1);
    }
  });
  reading->start(20);
}

void StartDriver() {
  QTimer::singleShot(0, [] { Watch(); });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)

int main(int argc, char** argv) {
  sinceStart.start();
  if (argc != 2) {
    std::fprintf(stderr, "usage: first_printers SECONDS\n");
    return 2;
  }
  seconds = std::atoi(argv[1]);
  return RunPrintQueue(argv[0]);
}
