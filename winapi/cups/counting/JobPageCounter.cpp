// Applying the kept page counts to a listing, and asking for the missing ones.
#include "JobPageCounter.h"

#include "PageCountCache.h"
#include "PageCountWorker.h"

namespace cupslayer {

// Walks jobs and facts by the same index, so the two vectors must match in length; cached counts
// are returned with that index, and the other jobs are requested without waiting.
std::vector<CountedPages> CountMissingPages(const QueuedJobs& jobs, const std::string& printerName,
                                            const ServerAddress& server) {
  PageCountCache& cache = PageCountCache::Instance();
  // One number for the whole pass, so its jobs rank as one listing in the worker's line.
  const std::uint64_t listing = PageCountWorker::NextListing();
  std::vector<CountedPages> counted;
  for (std::size_t i = 0; i < jobs.values.size(); ++i) {
    const spoolerlayer::JobValues& job = jobs.values[i];
    const JobFacts& facts = jobs.facts[i];
    if (facts.serverCountsPages) continue;
    const CountedJobKey key{server, static_cast<int>(job.jobId), facts.createdAt, facts.identity};
    // A kept 0 (uncountable) is returned too, which stops another request.
    if (const std::optional<long> kept = cache.Find(key)) {
      counted.push_back({i, static_cast<DWORD>(*kept)});
      continue;
    }
    PageCountWorker::Instance().Request(CountRequest{key, printerName, listing});
  }
  return counted;
}

}  // namespace cupslayer
