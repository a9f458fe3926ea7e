// Starting and stopping a test's own servers.
#include "PrivateServer.h"

#include "CommandOutput.h"
#include "HangWatchdog.h"
#include "ScriptedIppServer.h"

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

// The process id keeps test programs running at the same time apart: purpose "s" in process 412
// gives a folder s412. Calls with the same purpose in one process share the folder.
std::string ScratchDirectory(const std::string& purpose) {
  const std::string path = std::string(PQV_CUPS_SCRATCH) + "/" + purpose + std::to_string(getpid());
  std::filesystem::create_directories(path);
  return path;
}

// Changes the whole process's choice of server, so it holds the lock shared with the scripted
// server's code while it touches the environment.
ServerSelection::ServerSelection(const std::string& server) {
  const std::lock_guard<std::mutex> lock(scriptedipp::CupsEnvironmentLock());
  if (const char* previous = std::getenv("CUPS_SERVER")) {
    m_previous = previous;
    m_hadPrevious = true;
  }
  setenv("CUPS_SERVER", server.c_str(), 1);
  cupsSetServer(nullptr);  // libcups reads CUPS_SERVER again
}

// Puts back what the constructor found, telling an unset variable from an empty one. Nested
// selections must therefore end in reverse order.
ServerSelection::~ServerSelection() {
  const std::lock_guard<std::mutex> lock(scriptedipp::CupsEnvironmentLock());
  if (m_hadPrevious) {
    setenv("CUPS_SERVER", m_previous.c_str(), 1);
  } else {
    unsetenv("CUPS_SERVER");
  }
  cupsSetServer(nullptr);
}

// The script makes the server's folder itself, so that it lies where cupsd's helpers can reach it.
PrivateServer::PrivateServer() : m_directory(ScratchDirectory("s") + "/server") {
  ArmHangWatchdog();
  // Selected before the start and kept until the removal. RunCommand passes the environment on, so
  // lpadmin and lp reach this server without being told its name.
  m_selection = std::make_unique<ServerSelection>(Socket());
  EXPECT_TRUE(Start()) << "the private CUPS server in " << m_directory << " did not start";
}

PrivateServer::~PrivateServer() {
  RunCommand({"bash", PQV_CUPS_SCRIPT, "remove", m_directory});
  m_selection.reset();
  // The error code overload keeps a failed removal from throwing out of the destructor. The parent
  // path is the scratch folder around "server".
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(m_directory).parent_path(), ignored);
}

bool PrivateServer::Start() { return RunCommand({"bash", PQV_CUPS_SCRIPT, "start", m_directory}).exitCode == 0; }

bool PrivateServer::Stop() { return RunCommand({"bash", PQV_CUPS_SCRIPT, "stop", m_directory}).exitCode == 0; }

// Deletes files only and neither stops nor starts the server. A path that does not exist is no
// error.
void PrivateServer::ForgetEverything() {
  std::error_code ignored;
  for (const char* kept : {"/spool", "/cache", "/state", "/etc/printers.conf"}) {
    std::filesystem::remove_all(m_directory + kept, ignored);
  }
}

bool PrivateServer::AddPrinter(const std::string& name) {
  // The place of -E matters: after -p it enables the queue and lets it accept jobs, before it
  // would ask for encryption.
  return RunCommand({"lpadmin", "-p", name, "-E", "-v", "file:///dev/null"}).exitCode == 0;
}

int PrivateServer::HoldJob(const std::string& printer, const std::string& file, const std::string& title) {
  const CommandResult result = RunCommand({"lp", "-d", printer, "-H", "hold", "-t", title, file});
  // lp answers like "request id is Front-Desk-12 (1 file(s))". Searching backwards from " (" finds
  // the last dash before the number, so dashes in the queue's name do no harm, and atoi stops at
  // the space.
  const std::size_t dash = result.output.rfind('-', result.output.find(" ("));
  if (result.exitCode != 0 || dash == std::string::npos) return 0;
  return std::atoi(result.output.c_str() + dash + 1);
}

HungServer::HungServer() : m_path(ScratchDirectory("h") + "/hung.sock") {
  ArmHangWatchdog();
  m_listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
  // bind fails on a path that already exists, so a socket file left there goes first.
  unlink(m_path.c_str());
  const bool listening = m_listener >= 0 &&
                         bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                         listen(m_listener, 16) == 0;
  EXPECT_TRUE(listening) << "cannot listen on " << m_path;
  m_acceptor = std::thread([this] {
    while (!m_stopping) {
      pollfd waiting{m_listener, POLLIN, 0};
      // The 20 ms limit lets the loop look at m_stopping regularly; a bare accept could block for
      // ever and hold up the join.
      if (poll(&waiting, 1, 20) <= 0) continue;
      const int connection = accept(m_listener, nullptr, nullptr);
      if (connection >= 0) m_accepted.push_back(connection);  // kept open, never read, never answered
    }
  });
}

HungServer::~HungServer() {
  m_stopping = true;
  // Joined first, because the acceptor thread appends to m_accepted without a lock and still uses
  // the listener.
  m_acceptor.join();
  for (int connection : m_accepted) close(connection);
  if (m_listener >= 0) close(m_listener);
  unlink(m_path.c_str());
}
