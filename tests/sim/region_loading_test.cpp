#include "sim/region_loading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/game_thread.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "world/region.h"

namespace sim {
namespace {

using world::regionKey;

struct PostedLoad {
  world::RegionKey key;
  uint32_t epoch;
};
std::vector<PostedLoad> g_posted;
bool g_refuse = false;

bool recordPost(world::RegionKey key, uint32_t epoch) {
  if (g_refuse) return false;
  g_posted.push_back({key, epoch});
  return true;
}

// Four game threads without OS threads: hand-overs wait in their inboxes.
class RegionLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    createGameThreads(4);
    for (auto& t : gameThreads()) registerGameThread(*t);
    setAssignmentThreads(4);
    setRegionLoadPoster(&recordPost);
    g_posted.clear();
    g_refuse = false;
  }
  void TearDown() override {
    std::vector<world::RegionKey> keys;
    for (const auto& r : regionTable().regions()) keys.push_back(r->key());
    for (world::RegionKey k : keys) unloadRegion(k);
    destroyGameThreads();
    setAssignmentThreads(0);
    setRegionLoadPoster(nullptr);
  }
  static std::vector<world::RegionKey> inbox(int thread) {
    std::vector<world::RegionKey> keys;
    for (const auto& [k, r] : gameThreads()[thread]->incomingRegions) keys.push_back(k);
    return keys;
  }
  // Gives thread t the region key as owner, as an earlier assignment would.
  static void own(world::RegionKey key, int t) { setRegionOwner(key, t); }

  testsupport::FakeClock clock_;
  testsupport::LogCapture log_;
};

TEST_F(RegionLoadingTest, EnsureCreatesAssignsAndRequestsOnce) {
  const world::RegionKey k = regionKey(-3, 1, 2);
  ensureRegionLoaded(k, 2, 0);
  world::Region* r = regionTable().find(k);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->x, -3);
  EXPECT_EQ(r->y, 1);
  EXPECT_EQ(r->z, 2);
  EXPECT_EQ(r->serverOwned, 1);
  EXPECT_EQ(lookupRegionOwner(k), 2);
  EXPECT_EQ(inbox(2), std::vector<world::RegionKey>{k});
  EXPECT_EQ(threadRegionCount(2), 1u);
  ASSERT_EQ(g_posted.size(), 1u);
  EXPECT_EQ(g_posted[0].epoch, r->epoch);
  const RegionLoadTrack* track = findLoadTrack(k);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->state, kLoadDisk);
  EXPECT_EQ(track->attempts, 1u);
  EXPECT_EQ(track->lastAsked, clock_.nowNs());

  // Already in the table: nothing, even after its load failed.
  noteRegionLoadResult(k, r->epoch, world::LoadStatus::Hold);
  ensureRegionLoaded(k, 0, 0);
  EXPECT_EQ(g_posted.size(), 1u);
  EXPECT_EQ(inbox(0).size(), 0u);
  EXPECT_EQ(findLoadTrack(k)->state, kLoadBackOff);

  // Each new region object gets a larger epoch; an answer of another epoch is not its own.
  const world::RegionKey k2 = regionKey(0, 0, 0);
  ensureRegionLoaded(k2, 0, 0);
  EXPECT_GT(regionTable().find(k2)->epoch, r->epoch);
  EXPECT_FALSE(noteRegionLoadResult(k2, r->epoch, world::LoadStatus::Loaded));
  EXPECT_TRUE(noteRegionLoadResult(k2, regionTable().find(k2)->epoch, world::LoadStatus::Loaded));
  EXPECT_EQ(findLoadTrack(k2)->state, kLoadOwner);
}

