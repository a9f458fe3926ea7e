// The program's start and end.
#include "Entry.h"

#include "frmMain.h"

#include <QApplication>
#include <QIcon>

int RunPrintQueue(char* programName) {
  int argumentCount = 1;
  char* arguments[] = {programName, nullptr};
  QApplication application(argumentCount, arguments);
  QApplication::setApplicationName(QStringLiteral("printqueue"));
  QApplication::setDesktopFileName(QStringLiteral("printqueue"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/printqueue.ico")));

  frmMain window;
  window.show();
  const int status = QApplication::exec();
  window.Terminate();
  return status;
}
