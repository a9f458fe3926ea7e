// The program's start and end.
#include "Entry.h"

#include "DisplayCheck.h"
#include "frmMain.h"

#include <QApplication>
#include <QIcon>
#include <QtGlobal>

#include <cstdio>
#include <string>

void ChooseEventDispatcher() {
  // A job listing runs the window's pending events after every record, 10,000 times a tick for a large
  // queue. Qt's own dispatcher does that in a tenth of the instructions of its GLib one, and the program
  // needs nothing of GLib's main loop.
  if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
}

int RunPrintQueue(char* programName) {
  const std::string missingDisplay = MissingDisplayReason();
  if (!missingDisplay.empty()) {
    std::fprintf(stderr, "%s\n", missingDisplay.c_str());
    return 1;
  }
  ChooseEventDispatcher();
  int argumentCount = 1;
  char* arguments[] = {programName, nullptr};
  QApplication application(argumentCount, arguments);
  QApplication::setApplicationName(QStringLiteral("printqueue"));
  QApplication::setDesktopFileName(QStringLiteral("org.example.printqueue"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/printqueue.ico")));

  frmMain window;
  window.show();
  const int status = QApplication::exec();
  window.Terminate();
  return status;
}
