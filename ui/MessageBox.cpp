// The program's message box: the toolkit's own, in the system's look, unless a test has replaced it.
#include "MessageBox.h"

#include <QMessageBox>

#include <utility>

namespace {

MessageBoxFunction& ReplacedBox() {
  static MessageBoxFunction function;
  return function;
}

int ToolkitBox(QWidget* owner, const QString& text, int style, const QString& title) {
  QMessageBox box(style == kStyleInformation ? QMessageBox::Information : QMessageBox::NoIcon, title,
                  // The box lays out lines at LF; the CR of each CR LF would show as a stray glyph.
                  QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  return box.exec();
}

}  // namespace

int MsgBox(QWidget* owner, const QString& text, int style, const QString& title) {
  const MessageBoxFunction& replaced = ReplacedBox();
  if (replaced) return replaced(owner, text, style, title);
  return ToolkitBox(owner, text, style, title);
}

void SetMessageBoxFunction(MessageBoxFunction function) { ReplacedBox() = std::move(function); }
