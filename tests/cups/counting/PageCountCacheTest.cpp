// The kept page counts on a clock of the test's own: a job is known by its whole server key, failed
// fetches give up after their attempts, and counts nobody lists are forgotten once there are many.
#include "PageCountCache.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using cupslayer::CountedJobKey;
using cupslayer::PageCountCache;
using cupslayer::ServerAddress;
using namespace std::chrono_literals;

struct FakeClock {
  PageCountCache::Clock::time_point now{};
  PageCountCache::Now Reader() {
    return [this] { return now; };
  }
};

CountedJobKey Job(int id, const std::string& user = "alice", int port = 631) {
  return CountedJobKey{ServerAddress{"/run/cups/cups.sock", port, user}, id, 1700000000};
}

TEST(PageCountCache, KnowsAJobByItsWholeServerKey) {
  FakeClock clock;
  PageCountCache cache(clock.Reader());
  cache.Keep(Job(7), 3);
  EXPECT_EQ(cache.Find(Job(7)), 3);
  EXPECT_EQ(cache.Find(Job(7, "bob")), std::nullopt) << "another user may not count what alice may";
  EXPECT_EQ(cache.Find(Job(7, "alice", 8631)), std::nullopt) << "another server on the same host";
  CountedJobKey reused = Job(7);
  reused.createdAt += 1;
  EXPECT_EQ(cache.Find(reused), std::nullopt) << "a new job that reuses the id";
}

TEST(PageCountCache, AJobThatKeepsFailingIsGivenUpAfterItsAttempts) {
  FakeClock clock;
  PageCountCache cache(clock.Reader());
  for (int attempt = 1; attempt < PageCountCache::kMostAttempts; ++attempt) {
    EXPECT_EQ(cache.Unfinished(Job(1)), attempt);
    EXPECT_EQ(cache.Find(Job(1)), std::nullopt) << "tried again in a later listing";
  }
  EXPECT_EQ(cache.Unfinished(Job(1)), PageCountCache::kMostAttempts);
  EXPECT_EQ(cache.Find(Job(1)), 0) << "kept as uncountable";
}

TEST(PageCountCache, ForgetsCountsNobodyListedOnceThereAreMany) {
  FakeClock clock;
  PageCountCache cache(clock.Reader(), 4);
  for (int id = 1; id <= 4; ++id) cache.Keep(Job(id), id);
  clock.now += 9min;
  EXPECT_EQ(cache.Find(Job(2)), 2);  // still listed
  clock.now += 2min;                 // jobs 1, 3 and 4 unlisted for 11 minutes, job 2 for 2
  cache.Keep(Job(5), 5);
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_EQ(cache.Find(Job(2)), 2);
  EXPECT_EQ(cache.Find(Job(5)), 5);
  EXPECT_EQ(cache.Find(Job(1)), std::nullopt);

  // Below the mark nothing is forgotten, however old.
  PageCountCache few(clock.Reader(), 4);
  few.Keep(Job(1), 1);
  clock.now += 1h;
  few.Keep(Job(2), 2);
  EXPECT_EQ(few.Find(Job(1)), 1);
}

}  // namespace