TEST_F(RegionLoadingTest, AFullPreferredThreadGivesWayToTheNeighbourVote) {
  for (int i = 0; i < 128; ++i) ensureRegionLoaded(regionKey(100 + i, 0, 0), 3, 0);
  EXPECT_EQ(threadRegionCount(3), 128u);
  // The new region's neighbours: two owned by thread 1, one by thread 2.
  const world::RegionKey k = regionKey(0, 0, 50);
  own(regionKey(-1, -1, 49), 2);
  own(regionKey(1, 0, 50), 1);
  own(regionKey(0, 1, 51), 1);
  ensureRegionLoaded(k, 3, 0);
  EXPECT_EQ(lookupRegionOwner(k), 1);

  // Without owned neighbours the least-loaded thread takes it (the cap does not apply
  // there: thread 3 would, at load 0).
  setThreadLoad(0, 5);
  setThreadLoad(1, 5);
  setThreadLoad(2, 1);
  setThreadLoad(3, 5);
  ensureRegionLoaded(regionKey(0, 0, 90), 3, 0);
  EXPECT_EQ(lookupRegionOwner(regionKey(0, 0, 90)), 2);
}

TEST_F(RegionLoadingTest, LeastLoadedPrefersFewerRegionsThenTheLowestIndex) {
  EXPECT_EQ(leastLoadedThread(), 0);
  ensureRegionLoaded(regionKey(10, 0, 0), 0, 0);
  ensureRegionLoaded(regionKey(20, 0, 0), 1, 0);
  EXPECT_EQ(leastLoadedThread(), 2);
  // A thread over the far limit is not accepted as preferred; the fewest regions win.
  setThreadLoad(0, 3);
  setThreadLoad(1, 3);
  setThreadLoad(2, 3);
  setThreadLoad(3, 3);
  ensureRegionLoaded(regionKey(30, 0, 0), 0, 0);
  EXPECT_EQ(lookupRegionOwner(regionKey(30, 0, 0)), 2);
  // Near a region of its own a thread accepts up to the near limit.
  setRegionAffinity(regionKey(41, 0, 0), 0);
  EXPECT_TRUE(canAccept(0, regionKey(40, 0, 0), 0));
  EXPECT_FALSE(canAccept(0, regionKey(40, 0, 0), regionKey(41, 0, 0)));  // the ignored key does not count
  setThreadLoad(0, 25);
  EXPECT_FALSE(canAccept(0, regionKey(40, 0, 0), 0));
  EXPECT_FALSE(canAccept(4, regionKey(40, 0, 0), 0));
  EXPECT_FALSE(canAccept(-1, regionKey(40, 0, 0), 0));
}

TEST_F(RegionLoadingTest, NeighbourVotesBreakTiesByVisitingOrder) {
  // Thread 2 is met first (the layer below), thread 0 reaches two votes first.
  own(regionKey(0, -1, 0), 2);
  own(regionKey(-1, 0, -1), 0);
  own(regionKey(1, 0, 1), 2);
  own(regionKey(0, 1, 0), 0);
  EXPECT_EQ(pickThreadByNeighbours(regionKey(0, 0, 0)), 2);
  own(regionKey(0, 0, 0), 1);  // the region itself does not vote
  own(regionKey(9, 0, 9), 7);  // an owner beyond the four threads does not either
  EXPECT_EQ(pickThreadByNeighbours(regionKey(9, 0, 8)), -1);
  EXPECT_EQ(pickThreadByNeighbours(regionKey(50, 0, 50)), -1);

  world::RegionKey out[27];
  EXPECT_EQ(neighbourRegionKeys(regionKey(0, 0, 0), out), 27);
  EXPECT_EQ(out[0], regionKey(-1, -1, -1));
  EXPECT_EQ(out[1], regionKey(0, -1, -1));
  EXPECT_EQ(out[3], regionKey(-1, -1, 0));
  EXPECT_EQ(out[13], regionKey(0, 0, 0));
  EXPECT_EQ(neighbourRegionKeys(regionKey(0, -2, 0), out), 18);
  EXPECT_EQ(out[0], regionKey(-1, -2, -1));
  EXPECT_EQ(neighbourRegionKeys(regionKey(0, 7, 0), out), 18);
}

