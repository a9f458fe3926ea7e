// Counting queued jobs' pages on a worker thread, one job at a time: the job's documents and the PPD of
// its queue are fetched into a private folder, each document is counted by the sandboxed counter, and the
// job's count is kept. A job whose count cannot be made exactly is kept as 0, once.
#include "PageCountWorker.h"

#include "DocumentFetch.h"
#include "JobDetailsQuery.h"
#include "SandboxedCount.h"
#include "Trace.h"

#include <unistd.h>

#include <cstdint>
#include <limits>

namespace cupslayer {
namespace {

using namespace std::chrono_literals;

// How long one request of the worker may take: the worker keeps the window waiting for nothing, so a slow
// server only delays the counts.
constexpr std::chrono::milliseconds kRequestLimit = 15s;
// How long one document may take to arrive; documents are bounded by kMostDocumentBytes.
constexpr std::chrono::milliseconds kDocumentLimit = 60s;
// A job of more documents than this is not counted: it would keep the worker from every other job.
constexpr int kMostDocumentsPerJob = 1000;
// The most bytes of a PPD; real ones are well under a megabyte.
constexpr std::size_t kMostPpdBytes = 16u * 1024 * 1024;
// A queue's PPD is fetched again after this long, so a changed driver is seen.
constexpr std::chrono::seconds kDriverLifetime = 60s;

// What a refusal of the server means for a count.
const char* RefusalMeaning(ipp_status_t status) {
  if (status == IPP_STATUS_ERROR_FORBIDDEN) return ", only its owner or an administrator may read it";
  if (status == IPP_STATUS_ERROR_NOT_AUTHENTICATED)
    return ", the server wants a password, which the program never gives";
  return "";
}

// The path of the queue's PPD on the server, from its printer URI (which has the name percent-encoded).
std::optional<std::string> PpdResource(const CupsConnection& connection, const std::string& printerName) {
  const std::optional<std::string> uri = connection.PrinterUri(printerName);
  if (!uri) return std::nullopt;
  const std::size_t at = uri->find("/printers/");
  if (at == std::string::npos) return std::nullopt;
  return uri->substr(at) + ".ppd";
}

}  // namespace

PageCountWorker& PageCountWorker::Instance() {
  static PageCountWorker worker;
  return worker;
}

PageCountWorker::~PageCountWorker() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void PageCountWorker::Request(CountRequest request) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping || !m_pending.insert(request.key).second) return;
    Trace("job ", request.key.jobId, " on ", request.printerName,
          ": the server gives no page total, counting its documents; no line until the count is in");
    m_waiting.push_back(std::move(request));
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
  }
  m_changed.notify_all();
}

bool PageCountWorker::WaitUntilIdle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, limit, [this] { return m_pending.empty(); });
}

void PageCountWorker::Run() {
  for (;;) {
    CountRequest request;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
      if (m_stopping) break;
      // The job asked for last first: it belongs to the queue the user looks at now, while jobs of a queue
      // listed before (thousands, maybe) can wait.
      request = std::move(m_waiting.back());
      m_waiting.pop_back();
    }
    Count(request);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_pending.erase(request.key);
    }
    m_changed.notify_all();
  }
  m_connection.reset();  // libcups' connection belongs to this thread
}

CupsConnection* PageCountWorker::ConnectionTo(const ServerAddress& server) {
  if (m_connection && m_connectedTo != server) m_connection.reset();
  if (!m_connection) {
    m_connection = CupsConnection::Open(server, Deadline(Deadline::Clock::now() + kRequestLimit, &m_stopping));
    m_connectedTo = server;
  }
  return m_connection ? &*m_connection : nullptr;
}

PageCountWorker::DriverResult PageCountWorker::DriverOf(CupsConnection& connection, const CountRequest& request,
                                                        Driver& driver) {
  Driver& kept = m_drivers[{request.server.host, request.printerName}];
  if (kept.known && std::chrono::steady_clock::now() - kept.fetchedAt < kDriverLifetime) {
    driver = kept;
    return DriverResult::Known;
  }
  const std::optional<std::string> resource = PpdResource(connection, request.printerName);
  Driver fetched;
  if (resource) {
    const Deadline deadline(Deadline::Clock::now() + kRequestLimit, &m_stopping);
    switch (connection.Get(*resource, fetched.ppd, kMostPpdBytes, deadline)) {
      case HttpOutcome::Answered:
        break;
      case HttpOutcome::NotFound:
      case HttpOutcome::Refused:
        fetched.ppd.clear();  // a raw queue, or one whose driver is not ours to see
        break;
      case HttpOutcome::NoAnswer:
        return DriverResult::NoAnswer;
    }
  }
  fetched.known = true;
  fetched.fetchedAt = std::chrono::steady_clock::now();
  kept = fetched;
  driver = std::move(fetched);
  return DriverResult::Known;
}

