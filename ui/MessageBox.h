// Every message box of the program goes through one function, which tests replace.
#pragma once

#include <QString>

#include <functional>

class QWidget;

// Shows a modal box with text, a style number (0: one OK button; 64: also the information icon) and a title
// over owner (none: a box of its own), and returns the button with which the user closed it.
using MessageBoxFunction = std::function<int(QWidget* owner, const QString& text, int style, const QString& title)>;

int MsgBox(QWidget* owner, const QString& text, int style, const QString& title);

// Replaces the box that MsgBox shows; an empty function brings back the toolkit's own message box.
void SetMessageBoxFunction(MessageBoxFunction function);
