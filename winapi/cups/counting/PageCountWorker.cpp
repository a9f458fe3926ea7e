// Counting queued jobs' pages on worker threads, side by side: a job's details are looked up first (they
// tell its format, and so its place in the line), then its documents are fetched one by one into memory
// and each is counted in its sandbox, within the job's budget. A job whose count cannot be made
// exactly is kept as 0, once.
#include "PageCountWorker.h"

#include "CupsLayerTesting.h"
#include "DocumentFetch.h"
#include "JobPageCounter.h"
#include "Limits.h"
#include "SandboxedCount.h"
#include "Trace.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace cupslayer {
namespace {

using Clock = std::chrono::steady_clock;

// The path of the queue's PPD on the server, from its printer URI (which has the name percent-encoded).
std::optional<std::string> PpdResource(const CupsConnection& connection, const std::string& printerName) {
  const std::optional<std::string> uri = connection.PrinterUri(printerName);
  if (!uri) return std::nullopt;
  const std::size_t at = uri->find("/printers/");
  if (at == std::string::npos) return std::nullopt;
  return uri->substr(at) + ".ppd";
}

template <typename... Parts>
std::string Text(const Parts&... parts) {
  std::string text;
  (AppendTracePart(text, parts), ...);
  return text;
}

// How a job's count ended, or that it goes on to its next step.
struct Ending {
  enum class Kind {
    kCounted,   // pages holds the job's count
    kGivenUp,   // kept as 0 pages for the life of the process; why says why
    kTryLater,  // the server was lost (or memory for the document failed): tried again in a later listing
    kGone,      // the job left the server before it was counted
    kStopped,   // the program is ending
    kNext,      // the step went well: on to the next
  };
  Kind kind = Kind::kNext;
  std::string why;
  long long pages = 0;
  int documents = 0;

  static Ending Of(Kind kind, std::string why = {}) { return Ending{kind, std::move(why)}; }
  bool GoesOn() const { return kind == Kind::kNext; }
};

// A refusal of the server in words: its status and what it means for a count.
std::string RefusalText(const Outcome& outcome) {
  std::string text = outcome.ippStatus != IPP_STATUS_OK ? ippErrorString(outcome.ippStatus)
                                                        : "HTTP " + std::to_string(outcome.httpStatus);
  if (outcome.ippStatus == IPP_STATUS_ERROR_FORBIDDEN) {
    text += ", only its owner or an administrator may read it";
  } else if (outcome.ippStatus == IPP_STATUS_ERROR_NOT_AUTHENTICATED) {
    text += ", the server wants a password, which the program never gives";
  } else if (!outcome.message.empty()) {
    text += ", " + outcome.message;
  }
  return " refused by the server (" + text + ")";
}

// What a step's outcome means for the job (what names the thing asked for): a refusal, a thing the server
// has not, one too large or a helper without a count is given up; a local failure and a lost or silent
// server are tried again later.
Ending EndingOf(const Outcome& outcome, const std::string& what) {
  using Kind = Ending::Kind;
  switch (outcome.kind) {
    case OutcomeKind::Answered:
      return Ending{};
    case OutcomeKind::Refused:
      return Ending::Of(Kind::kGivenUp, what + RefusalText(outcome));
    case OutcomeKind::NotFound:
      return Ending::Of(Kind::kGivenUp, what + " is not on the server");
    case OutcomeKind::TooLarge:
      return Ending::Of(Kind::kGivenUp, what + " is " + (outcome.message.empty() ? "too large" : outcome.message));
    case OutcomeKind::HelperFailed:
      return Ending::Of(Kind::kGivenUp,
                        what + ": " + outcome.message +
                            (outcome.helperStderrTail.empty() ? "" : "; it said: " + outcome.helperStderrTail));
    case OutcomeKind::Cancelled:
      return Ending::Of(Kind::kStopped);
    case OutcomeKind::LocalIoError:
      return Ending::Of(Kind::kTryLater, what + ": " + OutcomeText(outcome));
    default:
      return Ending::Of(Kind::kTryLater, "server lost while counting");
  }
}

// Keeps the job's count (or its 0) and says so in the trace.
void Finish(const CountRequest& request, const Ending& ending) {
  PageCountCache& cache = PageCountCache::Instance();
  const std::string job = Text("job ", request.key.jobId, " on ", request.printerName, ": ");
  const std::string givenUp = job + "count given up, so 0 pages and no line: " + ending.why;
  if (ending.kind == Ending::Kind::kCounted) {
    cache.Keep(request.key, static_cast<long>(ending.pages));
    Trace(job, ending.pages, ending.pages == 1 ? " page from " : " pages from ", ending.documents,
          ending.documents == 1 ? " document" : " documents");
  } else if (ending.kind == Ending::Kind::kGivenUp) {
    cache.Keep(request.key, 0);
    Trace(givenUp);
  } else if (ending.kind == Ending::Kind::kTryLater) {
    const int attempts = cache.Unfinished(request.key);
    if (attempts >= PageCountCache::kMostAttempts) {
      Trace(givenUp, ", ", attempts, " attempts");
    } else {
      Trace(job, ending.why, " (attempt ", attempts, " of ", PageCountCache::kMostAttempts,
            "), tried again in a later listing");
    }
  } else if (ending.kind == Ending::Kind::kGone) {
    Trace(job, "gone from the server before it was counted");
  }
}

}  // namespace