TEST_F(RegionLoadingTest, WatchdogBacksOffAfterFailedLoads) {
  const world::RegionKey k = regionKey(1, 0, 1);
  ensureRegionLoaded(k, 0, 0);
  RegionLoadTrack& track = *findLoadTrack(k);
  // attempts -> wait in seconds
  const struct {
    uint32_t attempts;
    int64_t waitS;
  } cases[] = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 30}, {9, 30}};
  for (const auto& c : cases) {
    track.state = kLoadBackOff;
    track.attempts = c.attempts;
    track.lastAsked = clock_.nowNs() - c.waitS * 1'000'000'000 + 1;
    g_posted.clear();
    regionLoadWatchdog(k, track);
    EXPECT_TRUE(g_posted.empty()) << c.attempts;
    clock_.advanceNs(1);
    regionLoadWatchdog(k, track);
    EXPECT_EQ(g_posted.size(), 1u) << c.attempts;
    EXPECT_EQ(track.state, kLoadDisk);
    EXPECT_EQ(track.attempts, c.attempts + 1);
  }
  EXPECT_FALSE(log_.contains("STUCK"));  // back-off retries are not stuck loads
}

TEST_F(RegionLoadingTest, AStalledDiskLoadIsLoggedAndAskedAgain) {
  const world::RegionKey k = regionKey(-2, 3, 4);
  ensureRegionLoaded(k, 0, 0);
  const uint32_t epoch = regionTable().find(k)->epoch;
  RegionLoadTrack& track = *findLoadTrack(k);
  clock_.advanceMs(9'999);
  regionLoadWatchdog(k, track);
  EXPECT_EQ(g_posted.size(), 1u);
  clock_.advanceMs(1'234);
  regionLoadWatchdog(k, track);
  ASSERT_EQ(g_posted.size(), 2u);
  EXPECT_EQ(g_posted[1].epoch, epoch);
  EXPECT_TRUE(log_.contains("REGION LOAD STUCK: (-2,3,4) e" + std::to_string(epoch) +
                            " in DISK for 11233 ms, attempt 1 -- asking the disk again"));
  EXPECT_EQ(track.attempts, 2u);
  // Waiting for its thread, it says so.
  track.state = kLoadOwner;
  clock_.advanceMs(10'000);
  watchAllRegionLoads();
  EXPECT_TRUE(log_.contains("e" + std::to_string(epoch) + " in OWNER for 10000 ms, attempt 2"));
  // Once in play the watchdog leaves it alone.
  finishRegionLoad(k);
  clock_.advanceMs(60'000);
  watchAllRegionLoads();
  EXPECT_EQ(g_posted.size(), 3u);
}

TEST_F(RegionLoadingTest, ARefusedRequestIsLoggedAndLeftToTheWatchdog) {
  g_refuse = true;
  const world::RegionKey k = regionKey(5, -1, -6);
  ensureRegionLoaded(k, 0, 0);
  const uint32_t epoch = regionTable().find(k)->epoch;
  EXPECT_TRUE(log_.contains("REGION LOAD: (5,-1,-6) e" + std::to_string(epoch) +
                            " request refused by the queue, the watchdog will re-ask"));
  EXPECT_EQ(findLoadTrack(k)->state, kLoadDisk);
  g_refuse = false;
  clock_.advanceMs(10'000);
  watchAllRegionLoads();
  EXPECT_EQ(g_posted.size(), 1u);
}

TEST_F(RegionLoadingTest, UnloadForgetsTheRegionAndKeepsTheOthersInOrder) {
  for (int i = 0; i < 4; ++i) ensureRegionLoaded(regionKey(i, 0, 0), i, 0);
  // The regions are owned by threads that never ran: take them back first.
  for (int i = 0; i < 4; ++i) eraseRegionOwner(regionKey(i, 0, 0));
  unloadRegion(regionKey(1, 0, 0));
  unloadRegion(regionKey(1, 0, 0));  // a second time: nothing
  EXPECT_EQ(regionTable().find(regionKey(1, 0, 0)), nullptr);
  EXPECT_EQ(findLoadTrack(regionKey(1, 0, 0)), nullptr);
  std::vector<int32_t> xs;
  for (const auto& r : regionTable().regions()) xs.push_back(r->x);
  EXPECT_EQ(xs, (std::vector<int32_t>{0, 2, 3}));
}

}  // namespace
}  // namespace sim
