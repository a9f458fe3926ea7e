// Every message box of the program goes through one function, which tests replace.
#pragma once

#include <QString>

#include <functional>

class QWidget;

// Message-box styles, numbered as the Windows message box numbers them.
constexpr int kStyleOk = 0;            // one OK button
constexpr int kStyleInformation = 64;  // one OK button and the information icon

// Shows a modal box with text, a style number (kStyleOk or kStyleInformation) and a title
// over owner (none: a box of its own), and returns the button with which the user closed it.
using MessageBoxFunction = std::function<int(QWidget* owner, const QString& text, int style, const QString& title)>;

int MsgBox(QWidget* owner, const QString& text, int style, const QString& title);

// Replaces the box that MsgBox shows; an empty function brings back the toolkit's own message box.
void SetMessageBoxFunction(MessageBoxFunction function);
