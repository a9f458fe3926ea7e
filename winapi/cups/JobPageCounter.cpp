// Counting the pages of queued jobs from their documents.
#include "JobPageCounter.h"

#include "DocumentFetch.h"
#include "DocumentPageCount.h"
#include "PageCountCache.h"

#include <algorithm>
#include <limits>

namespace cupslayer {
namespace {

enum class CountResult { Counted, Uncountable, Unfinished };

struct JobCount {
  CountResult result;
  long pages;
};

// The pages of all the job's documents added up; uncountable when any of them cannot be counted.
JobCount CountJob(CupsConnection& connection, const std::string& printerName, int jobId, const Deadline& deadline) {
  std::string data;
  long total = 0;
  for (int document = 1; document <= kMostDocumentsPerJob; ++document) {
    const FetchResult fetched = FetchDocument(connection, printerName, jobId, document, data, deadline);
    if (fetched == FetchResult::NoSuchDocument && document > 1) break;
    if (fetched == FetchResult::NoAnswer) return {CountResult::Unfinished, 0};
    if (fetched != FetchResult::Fetched) return {CountResult::Uncountable, 0};
    PageCountCache::Instance().NoteDocumentFetched();
    const std::optional<long> pages = CountDocumentPages(data.data(), data.size());
    if (!pages) return {CountResult::Uncountable, 0};
    total += *pages;
    if (total > std::numeric_limits<std::int32_t>::max()) return {CountResult::Uncountable, 0};
  }
  return {CountResult::Counted, total};
}

}  // namespace

bool CountableFormat(const std::string& documentFormat) {
  static const char* const kCountable[] = {
      "application/pdf",          "application/vnd.cups-pdf",          "application/postscript",
      "application/vnd.cups-postscript", "application/vnd.adobe-reader-postscript",
  };
  return std::any_of(std::begin(kCountable), std::end(kCountable),
                     [&](const char* format) { return documentFormat == format; });
}

void CountMissingPages(QueuedJobs& jobs, const std::string& printerName, const Deadline& deadline) {
  PageCountCache& cache = PageCountCache::Instance();
  const std::string server = CurrentServer();
  const Deadline budget(std::min(deadline.At(), Deadline::Clock::now() + kCountingBudget));
  std::optional<CupsConnection> fetching;

  for (std::size_t i = 0; i < jobs.values.size(); ++i) {
    spoolerlayer::JobValues& job = jobs.values[i];
    const JobFacts& facts = jobs.facts[i];
    if (facts.serverCountsPages || !facts.documentFormat || !CountableFormat(*facts.documentFormat)) continue;

    const CountedJobKey key{server, static_cast<int>(job.jobId), facts.createdAt};
    if (const std::optional<long> kept = cache.Find(key)) {
      job.totalPages = static_cast<DWORD>(*kept);
      continue;
    }
    if (budget.Passed()) continue;  // counted in a later listing
    // Documents come over a connection of their own: one left in the middle of a large document must not
    // hold up the queue's own requests.
    if (!fetching) fetching = CupsConnection::Open(budget);
    if (!fetching) return;

    const JobCount count = CountJob(*fetching, printerName, static_cast<int>(job.jobId), budget);
    if (count.result == CountResult::Unfinished) {
      cache.Unfinished(key);
      continue;
    }
    const long pages = count.result == CountResult::Counted ? count.pages : 0;
    cache.Keep(key, pages);
    job.totalPages = static_cast<DWORD>(pages);
  }
}

}  // namespace cupslayer