void PageCountWorker::Count(const CountRequest& request) {
  PageCountCache& cache = PageCountCache::Instance();
  if (cache.Find(request.key)) return;
  const int jobId = request.key.jobId;
  const std::string& printer = request.printerName;
  // The job keeps 0 pages, and so gets no line, for the life of the process.
  auto giveUp = [&](const auto&... why) {
    cache.Keep(request.key, 0);
    Trace("job ", jobId, " on ", printer, ": count given up, so 0 pages and no line: ", why...);
  };
  // The job is tried again in a later listing, up to PageCountCache::kMostAttempts in all.
  auto tryLater = [&](const char* why) {
    const int attempts = cache.Unfinished(request.key);
    if (attempts >= PageCountCache::kMostAttempts) {
      Trace("job ", jobId, " on ", printer, ": count given up, so 0 pages and no line: ", why, ", ", attempts,
            " attempts");
    } else {
      Trace("job ", jobId, " on ", printer, ": ", why, " (attempt ", attempts, " of ", PageCountCache::kMostAttempts,
            "), tried again in a later listing");
    }
  };
  auto lostServer = [&] {
    m_connection.reset();
    if (!m_stopping) tryLater("server lost while counting");
  };

  CupsConnection* connection = ConnectionTo(request.server);
  if (connection == nullptr) return lostServer();
  const JobDetails details =
      QueryJobDetails(*connection, printer, jobId, Deadline(Deadline::Clock::now() + kRequestLimit, &m_stopping));
  if (details.result == DetailsResult::NoAnswer) return lostServer();
  if (details.result == DetailsResult::Gone) {
    Trace("job ", jobId, " on ", printer, ": gone from the server before it was counted");
    return;
  }
  if (details.result == DetailsResult::Refused) {
    return giveUp("the server does not give its details (", details.status, RefusalMeaning(details.status), ")");
  }
  if (details.documents > kMostDocumentsPerJob) {
    return giveUp(details.documents, " documents, more than the ", kMostDocumentsPerJob, " a job is counted with");
  }
  Driver driver;
  if (DriverOf(*connection, request, driver) == DriverResult::NoAnswer) return lostServer();

  std::optional<CountFolder> folder = CountFolder::Create();
  if (!folder) return tryLater("no private folder for the count");
  CountInput input;
  input.options = details.options;
  if (!driver.ppd.empty()) {
    input.ppdPath = folder->WriteFile("printer.ppd", driver.ppd);
    if (!input.ppdPath) return tryLater("the queue's PPD could not be written for the count");
  }

  // number-of-documents is absent on some servers: then documents are fetched until there is no next one.
  const int documents = details.documents > 0 ? details.documents : kMostDocumentsPerJob;
  long long total = 0;
  int counted = 0;
  for (int document = 1; document <= documents; ++document) {
    const std::string path = folder->FilePath("document-" + std::to_string(document));
    const FetchedDocument fetched = FetchDocument(*connection, printer, jobId, document, path,
                                                  Deadline(Deadline::Clock::now() + kDocumentLimit, &m_stopping));
    if (fetched.result == FetchResult::NoSuchDocument && document > 1 && details.documents <= 0) break;
    switch (fetched.result) {
      case FetchResult::Fetched:
        break;
      case FetchResult::NoAnswer:
        return lostServer();
      case FetchResult::Refused:
        return giveUp("document ", document, " refused by the server (", fetched.status, RefusalMeaning(fetched.status),
                      ")");
      case FetchResult::NoSuchDocument:
        return giveUp("document ", document, " is not on the server");
      case FetchResult::Compressed:
        return giveUp("document ", document, " is kept compressed by the server");
      case FetchResult::TooLarge:
        return giveUp("document ", document, " is larger than ", kMostDocumentBytes >> 20, " MiB");
    }
    PageCountCache::Instance().NoteDocumentFetched();
    input.documentPath = path;
    input.documentFormat = fetched.format.empty() ? details.documentFormat : fetched.format;
    const DocumentCount count = CountDocumentInSandbox(*folder, input, &m_stopping);
    unlink(path.c_str());
    if (m_stopping) return;
    if (!count.pages) {
      cache.Keep(request.key, 0);
      if (TraceOn()) {
        Trace("job ", jobId, " on ", printer, ": count given up, so 0 pages and no line: document ", document, " (",
              input.documentFormat.empty() ? "no format given" : input.documentFormat, "): ", CountFailureText(count));
      }
      return;
    }
    total += *count.pages;
    ++counted;
    if (total > std::numeric_limits<std::int32_t>::max()) return giveUp("more pages than a count can show");
  }
  cache.Keep(request.key, static_cast<long>(total));
  Trace("job ", jobId, " on ", printer, ": ", total, total == 1 ? " page from " : " pages from ", counted,
        counted == 1 ? " document" : " documents");
}

bool WaitForPageCounts(std::chrono::milliseconds limit) { return PageCountWorker::Instance().WaitUntilIdle(limit); }

}  // namespace cupslayer