int CountCostOf(const std::string& documentFormat) {
  std::string type = documentFormat.substr(0, documentFormat.find(';'));
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (type == "application/pdf" || type == "application/vnd.cups-pdf") return 0;
  if (type.rfind("text/", 0) == 0) return 1;
  if (type.find("postscript") != std::string::npos) return 2;
  if (type.rfind("image/", 0) == 0) return 3;
  return 4;  // unknown until the data is looked at
}

// One counting thread: its own connection to the server (libcups' connections belong to one thread), and
// the steps of one job at a time.
class PageCountWorker::Worker {
 public:
  explicit Worker(PageCountWorker& owner) : m_owner(owner) {}

  void Run() {
    Waiting waiting;
    while (m_owner.Take(waiting)) {
      const CountedJobKey key = waiting.request.key;
      // A job put back in the line (its details known) is still the line's; another worker may take it.
      if (PageCountCache::Instance().Find(key) || Work(std::move(waiting))) m_owner.Done(key);
    }
    m_connection.reset();
  }

 private:
  // One step of the job; whether the job is done (false: it is back in the line).
  bool Work(Waiting waiting) {
    if (waiting.details) {
      Finish(waiting.request, FetchAndCount(waiting.request, *waiting.details));
      return true;
    }
    const Ending ending = LookUpDetails(waiting);
    if (!ending.GoesOn()) {
      Finish(waiting.request, ending);
      return true;
    }
    m_owner.Put(std::move(waiting));
    return false;
  }

  Deadline DeadlineIn(std::chrono::milliseconds span) const {
    return Deadline(Clock::now() + span, &m_owner.m_stopping);
  }

  CupsConnection* ConnectionTo(const ServerAddress& server) {
    if (m_connection && m_connectedTo != server) m_connection.reset();
    if (!m_connection) {
      m_connection = CupsConnection::Open(server, DeadlineIn(limits::kCountRequestLimit));
      m_connectedTo = server;
    }
    return m_connection ? &*m_connection : nullptr;
  }

  // The ending of a step whose request failed: the connection goes with it.
  Ending Failed(const Ending& ending) {
    if (ending.kind == Ending::Kind::kTryLater || ending.kind == Ending::Kind::kStopped) m_connection.reset();
    if (m_owner.m_stopping) return Ending::Of(Ending::Kind::kStopped);
    return ending;
  }

  // Step 1: the job's details (documents, format, layout options), which place it in the line.
  Ending LookUpDetails(Waiting& waiting) {
    const CountRequest& request = waiting.request;
    CupsConnection* connection = ConnectionTo(request.key.server);
    if (connection == nullptr) return Failed(EndingOf(Outcome{}, ""));
    JobDetails details =
        QueryJobDetails(*connection, request.printerName, request.key.jobId, DeadlineIn(limits::kCountRequestLimit));
    if (details.outcome.kind == OutcomeKind::NotFound) return Ending::Of(Ending::Kind::kGone);
    const Ending ending = EndingOf(details.outcome, "its details");
    if (!ending.GoesOn()) return Failed(ending);
    if (details.documents > limits::kMostDocumentsPerJob) {
      return Ending::Of(Ending::Kind::kGivenUp, Text(details.documents, " documents, more than the ",
                                                     limits::kMostDocumentsPerJob, " a job is counted with"));
    }
    waiting.cost = CountCostOf(details.documentFormat);
    waiting.details = std::move(details);
    return Ending{};
  }

