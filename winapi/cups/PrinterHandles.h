// The open printers: each handle holds the watch that keeps its queue current and the answer of a size
// step that a read may still ask for. Handles are opaque numbers; a closed or foreign one is simply not found.
#pragma once

#include "CupsConnection.h"
#include "JobQuery.h"
#include "QueueWatch.h"
#include "SpoolerApi.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace cupslayer {

struct OpenPrinter {
  std::string name;
  ServerAddress server;
  std::shared_ptr<QueueWatch> watch;
  // A queue's first answer is waited for until one bound after the open, however many calls ask for it.
  std::chrono::steady_clock::time_point waitUntil;

  // The jobs of the last listing that failed for want of room, kept so the read that follows it is
  // answered from the same listing (one round trip, and the read cannot fail because the queue grew).
  struct KeptListing {
    DWORD firstJob;
    DWORD noJobs;
    QueuedJobs jobs;
  };
  std::optional<KeptListing> keptListing;
};

class PrinterHandles {
 public:
  static PrinterHandles& Instance();

  HANDLE Add(std::unique_ptr<OpenPrinter> printer);

  // The open printer behind the handle, or nullptr. The pointer is valid until the handle is removed; the
  // spooler's callers do not close a handle while they still use it.
  OpenPrinter* Find(HANDLE handle);

  // Forgets the handle; false for a handle that is not open.
  bool Remove(HANDLE handle);

 private:
  std::mutex m_mutex;
  std::map<std::uintptr_t, std::unique_ptr<OpenPrinter>> m_open;
  std::uintptr_t m_next = 0x5000;
};

}  // namespace cupslayer
