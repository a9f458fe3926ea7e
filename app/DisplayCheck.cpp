// Whether the window has a display to open on.
#include "DisplayCheck.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)

std::string MissingDisplayReason() { return {}; }

#else

namespace {

bool IsSet(const char* name) { return !qEnvironmentVariableIsEmpty(name); }

// Whether every platform QT_QPA_PLATFORM lists ("wayland;xcb", "xcb:option") talks to a display server:
// Qt picks X or Wayland when it is unset, and needs no server for offscreen, minimal, eglfs or linuxfb.
bool PlatformNeedsDisplayServer() {
  const QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
  if (platforms.trimmed().isEmpty()) return true;
  for (const QString& entry : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
    if (name != QLatin1String("xcb") && !name.startsWith(QLatin1String("wayland"))) return false;
  }
  return true;
}

}  // namespace

std::string MissingDisplayReason() {
  if (!PlatformNeedsDisplayServer() || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return {};
  return "printqueue: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set); start it from a "
         "desktop session";
}

#endif
