// Counting queued jobs' pages on threads of their own: a job's details first (its format places it in the
// line), then each document fetched into memory and counted in its sandbox, within the job's budget.
#include "PageCountWorker.h"

#include "CupsLayerTesting.h"
#include "DocumentFetch.h"
#include "JobDetailsQuery.h"
#include "Limits.h"
#include "PageCountCache.h"
#include "SandboxedCount.h"
#include "Trace.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace cupslayer {
namespace {

using Clock = std::chrono::steady_clock;

// How a job's count ended; every other ending than kCounted is thrown from the step where it happened.
struct Ending {
  enum class Kind { kCounted, kGivenUp, kTryLater, kGone, kStopped, kKeptAlready };
  Kind kind;
  std::string why;
  long long pages = 0;
  int documents = 0;
};

// A job on its way: first its details (a cheap request: its format, and so its place), then its documents.
struct Waiting {
  CountedJobKey key;
  std::string printerName;
  std::uint64_t listing = 0;  // which listing asked last (larger: later); the queue listed last goes first
  std::optional<JobDetails> details;
  int cost = 0;
  std::uint64_t arrival = 0;
};

// First first: jobs whose details are still to be looked up, then the latest listing's, the cheapest
// formats, the earliest asked.
using Place = std::tuple<int, std::uint64_t, int, std::uint64_t>;
Place PlaceOf(const Waiting& waiting) {
  return Place{waiting.details ? 1 : 0, std::numeric_limits<std::uint64_t>::max() - waiting.listing, waiting.cost,
               waiting.arrival};
}

[[noreturn]] void End(Ending::Kind kind, std::string why = {}) { throw Ending{kind, std::move(why)}; }
constexpr const char* kServerLost = "server lost while counting";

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

// Goes on after an answer (what names the thing asked for): a refusal, a thing the server has not, one too
// large or a helper without a count gives the count up; a local failure or a lost server is tried later.
void Require(const Outcome& outcome, const std::string& what) {
  using Kind = Ending::Kind;
  switch (outcome.kind) {
    case OutcomeKind::Answered:
      return;
    case OutcomeKind::Refused:
      End(Kind::kGivenUp, what + RefusalText(outcome));
    case OutcomeKind::NotFound:
      End(Kind::kGivenUp, what + " is not on the server");
    case OutcomeKind::TooLarge:
      End(Kind::kGivenUp, what + " is " + (outcome.message.empty() ? "too large" : outcome.message));
    case OutcomeKind::HelperFailed:
      End(Kind::kGivenUp, what + ": " + outcome.message +
                              (outcome.helperStderrTail.empty() ? "" : "; it said: " + outcome.helperStderrTail));
    case OutcomeKind::Cancelled:
      End(Kind::kStopped);
    case OutcomeKind::LocalIoError:
      End(Kind::kTryLater, what + ": " + OutcomeText(outcome));
    default:
      End(Kind::kTryLater, kServerLost);
  }
}

// Keeps the job's count (or its 0) and says so in the trace.
void Finish(const Waiting& request, const Ending& ending) {
  PageCountCache& cache = PageCountCache::Instance();
  const std::string job = "job " + std::to_string(request.key.jobId) + " on " + request.printerName + ": ";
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

std::atomic<unsigned> g_workersForTests{0};
std::atomic<std::uint64_t> g_listings{0};

// How costly a format is to count, cheapest first: PDF, text, PostScript, images, unknown.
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

// The line of jobs and the count slots, shared by the counting threads.
class CountLine {
 public:
  static CountLine& Instance() {
    static CountLine line;
    return line;
  }

  ~CountLine() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads) thread.join();
  }

  // Asks for the job to be counted, unless it waits or is being counted already (then it moves up to this
  // listing's place); returns at once.
  void Request(Waiting request);