  // The queue's PPD, kept for a while and shared by the workers; std::nullopt when the server was lost.
  std::optional<Driver> DriverOf(CupsConnection& connection, const CountRequest& request) {
    if (std::optional<Driver> kept = m_owner.KeptDriver(request.key.server, request.printerName)) return kept;
    Driver fetched;
    if (const std::optional<std::string> resource = PpdResource(connection, request.printerName)) {
      const OutcomeKind kind =
          connection.Get(*resource, fetched.ppd, limits::kMostPpdBytes, DeadlineIn(limits::kCountRequestLimit)).kind;
      if (kind != OutcomeKind::Answered && kind != OutcomeKind::NotFound && kind != OutcomeKind::Refused) {
        return std::nullopt;
      }
      if (kind != OutcomeKind::Answered) fetched.ppd.clear();  // a raw queue, or a driver not ours to see
    }
    fetched.fetchedAt = Clock::now();
    m_owner.KeepDriver(request.key.server, request.printerName, fetched);
    return fetched;
  }

  // Steps 2 and 3, document by document: fetch it into memory, count it in its sandbox.
  Ending FetchAndCount(const CountRequest& request, const JobDetails& details) {
    CupsConnection* connection = ConnectionTo(request.key.server);
    if (connection == nullptr) return Failed(EndingOf(Outcome{}, ""));
    const std::optional<Driver> driver = DriverOf(*connection, request);
    if (!driver) return Failed(EndingOf(Outcome{}, ""));
    std::optional<MemoryFile> ppd;
    if (!driver->ppd.empty()) ppd.emplace(driver->ppd);
    CountInput input;
    input.options = details.options;
    input.ppd = ppd ? &*ppd : nullptr;

    // The job's budget: however many documents it has, it holds a counter no longer than one count may take.
    const Clock::time_point budgetEnd = Clock::now() + limits::kCountWallTime;
    // number-of-documents is absent on some servers: then documents are fetched until there is no next one.
    const int documents = details.documents > 0 ? details.documents : limits::kMostDocumentsPerJob;
    Ending counted = Ending::Of(Ending::Kind::kCounted);
    for (int document = 1; document <= documents; ++document) {
      MemoryFile file;
      const FetchedDocument fetched = FetchDocument(
          *connection, request.printerName, request.key.jobId, document,
          [&file](const char* data, std::size_t size) { return file.Append(data, size); },
          DeadlineIn(limits::kCountDocumentLimit));
      if (fetched.outcome.kind == OutcomeKind::NotFound && document > 1 && details.documents <= 0) break;
      const Ending fetchEnding = EndingOf(fetched.outcome, Text("document ", document));
      if (!fetchEnding.GoesOn()) return Failed(fetchEnding);
      PageCountCache::Instance().NoteDocumentFetched();

      input.document = &file;
      input.documentFormat = fetched.format.empty() ? details.documentFormat : fetched.format;
      const Ending one = CountOne(input, document, budgetEnd);
      if (!one.GoesOn()) return one;
      counted.pages += one.pages;
      ++counted.documents;
      if (counted.pages > std::numeric_limits<std::int32_t>::max()) {
        return Ending::Of(Ending::Kind::kGivenUp, "more pages than a count can show");
      }
    }
    return counted;
  }

  // Step 3 for one document, in what is left of the job's budget; its pages in a kNext ending.
  Ending CountOne(const CountInput& input, int document, Clock::time_point budgetEnd) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(budgetEnd - Clock::now());
    if (left.count() <= 0) {
      return Ending::Of(Ending::Kind::kGivenUp,
                        Text("its documents took longer than the job's budget of ", limits::kCountWallTime));
    }
    CountLimits limits;
    limits.wallTime = std::min(limits.wallTime, left);
    const DocumentCount count = CountDocumentInSandbox(input, &m_owner.m_stopping, limits);
    if (m_owner.m_stopping) return Ending::Of(Ending::Kind::kStopped);
    Ending ending =
        EndingOf(count.outcome, Text("document ", document, " (",
                                     input.documentFormat.empty() ? "no format given" : input.documentFormat, ")"));
    ending.pages = count.pages.value_or(0);
    return ending;
  }

  PageCountWorker& m_owner;
  std::optional<CupsConnection> m_connection;
  ServerAddress m_connectedTo;
};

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
  for (std::thread& thread : m_threads) {
    if (thread.joinable()) thread.join();
  }
}

std::uint64_t PageCountWorker::NextListing() {
  static std::atomic<std::uint64_t> listings{0};
  return ++listings;
}

namespace {
std::atomic<unsigned> g_workersForTests{0};
}  // namespace

unsigned PageCountWorker::Workers() {
  if (const unsigned chosen = g_workersForTests.load()) return chosen;
  // The processors this program may run on (its affinity, not the machine's count), and no more counts
  // than the machine's memory holds at one count's share each.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int processors = sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  const long long memory = static_cast<long long>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  const long long fit = memory > 0 ? memory / limits::kCountMemoryShare : 1;
  return static_cast<unsigned>(std::max<long long>(1, std::min<long long>(processors, fit)));
}

