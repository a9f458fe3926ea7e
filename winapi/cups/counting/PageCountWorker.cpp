// Counting queued jobs' pages on worker threads, side by side: a job's details are looked up first (they
// tell its format, and so its place in the line), then its documents are fetched one by one into a private
// folder and each is counted in its sandbox, within the job's budget. A job whose count cannot be made
// exactly is kept as 0, once.
#include "PageCountWorker.h"

#include "CupsLayerTesting.h"
#include "DocumentFetch.h"
#include "Limits.h"
#include "SandboxedCount.h"
#include "Trace.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace cupslayer {
namespace {

using Clock = std::chrono::steady_clock;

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

std::string Lowered(const std::string& text) {
  std::string lowered = text.substr(0, text.find(';'));
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// How a job's count ended, or that it goes on to its next step.
struct Ending {
  enum class Kind {
    kCounted,   // pages holds the job's count
    kGivenUp,   // kept as 0 pages for the life of the process; why says why
    kTryLater,  // the server was lost (or a local file failed): tried again in a later listing
    kGone,      // the job left the server before it was counted
    kStopped,   // the program is ending
    kNext,      // the step went well: on to the next
  };
  Kind kind = Kind::kNext;
  std::string why;
  long long pages = 0;
  int documents = 0;

  static Ending Next() { return Ending{}; }
  static Ending Of(Kind kind, std::string why = {}) {
    Ending ending;
    ending.kind = kind;
    ending.why = std::move(why);
    return ending;
  }
  bool GoesOn() const { return kind == Kind::kNext; }
};

template <typename... Parts>
std::string Text(const Parts&... parts) {
  std::string text;
  (AppendTracePart(text, parts), ...);
  return text;
}

// What a document fetch that gave no document means for the job.
Ending FetchEnding(const FetchedDocument& fetched, int document) {
  switch (fetched.result) {
    case FetchResult::Fetched:
      return Ending::Next();
    case FetchResult::NoAnswer:
      return Ending::Of(Ending::Kind::kTryLater, "server lost while counting");
    case FetchResult::LocalIoError:
      return Ending::Of(Ending::Kind::kTryLater, "the document could not be written to the count's folder");
    case FetchResult::Refused:
      return Ending::Of(Ending::Kind::kGivenUp, Text("document ", document, " refused by the server (", fetched.status,
                                                     RefusalMeaning(fetched.status), ")"));
    case FetchResult::NoSuchDocument:
      return Ending::Of(Ending::Kind::kGivenUp, Text("document ", document, " is not on the server"));
    case FetchResult::Compressed:
      return Ending::Of(Ending::Kind::kGivenUp, Text("document ", document, " is kept compressed by the server"));
    case FetchResult::TooLarge:
      return Ending::Of(Ending::Kind::kGivenUp,
                        Text("document ", document, " is larger than ", kMostDocumentBytes >> 20, " MiB"));
  }
  return Ending::Of(Ending::Kind::kTryLater, "server lost while counting");
}

// Keeps the job's count (or its 0) and says so in the trace.
void Finish(const CountRequest& request, const Ending& ending) {
  PageCountCache& cache = PageCountCache::Instance();
  const int jobId = request.key.jobId;
  const std::string& printer = request.printerName;
  switch (ending.kind) {
    case Ending::Kind::kCounted:
      cache.Keep(request.key, static_cast<long>(ending.pages));
      Trace("job ", jobId, " on ", printer, ": ", ending.pages, ending.pages == 1 ? " page from " : " pages from ",
            ending.documents, ending.documents == 1 ? " document" : " documents");
      return;
    case Ending::Kind::kGivenUp:
      cache.Keep(request.key, 0);
      Trace("job ", jobId, " on ", printer, ": count given up, so 0 pages and no line: ", ending.why);
      return;
    case Ending::Kind::kTryLater: {
      const int attempts = cache.Unfinished(request.key);
      if (attempts >= PageCountCache::kMostAttempts) {
        Trace("job ", jobId, " on ", printer, ": count given up, so 0 pages and no line: ", ending.why, ", ", attempts,
              " attempts");
      } else {
        Trace("job ", jobId, " on ", printer, ": ", ending.why, " (attempt ", attempts, " of ",
              PageCountCache::kMostAttempts, "), tried again in a later listing");
      }
      return;
    }
    case Ending::Kind::kGone:
      Trace("job ", jobId, " on ", printer, ": gone from the server before it was counted");
      return;
    case Ending::Kind::kStopped:
    case Ending::Kind::kNext:
      return;
  }
}

}  // namespace

int CountCostOf(const std::string& documentFormat) {
  const std::string type = Lowered(documentFormat);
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
    if (!waiting.details) {
      const Ending ending = LookUpDetails(waiting);
      if (ending.GoesOn()) {
        m_owner.Put(std::move(waiting));
        return false;
      }
      Finish(waiting.request, ending);
      return true;
    }
    Finish(waiting.request, FetchAndCount(waiting.request, *waiting.details));
    return true;
  }