  // Waits until no job waits or is being counted; false when the limit passed first.
  bool WaitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_pending.empty(); });
  }

 private:
  class Worker;
  // What a job being worked on holds back: while its details are looked up, every count with details (one of
  // them may be cheaper); while its document is fetched, every dearer count; from its first count on, a slot.
  enum Stage { kNone, kLookingUp, kFetching, kCounting };
  // Every job waiting (with its place) or being worked on (with the latest listing that asked meanwhile,
  // taken when it is put back, so that a job on screen never falls behind the jobs listed with it).
  struct Pending {
    std::optional<Place> place;
    std::uint64_t listedMeanwhile = 0;
    Stage stage = Stage::kNone;
    int cost = 0;
  };

  CountLine() = default;

  bool Take(Waiting& next) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] {
      return m_stopping || (!m_line.empty() && (std::get<0>(m_line.begin()->first) == 0 || m_held[kLookingUp].empty()));
    });
    if (m_stopping) return false;
    next = std::move(m_line.begin()->second);
    m_line.erase(m_line.begin());
    Pending& job = m_pending[next.key];
    job.place.reset();
    Move(job, next.details ? Stage::kFetching : Stage::kLookingUp, next.cost);
    return true;
  }

  // With the lock held: into the line, or back into it once its details are in.
  void Enter(Waiting waiting) {
    Pending& job = m_pending[waiting.key];
    Move(job, Stage::kNone, 0);
    waiting.listing = std::max(waiting.listing, job.listedMeanwhile);
    job.place = PlaceOf(waiting);
    m_line.emplace(*job.place, std::move(waiting));
  }

  // With the lock held: what the job held back is let go, what its stage holds back taken.
  void Move(Pending& job, Stage stage, int cost) {
    if (job.stage != kNone) m_held[job.stage].erase(m_held[job.stage].find(job.cost));
    job.stage = stage;
    job.cost = cost;
    if (stage != kNone) m_held[stage].insert(cost);
  }

  void Advance(const Waiting& waiting, Stage stage) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (stage == Stage::kNone) {
      Enter(waiting);
    } else {
      Move(m_pending[waiting.key], stage, waiting.cost);
    }
    m_changed.notify_all();
  }

  // Waits for a count slot that no cheaper job being fetched is owed; false when the program ends first.
  bool TakeSlot(const Waiting& waiting) {
    std::unique_lock<std::mutex> lock(m_mutex);
    Pending& job = m_pending[waiting.key];
    if (job.stage == Stage::kCounting) return true;
    Move(job, Stage::kNone, 0);
    m_changed.wait(lock, [&] {
      const std::multiset<int>& fetching = m_held[kFetching];
      return m_stopping ||
             (m_held[kCounting].size() < m_slots && (fetching.empty() || *fetching.begin() >= waiting.cost));
    });
    if (m_stopping) return false;
    Move(job, Stage::kCounting, waiting.cost);
    return true;
  }

  void Done(const CountedJobKey& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Move(m_pending[key], Stage::kNone, 0);
    m_pending.erase(key);
    m_changed.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<Place, Waiting> m_line;
  std::map<CountedJobKey, Pending> m_pending;
  std::uint64_t m_arrivals = 0;
  std::multiset<int> m_held[kCounting + 1];  // by stage, the formats of the jobs at it
  unsigned m_slots = 0;
  std::atomic<bool> m_stopping{false};
  std::vector<std::thread> m_threads;
  // Each queue's PPD (empty for a raw queue) and when it was fetched.
  std::map<std::pair<ServerAddress, std::string>, std::pair<std::string, Clock::time_point>> m_drivers;
};

// One thread, one job's steps at a time, with its own connection (libcups' connections belong to one thread).
class CountLine::Worker {
 public:
  explicit Worker(CountLine& owner) : m_owner(owner) {}

  void Run() {
    Waiting waiting;
    while (m_owner.Take(waiting)) {
      try {
        if (PageCountCache::Instance().Find(waiting.key)) End(Ending::Kind::kKeptAlready);
        if (!waiting.details) {
          LookUpDetails(waiting);
          // Back in the line by its format; a PDF, the cheapest, goes on at once.
          m_owner.Advance(waiting, waiting.cost > 0 ? Stage::kNone : Stage::kFetching);
          if (waiting.cost > 0) continue;
        }
        Finish(waiting, FetchAndCount(waiting));
      } catch (const Ending& ending) {
        // A lost server takes the connection with it.
        if (ending.kind == Ending::Kind::kTryLater || ending.kind == Ending::Kind::kStopped) m_connection.reset();
        Finish(waiting, m_owner.m_stopping ? Ending{Ending::Kind::kStopped, {}} : ending);
      }
      m_owner.Done(waiting.key);
    }
    m_connection.reset();
  }

