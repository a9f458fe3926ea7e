// Whether the window has a display to open on: the displays Qt would try, each opened once and closed.
#include "DisplayCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)

std::string MissingDisplayReason() { return {}; }

#else

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

enum class Platform { X11, Wayland, NoServer };

bool IsSet(const char* name) { return !qEnvironmentVariableIsEmpty(name); }

// The platforms Qt tries, in its order, until one starts: those QT_QPA_PLATFORM lists ("wayland;xcb",
// "xcb:option"), or else Wayland (where WAYLAND_DISPLAY is set), then X. Any other (offscreen, minimal,
// eglfs, linuxfb) needs no display server, and Qt is left to start it.
std::vector<Platform> PlatformsQtTries() {
  const QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
  if (platforms.trimmed().isEmpty()) return {Platform::Wayland, Platform::X11};
  std::vector<Platform> tried;
  for (const QString& entry : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed().toLower();
    if (name == QLatin1String("xcb")) {
      tried.push_back(Platform::X11);
    } else if (name.startsWith(QLatin1String("wayland"))) {
      tried.push_back(Platform::Wayland);
    } else {
      tried.push_back(Platform::NoServer);
    }
  }
  return tried;
}

std::string Quoted(const QByteArray& text) { return "\"" + text.toStdString() + "\""; }

// What the X server said when it turned the connection away, read from what libxcb writes to standard
// error then ("Authorization required, ..."): standard error is a pipe of ours while the connection is made.
class StandardErrorCapture {
 public:
  StandardErrorCapture() {
    std::fflush(stderr);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (m_saved < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
      close(ends[0]);
      close(ends[1]);
      Restore();
      return;
    }
    close(ends[1]);
    m_read = ends[0];
  }
  ~StandardErrorCapture() {
    Restore();
    if (m_read >= 0) close(m_read);
  }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  // The text written so far, on one line; standard error is back as it was.
  std::string Finish() {
    Restore();
    std::string text;
    char buffer[512];
    ssize_t got = 0;
    while (m_read >= 0 && (got = read(m_read, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<size_t>(got));
    for (char& c : text) {
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

 private:
  void Restore() {
    if (m_saved < 0) return;
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
    m_saved = -1;
  }
  int m_saved = -1;
  int m_read = -1;
};

// "" when the X display DISPLAY names lets this user in, or else why not.
std::string XDisplayProblem() {
  const QByteArray name = qgetenv("DISPLAY");
  if (name.isEmpty()) return {};
  StandardErrorCapture capture;
  xcb_connection_t* connection = xcb_connect(name.constData(), nullptr);
  const int error = xcb_connection_has_error(connection);
  xcb_disconnect(connection);
  const std::string said = capture.Finish();
  if (error == 0) return {};
  if (error == XCB_CONN_CLOSED_PARSE_ERR) return "DISPLAY=" + Quoted(name) + " names no X display";
  if (!said.empty()) return "the X display " + Quoted(name) + " refused the connection: " + said;
  return "the X display " + Quoted(name) + " does not answer (no X server there, or none this user may reach)";
}

// Whether Qt has a Wayland platform plugin (Debian's qt6-wayland) where it looks for plugins.
bool QtHasWaylandPlugin() {
  QStringList folders = QCoreApplication::libraryPaths();
  const QString platformPath = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
  for (QString& folder : folders) folder += QStringLiteral("/platforms");
  if (!platformPath.isEmpty()) folders.prepend(platformPath);
  for (const QString& folder : folders) {
    if (!QDir(folder).entryList({QStringLiteral("*wayland*")}, QDir::Files).isEmpty()) return true;
  }
  return false;
}

// "" when a Wayland compositor answers at WAYLAND_DISPLAY (a name in XDG_RUNTIME_DIR, or a path) and Qt
// can speak to it, or else why not.
std::string WaylandDisplayProblem() {
  const QByteArray name = qgetenv("WAYLAND_DISPLAY");
  if (name.isEmpty()) return {};
  QByteArray path = name;
  if (!name.startsWith('/')) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
      return "the Wayland display " + Quoted(name) + " is a name in XDG_RUNTIME_DIR, which is not set";
    path = runtime + '/' + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (static_cast<size_t>(path.size()) >= sizeof address.sun_path)
    return "the Wayland display's path " + Quoted(path) + " is too long";
  std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
  const int socketEnd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socketEnd < 0) return "no socket for the Wayland display " + Quoted(name) + ": " + std::strerror(errno);
  const bool answered = connect(socketEnd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const int connectError = errno;
  close(socketEnd);
  if (!answered)
    return "no Wayland compositor answers at " + Quoted(name) + " (" + path.toStdString() + ": " +
           std::strerror(connectError) + ")";
  if (!QtHasWaylandPlugin())
    return "the Wayland display " + Quoted(name) + " needs Qt's Wayland platform (qt6-wayland), which is not installed";
  return {};
}

}  // namespace

std::string MissingDisplayReason() {
  const std::vector<Platform> tried = PlatformsQtTries();
  for (const Platform platform : tried) {
    if (platform == Platform::NoServer) return {};
  }
  std::vector<std::string> problems;
  std::vector<std::string> unset;
  for (const Platform platform : tried) {
    const std::string variable = platform == Platform::X11 ? "DISPLAY" : "WAYLAND_DISPLAY";
    if (!IsSet(variable.c_str())) {
      if (std::find(unset.begin(), unset.end(), variable) == unset.end()) unset.push_back(variable);
      continue;
    }
    const std::string problem = platform == Platform::X11 ? XDisplayProblem() : WaylandDisplayProblem();
    if (problem.empty()) return {};
    problems.push_back(problem);
  }
  if (problems.empty()) {
    const std::string names = unset.size() == 1 ? unset[0] + " is" : unset[0] + " and " + unset[1] + " are";
    return "printqueue: no display to show the window on (" + names + " not set); start it from a desktop session";
  }
  std::string line = "printqueue: cannot open the display: ";
  for (size_t i = 0; i < problems.size(); ++i) line += (i == 0 ? "" : "; ") + problems[i];
  return line;
}

#endif