  Deadline RequestDeadline() const { return Deadline(Clock::now() + limits::kCountRequestLimit, &m_owner.m_stopping); }

  CupsConnection* ConnectionTo(const ServerAddress& server) {
    if (m_connection && m_connectedTo != server) m_connection.reset();
    if (!m_connection) {
      m_connection = CupsConnection::Open(server, RequestDeadline());
      m_connectedTo = server;
    }
    return m_connection ? &*m_connection : nullptr;
  }

  Ending Lost() {
    m_connection.reset();
    if (m_owner.m_stopping) return Ending::Of(Ending::Kind::kStopped);
    return Ending::Of(Ending::Kind::kTryLater, "server lost while counting");
  }

  // Step 1: the job's details (documents, format, layout options), which place it in the line.
  Ending LookUpDetails(Waiting& waiting) {
    const CountRequest& request = waiting.request;
    CupsConnection* connection = ConnectionTo(request.key.server);
    if (connection == nullptr) return Lost();
    JobDetails details = QueryJobDetails(*connection, request.printerName, request.key.jobId, RequestDeadline());
    switch (details.result) {
      case DetailsResult::NoAnswer:
        return Lost();
      case DetailsResult::Gone:
        return Ending::Of(Ending::Kind::kGone);
      case DetailsResult::Refused:
        return Ending::Of(Ending::Kind::kGivenUp, Text("the server does not give its details (", details.status,
                                                       RefusalMeaning(details.status), ")"));
      case DetailsResult::Answered:
        break;
    }
    if (details.documents > limits::kMostDocumentsPerJob) {
      return Ending::Of(Ending::Kind::kGivenUp, Text(details.documents, " documents, more than the ",
                                                     limits::kMostDocumentsPerJob, " a job is counted with"));
    }
    waiting.cost = CountCostOf(details.documentFormat);
    waiting.details = std::move(details);
    return Ending::Next();
  }

  // The queue's PPD, kept for a while and shared by the workers; std::nullopt when the server was lost.
  std::optional<Driver> DriverOf(CupsConnection& connection, const CountRequest& request) {
    if (std::optional<Driver> kept = m_owner.KeptDriver(request.key.server, request.printerName)) return kept;
    Driver fetched;
    if (const std::optional<std::string> resource = PpdResource(connection, request.printerName)) {
      switch (connection.Get(*resource, fetched.ppd, limits::kMostPpdBytes, RequestDeadline()).kind) {
        case OutcomeKind::Answered:
          break;
        case OutcomeKind::NotFound:
        case OutcomeKind::Refused:
          fetched.ppd.clear();  // a raw queue, or one whose driver is not ours to see
          break;
        default:
          return std::nullopt;  // lost, timed out, too large, or still busy: worth another try later
      }
    }
    fetched.known = true;
    fetched.fetchedAt = Clock::now();
    m_owner.KeepDriver(request.key.server, request.printerName, fetched);
    return fetched;
  }