 private:
  Deadline DeadlineIn(std::chrono::milliseconds span) const {
    return Deadline(Clock::now() + span, &m_owner.m_stopping);
  }

  CupsConnection& ConnectionTo(const ServerAddress& server) {
    if (m_connection && m_connectedTo != server) m_connection.reset();
    if (!m_connection) {
      m_connection = CupsConnection::Open(server, DeadlineIn(limits::kCountRequestLimit));
      m_connectedTo = server;
    }
    if (!m_connection) End(Ending::Kind::kTryLater, kServerLost);
    return *m_connection;
  }

  // The job's documents, format and layout options, which place it in the line.
  void LookUpDetails(Waiting& waiting) {
    JobDetails details = QueryJobDetails(ConnectionTo(waiting.key.server), waiting.printerName, waiting.key.jobId,
                                         DeadlineIn(limits::kCountRequestLimit));
    if (details.outcome.kind == OutcomeKind::NotFound) End(Ending::Kind::kGone);
    Require(details.outcome, "its details");
    if (details.documents > limits::kMostDocumentsPerJob) {
      End(Ending::Kind::kGivenUp, std::to_string(details.documents) + " documents, more than the " +
                                      std::to_string(limits::kMostDocumentsPerJob) + " a job is counted with");
    }
    waiting.cost = CountCostOf(details.documentFormat);
    waiting.details = std::move(details);
  }

  // The queue's PPD (empty for a raw queue, or a driver not ours to see), kept a while for every thread.
  std::string PpdOf(CupsConnection& connection, const Waiting& request) {
    const auto name = std::make_pair(request.key.server, request.printerName);
    {
      std::lock_guard<std::mutex> lock(m_owner.m_mutex);
      const auto kept = m_owner.m_drivers.find(name);
      if (kept != m_owner.m_drivers.end() && Clock::now() - kept->second.second < limits::kDriverLifetime)
        return kept->second.first;
    }
    std::pair<std::string, Clock::time_point> fetched{"", Clock::now()};
    // The printer URI has the name percent-encoded; the PPD lies beside it.
    const std::optional<std::string> uri = connection.PrinterUri(request.printerName);
    const std::size_t at = uri ? uri->find("/printers/") : std::string::npos;
    if (at != std::string::npos) {
      const Deadline deadline = DeadlineIn(limits::kCountRequestLimit);
      const OutcomeKind kind =
          connection.Get(uri->substr(at) + ".ppd", fetched.first, limits::kMostPpdBytes, deadline).kind;
      if (kind != OutcomeKind::Answered && kind != OutcomeKind::NotFound && kind != OutcomeKind::Refused)
        End(Ending::Kind::kTryLater, kServerLost);
      if (kind != OutcomeKind::Answered) fetched.first.clear();
    }
    std::lock_guard<std::mutex> lock(m_owner.m_mutex);
    m_owner.m_drivers[name] = fetched;
    return fetched.first;
  }

  // Document by document: fetched into memory, then counted in its sandbox.
  Ending FetchAndCount(const Waiting& job) {
    const JobDetails& details = *job.details;
    CupsConnection& connection = ConnectionTo(job.key.server);
    const std::string driver = PpdOf(connection, job);
    const std::optional<MemoryFile> ppd = driver.empty() ? std::nullopt : std::make_optional<MemoryFile>(driver);
    CountInput input;
    input.options = details.options;
    input.ppd = ppd ? &*ppd : nullptr;
    // The job's budget: however many documents it has, its counts take no longer than one count may.
    std::chrono::milliseconds left = limits::kCountWallTime;
    // number-of-documents is absent on some servers: then documents are fetched until there is no next one.
    const int documents = details.documents > 0 ? details.documents : limits::kMostDocumentsPerJob;
    Ending counted{Ending::Kind::kCounted, {}};
    for (int document = 1; document <= documents; ++document) {
      MemoryFile file;
      const FetchedDocument fetched = FetchDocument(
          connection, job.printerName, job.key.jobId, document,
          [&file](const char* data, std::size_t size) { return file.Append(data, size); },
          DeadlineIn(limits::kCountDocumentLimit));
      if (fetched.outcome.kind == OutcomeKind::NotFound && document > 1 && details.documents <= 0) break;
      Require(fetched.outcome, "document " + std::to_string(document));
      PageCountCache::Instance().NoteDocumentFetched();
      input.document = &file;
      input.documentFormat = fetched.format.empty() ? details.documentFormat : fetched.format;
      counted.pages += CountOne(job, input, document, left);
      ++counted.documents;
      if (counted.pages > std::numeric_limits<std::int32_t>::max())
        End(Ending::Kind::kGivenUp, "more pages than a count can show");
    }
    return counted;
  }

