// Whether the window has a display to open on, asked before Qt is started: without one Qt aborts the
// program with a message that blames its installation.
#pragma once

#include <string>

// The one-line reason the window cannot be shown (without a line end), or "" when it can be, or when the
// platform Qt was told to use (QT_QPA_PLATFORM: offscreen, minimal, a framebuffer) needs no display
// server. On Windows and macOS the window always has a display.
std::string MissingDisplayReason();
