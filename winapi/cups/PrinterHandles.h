// The open printers: each handle holds the watch that keeps its queue current (and the other server's
// queue or network printer it stands for, if any) and the answer of a size step that a read may still ask
// for. Handles are opaque numbers; a closed or foreign one is simply not found. A handle may be used from
// several threads at once: its calls take turns on its lock.
#pragma once

#include "CupsConnection.h"
#include "JobPageCounter.h"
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

// The jobs one listing answers with: the watch's own snapshot of the queue (or the part of it asked for),
// shared rather than copied, and the page counts the layer made for jobs the server gave none for.
struct ListedJobs {
  std::shared_ptr<const std::vector<spoolerlayer::JobValues>> values;
  std::size_t recordBytes = 0;  // what the values' level-1 records take (JobInfo1Size)
  std::vector<CountedPages> pages;
};

// A queue of another server (or a network printer) that the printer stands for, whose jobs are listed
// beside this server's.
struct OtherQueue {
  std::string name;  // the queue's name there, or the printer's own resource
  ServerAddress server;
  std::shared_ptr<QueueWatch> watch;  // replaced by a live one when it ended, as the printer's own
};

struct OpenPrinter {
  OpenPrinter(std::string printerName, ServerAddress printerServer)
      : name(std::move(printerName)), server(std::move(printerServer)) {}

  const std::string name;
  const ServerAddress server;

  // Held by the calls on this handle while they use what follows.
  std::mutex mutex;
  // The queue's watch; replaced by a live one when it ended (the handle was not listed for a while).
  std::shared_ptr<QueueWatch> watch;
  std::optional<OtherQueue> other;
  // A queue's first answer is waited for until one bound after the open (or after its watch started
  // anew), however many calls ask for it.
  std::chrono::steady_clock::time_point waitUntil;

  // The jobs of the last listing that failed for want of room, for the read that follows it.
  struct KeptListing {
    DWORD firstJob;
    DWORD noJobs;
    ListedJobs jobs;
  };
  std::optional<KeptListing> keptListing;
};

class PrinterHandles {
 public:
  static PrinterHandles& Instance();

  HANDLE Add(std::shared_ptr<OpenPrinter> printer);

  // The open printer behind the handle, or nullptr. The caller's reference keeps it valid even when
  // another thread closes the handle meanwhile.
  std::shared_ptr<OpenPrinter> Find(HANDLE handle);

  // Forgets the handle; false for a handle that is not open.
  bool Remove(HANDLE handle);

 private:
  std::mutex m_mutex;
  std::map<std::uintptr_t, std::shared_ptr<OpenPrinter>> m_open;
  std::uintptr_t m_next = 0x5000;
};

}  // namespace cupslayer
