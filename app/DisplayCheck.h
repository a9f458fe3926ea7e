// Whether the window has a display to open on, asked before Qt is started: without one, or with one that
// does not open, Qt aborts the program with a message that blames its installation.
#pragma once

#include <string>

// The one-line reason the window cannot be shown (without a line end), or "" when it can be, or when the
// platform Qt was told to use (QT_QPA_PLATFORM: offscreen, minimal, a framebuffer) needs no display
// server. The window can be shown when one of the displays Qt would try opens: the X display DISPLAY
// names lets this user in, or a compositor answers at WAYLAND_DISPLAY and Qt has its Wayland platform.
// Each is opened once and closed again. On Windows and macOS the window always has a display.
std::string MissingDisplayReason();
