// Servers a test starts for itself: a private CUPS server (for tests that stop it or change its queues), and
// a listener that accepts connections and never answers (a hung server). Either points CUPS_SERVER at
// itself for as long as it lives.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Points libcups (and the CUPS clients the test runs) at this server until destroyed.
class ServerSelection {
 public:
  explicit ServerSelection(const std::string& server);
  ~ServerSelection();
  ServerSelection(const ServerSelection&) = delete;
  ServerSelection& operator=(const ServerSelection&) = delete;

 private:
  std::string m_previous;
  bool m_hadPrevious = false;
};

class PrivateServer {
 public:
  // Starts a fresh, empty server in a directory of its own, with the stock policy of scripts/cups-server.sh;
  // the test fails at once if it does not come up.
  PrivateServer();
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  bool Start();
  bool Stop();
  // Forgets every queue and job, as a server installed afresh: job ids start at 1 again.
  void ForgetEverything();
  std::string Socket() const { return m_directory + "/cups.sock"; }
  // Adds a raw queue. lpadmin authenticates as the user running the test by peer credentials, which the
  // stock policy accepts from root or the server's SystemGroup.
  bool AddPrinter(const std::string& name);
  // Holds a job of this file on the printer, owned by the user running the test; its id, or 0.
  int HoldJob(const std::string& printer, const std::string& file, const std::string& title);

 private:
  std::string m_directory;
  std::unique_ptr<ServerSelection> m_selection;
};

class HungServer {
 public:
  HungServer();
  ~HungServer();
  HungServer(const HungServer&) = delete;
  HungServer& operator=(const HungServer&) = delete;

  std::string Socket() const { return m_path; }

 private:
  std::string m_path;
  int m_listener = -1;
  std::atomic<bool> m_stopping{false};
  std::vector<int> m_accepted;
  std::thread m_acceptor;
};

// A directory for a test's own files under the build tree, unique to the process.
std::string ScratchDirectory(const std::string& purpose);