namespace testing {
void UseCountWorkers(unsigned workers) { g_workersForTests = workers; }
}  // namespace testing

PageCountWorker::Place PageCountWorker::PlaceOf(const Waiting& waiting) {
  return Place{waiting.details ? 1 : 0, std::numeric_limits<std::uint64_t>::max() - waiting.request.listing,
               waiting.cost, waiting.arrival};
}

void PageCountWorker::Request(CountRequest request) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) return;
    const auto pending = m_pending.find(request.key);
    if (pending != m_pending.end()) {
      // Listed again: it moves up to this listing's place; one being worked on takes it when put back.
      if (!pending->second) {
        std::uint64_t& latest = m_listedWhileWorked[request.key];
        latest = std::max(latest, request.listing);
        return;
      }
      auto node = m_line.extract(*pending->second);
      if (node.mapped().request.listing < request.listing) node.mapped().request.listing = request.listing;
      const Place place = PlaceOf(node.mapped());
      node.key() = place;
      pending->second = place;
      m_line.insert(std::move(node));
      return;
    }
    Trace("job ", request.key.jobId, " on ", request.printerName,
          ": the server gives no page total, counting its documents; no line until the count is in");
    Waiting waiting;
    waiting.request = std::move(request);
    waiting.arrival = ++m_arrivals;
    Enter(std::move(waiting));
    if (m_threads.empty()) StartWorkers();
  }
  m_changed.notify_one();
}

// With the lock held.
void PageCountWorker::Enter(Waiting waiting) {
  const Place place = PlaceOf(waiting);
  m_pending[waiting.request.key] = place;
  m_line.emplace(place, std::move(waiting));
}

void PageCountWorker::Put(Waiting waiting) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto listed = m_listedWhileWorked.find(waiting.request.key);
    if (listed != m_listedWhileWorked.end()) {
      waiting.request.listing = std::max(waiting.request.listing, listed->second);
      m_listedWhileWorked.erase(listed);
    }
    Enter(std::move(waiting));
  }
  m_changed.notify_one();
}

void PageCountWorker::StartWorkers() {
  for (unsigned i = 0; i < Workers(); ++i) {
    m_threads.emplace_back([this] { Worker(*this).Run(); });
  }
}

bool PageCountWorker::Take(Waiting& next) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [this] { return m_stopping || !m_line.empty(); });
  if (m_stopping) return false;
  auto first = m_line.begin();
  next = std::move(first->second);
  m_line.erase(first);
  m_pending[next.request.key].reset();  // being worked on
  return true;
}

void PageCountWorker::Done(const CountedJobKey& key) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.erase(key);
    m_listedWhileWorked.erase(key);
  }
  m_changed.notify_all();
}

bool PageCountWorker::WaitUntilIdle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, limit, [this] { return m_pending.empty(); });
}

std::optional<PageCountWorker::Driver> PageCountWorker::KeptDriver(const ServerAddress& server,
                                                                   const std::string& printer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto kept = m_drivers.find({server.host, server.port, server.user, printer});
  if (kept == m_drivers.end() || Clock::now() - kept->second.fetchedAt >= limits::kDriverLifetime) {
    return std::nullopt;
  }
  return kept->second;
}

void PageCountWorker::KeepDriver(const ServerAddress& server, const std::string& printer, const Driver& driver) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_drivers[{server.host, server.port, server.user, printer}] = driver;
}

bool WaitForPageCounts(std::chrono::milliseconds limit) { return PageCountWorker::Instance().WaitUntilIdle(limit); }

std::vector<CountedPages> CountMissingPages(const QueuedJobs& jobs, const std::string& printerName,
                                            const ServerAddress& server) {
  PageCountCache& cache = PageCountCache::Instance();
  const std::uint64_t listing = PageCountWorker::NextListing();
  std::vector<CountedPages> counted;
  for (std::size_t i = 0; i < jobs.values.size(); ++i) {
    const JobFacts& facts = jobs.facts[i];
    if (facts.serverCountsPages) continue;
    const CountedJobKey key{server, static_cast<int>(jobs.values[i].jobId), facts.createdAt, facts.identity};
    if (const std::optional<long> kept = cache.Find(key)) {
      counted.push_back({i, static_cast<DWORD>(*kept)});
    } else {
      PageCountWorker::Instance().Request(CountRequest{key, printerName, listing});
    }
  }
  return counted;
}

}  // namespace cupslayer