  // One document's pages, counted in the job's count slot in what is left of its budget.
  long CountOne(const Waiting& job, const CountInput& input, int document, std::chrono::milliseconds& left) {
    if (left.count() <= 0)
      End(Ending::Kind::kGivenUp, "its documents took longer than the job's budget of " +
                                      std::to_string(limits::kCountWallTime.count()) + " ms");
    if (!m_owner.TakeSlot(job)) End(Ending::Kind::kStopped);
    CountLimits limits;
    limits.wallTime = left;
    const Clock::time_point start = Clock::now();
    const DocumentCount count = CountDocumentInSandbox(input, &m_owner.m_stopping, limits);
    left -= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (m_owner.m_stopping) End(Ending::Kind::kStopped);
    Require(count.outcome, "document " + std::to_string(document) + " (" +
                               (input.documentFormat.empty() ? "no format given" : input.documentFormat) + ")");
    return count.pages.value_or(0);
  }

  CountLine& m_owner;
  std::optional<CupsConnection> m_connection;
  ServerAddress m_connectedTo;
};

void CountLine::Request(Waiting request) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) return;
    const auto pending = m_pending.find(request.key);
    if (pending != m_pending.end()) {
      std::optional<Place>& place = pending->second.place;
      if (!place) {
        pending->second.listedMeanwhile = std::max(pending->second.listedMeanwhile, request.listing);
        return;
      }
      Waiting moved = std::move(m_line.extract(*place).mapped());
      moved.listing = std::max(moved.listing, request.listing);
      return Enter(std::move(moved));
    }
    Trace("job ", request.key.jobId, " on ", request.printerName,
          ": the server gives no page total, counting its documents; no line until the count is in");
    request.arrival = ++m_arrivals;
    Enter(std::move(request));
    if (m_threads.empty()) {
      m_slots = PageCountWorker::Workers();
      for (unsigned i = 0; i < 2 * m_slots; ++i) m_threads.emplace_back([this] { Worker(*this).Run(); });
    }
  }
  m_changed.notify_all();
}

}  // namespace

unsigned PageCountWorker::Workers() {
  if (const unsigned chosen = g_workersForTests.load()) return chosen;
  // Its affinity, not the machine's count of processors.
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

bool WaitForPageCounts(std::chrono::milliseconds limit) { return CountLine::Instance().WaitUntilIdle(limit); }

std::vector<CountedPages> CountMissingPages(const QueuedJobs& jobs, const std::string& printerName,
                                            const ServerAddress& server) {
  PageCountCache& cache = PageCountCache::Instance();
  const std::uint64_t listing = ++g_listings;
  std::vector<CountedPages> counted;
  for (std::size_t i = 0; i < jobs.values.size(); ++i) {
    const JobFacts& facts = jobs.facts[i];
    if (facts.serverCountsPages) continue;
    const CountedJobKey key{server, static_cast<int>(jobs.values[i].jobId), facts.createdAt, facts.identity};
    if (const std::optional<long> kept = cache.Find(key)) {
      counted.push_back({i, static_cast<DWORD>(*kept)});
    } else {
      CountLine::Instance().Request(Waiting{key, printerName, listing, std::nullopt});
    }
  }
  return counted;
}

}  // namespace cupslayer