  // Steps 2 and 3, document by document: fetch it into the job's folder, count it in its sandbox.
  Ending FetchAndCount(const CountRequest& request, const JobDetails& details) {
    CupsConnection* connection = ConnectionTo(request.key.server);
    if (connection == nullptr) return Lost();
    const std::optional<Driver> driver = DriverOf(*connection, request);
    if (!driver) return Lost();

    std::string why;
    std::optional<CountFolder> folder = CountFolder::Create(&why);
    if (!folder) return Ending::Of(Ending::Kind::kTryLater, "no private folder for the count: " + why);
    CountInput input;
    input.options = details.options;
    if (!driver->ppd.empty()) {
      input.ppdPath = folder->WriteFile("printer.ppd", driver->ppd);
      if (!input.ppdPath)
        return Ending::Of(Ending::Kind::kTryLater, "the queue's PPD could not be written for the count");
    }

    // The job's budget: however many documents it has, it holds a counter no longer than one count may take.
    const Clock::time_point budgetEnd = Clock::now() + limits::kCountWallTime;
    // number-of-documents is absent on some servers: then documents are fetched until there is no next one.
    const int documents = details.documents > 0 ? details.documents : limits::kMostDocumentsPerJob;
    Ending counted = Ending::Of(Ending::Kind::kCounted);
    for (int document = 1; document <= documents; ++document) {
      const std::string leaf = "document-" + std::to_string(document);
      const FetchedDocument fetched =
          FetchDocument(*connection, request.printerName, request.key.jobId, document, folder->FilePath(leaf),
                        Deadline(Clock::now() + limits::kCountDocumentLimit, &m_owner.m_stopping));
      if (fetched.result == FetchResult::NoSuchDocument && document > 1 && details.documents <= 0) break;
      if (fetched.result == FetchResult::NoAnswer) return Lost();
      const Ending fetchEnding = FetchEnding(fetched, document);
      if (!fetchEnding.GoesOn()) return fetchEnding;
      PageCountCache::Instance().NoteDocumentFetched();

      input.documentPath = folder->FilePath(leaf);
      input.documentFormat = fetched.format.empty() ? details.documentFormat : fetched.format;
      const Ending one = CountOne(*folder, input, document, budgetEnd);
      folder->RemoveFile(leaf);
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
  Ending CountOne(const CountFolder& folder, const CountInput& input, int document, Clock::time_point budgetEnd) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(budgetEnd - Clock::now());
    if (left.count() <= 0) {
      return Ending::Of(Ending::Kind::kGivenUp,
                        Text("its documents took longer than the job's budget of ", limits::kCountWallTime));
    }
    CountLimits limits;
    limits.wallTime = std::min(limits.wallTime, left);
    const DocumentCount count = CountDocumentInSandbox(folder, input, &m_owner.m_stopping, limits);
    if (m_owner.m_stopping || count.outcome.kind == OutcomeKind::Cancelled) return Ending::Of(Ending::Kind::kStopped);
    if (count.outcome.kind == OutcomeKind::LocalIoError) {
      return Ending::Of(Ending::Kind::kTryLater, Text("document ", document, ": ", OutcomeText(count.outcome)));
    }
    if (!count.pages) {
      return Ending::Of(
          Ending::Kind::kGivenUp,
          Text("document ", document, " (", input.documentFormat.empty() ? "no format given" : input.documentFormat,
               "): ", CountFailureText(count, limits)));
    }
    Ending ending = Ending::Next();
    ending.pages = *count.pages;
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
  const unsigned processors = std::thread::hardware_concurrency();
  return std::clamp(processors, 1u, limits::kMostParallelCounts);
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
  if (kept == m_drivers.end() || !kept->second.known ||
      Clock::now() - kept->second.fetchedAt >= limits::kDriverLifetime) {
    return std::nullopt;
  }
  return kept->second;
}

void PageCountWorker::KeepDriver(const ServerAddress& server, const std::string& printer, const Driver& driver) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_drivers[{server.host, server.port, server.user, printer}] = driver;
}

bool WaitForPageCounts(std::chrono::milliseconds limit) { return PageCountWorker::Instance().WaitUntilIdle(limit); }

}  // namespace cupslayer
