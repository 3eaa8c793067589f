#include "sim/game_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/pacing.h"
#include "sim/game_thread_loop.h"
#include "sim/light_worker.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"
#include "world/region.h"

namespace sim {
namespace {

std::vector<std::string> linesWith(const testsupport::LogCapture& log, const std::string& text) {
  std::vector<std::string> out;
  for (const auto& l : log.lines())
    if (l.find(text) != std::string::npos) out.push_back(l);
  return out;
}

// A scripted tick length: each tick moves the test clock on by the next figure, and the
// loop stops after the last one. Runs the loop on the calling thread.
struct TickScript {
  testsupport::FakeClock* clock;
  std::vector<int64_t> tickNs;
  size_t done = 0;

  static void afterTick(GameThread& t, void* user) {
    auto* s = static_cast<TickScript*>(user);
    s->clock->advanceNs(s->tickNs[s->done]);
    if (++s->done == s->tickNs.size()) t.running.store(0);
  }
  void run(GameThread& t) {
    t.hooks.afterTick = &TickScript::afterTick;
    t.hooks.user = this;
    runGameThread(t);
  }
};

TEST(GameThreadLoop, AStalledTickLogsOnceAndTheDeadlineRestartsFromItsEnd) {
  testsupport::LogCapture log;
  testsupport::FakeClock clock;
  GameThread t;
  core::LagReport own;  // the process-wide report may have heard another test's thread
  t.lagReport = &own;
  t.index.store(3);
  // A 1 s stall, then ticks of exactly one period: they neither sleep nor fall behind,
  // which holds only when the next deadline is one period after the stalled tick's end.
  TickScript script{&clock, {1'000'000'000}};
  for (int i = 0; i < 40; ++i) script.tickNs.push_back(core::kTickPeriodNs);
  script.run(t);
  EXPECT_EQ(script.done, 41u);
  const auto lags = linesWith(log, "can't keep up");
  ASSERT_EQ(lags.size(), 1u);
  EXPECT_EQ(lags[0], "gamethread 3: can't keep up, 966 ms behind, skipping 28 ticks");
}

TEST(GameThreadLoop, SlowTicksFollowEachOtherOnTheThirtyHertzGrid) {
  testsupport::LogCapture log;
  testsupport::FakeClock clock;
  GameThread t;
  core::LagReport own;
  t.lagReport = &own;
  t.index.store(0);
  // 40 ms ticks run back to back; the deadlines stay absolute, so the lag grows by
  // 6.67 ms a tick and crosses 250 ms at the 38th tick, and again every 38 ticks after
  // each reset. The first is said; the others (39 in the next minute) are one count.
  TickScript script{&clock, std::vector<int64_t>(1600, 40'000'000)};
  script.run(t);
  const auto lags = linesWith(log, "can't keep up");
  ASSERT_EQ(lags.size(), 2u);
  EXPECT_EQ(lags[0], "gamethread 0: can't keep up, 253 ms behind, skipping 7 ticks");
  EXPECT_EQ(lags[1], "gamethread 0: can't keep up: 39 more times in the last minute, up to 253 ms behind");
}

// A loaded machine holds back every game thread at once: the process's threads share
// one report, so the first lag of any of them is said and the others' are counted.
TEST(GameThreadLoop, ThreadsOfOneProcessSayALagOnceBetweenThem) {
  testsupport::LogCapture log;
  testsupport::FakeClock clock;
  core::LagReport shared;
  GameThread a, b;
  EXPECT_EQ(a.lagReport, &sharedGameThreadLagReport()) << "shared by default";
  a.lagReport = b.lagReport = &shared;
  a.index.store(1);
  b.index.store(2);
  TickScript stallA{&clock, {1'000'000'000, core::kTickPeriodNs}};
  stallA.run(a);
  TickScript stallB{&clock, {1'000'000'000, 1'000'000'000}};
  stallB.run(b);
  const auto lags = linesWith(log, "can't keep up");
  ASSERT_EQ(lags.size(), 1u);
  EXPECT_EQ(lags[0], "gamethread 1: can't keep up, 966 ms behind, skipping 28 ticks");
  int64_t count = 0, worst = 0;
  ASSERT_TRUE(shared.takeSummary(clock.nowNs() + core::LagReport::kSummaryPeriodNs, &count, &worst));
  EXPECT_EQ(count, 2) << "thread 2's two lags";
}

TEST(GameThreadLoop, AThreadStoppedBeforeItsLoopStartsRunsNoTick) {
  GameThread t;
  int ticks = 0;
  t.hooks.afterTick = [](GameThread&, void* user) { ++*static_cast<int*>(user); };
  t.hooks.user = &ticks;
  t.running.store(0);
  runGameThread(t);
  EXPECT_EQ(ticks, 0);
  startGameThread(t);
  t.thread.join();
  EXPECT_EQ(ticks, 0);
}

TEST(GameThreadLoop, InboxHandOversAreTakenInOrderAndRegionsTickedByKey) {
  GameThread t;
  world::Region a, b, c, replacement;
  a.setCoords(5, 0, 0);
  b.setCoords(-1, 0, 0);
  c.setCoords(0, 1, 0);
  replacement.setCoords(5, 0, 0);
  for (world::Region* r : {&a, &b, &c, &replacement}) {
    std::lock_guard lock(t.inboxMutex);
    t.incomingRegions.emplace_back(r->key(), r);
  }
  drainIncomingRegions(t);
  EXPECT_TRUE(t.incomingRegions.empty());
  ASSERT_EQ(t.regions.size(), 3u);
  EXPECT_EQ(t.regions.at(a.key()), &replacement);  // the later hand-over of a key wins

  std::vector<world::RegionKey> order;
  t.hooks.afterRegionStep = [](GameThread&, world::Region& r, void* user) {
    static_cast<std::vector<world::RegionKey>*>(user)->push_back(r.key());
  };
  t.hooks.user = &order;
  tickGameThread(t, kGameTickDt);
  tickGameThread(t, kGameTickDt);
  std::vector<world::RegionKey> keys{c.key(), b.key(), replacement.key()};
  std::sort(keys.begin(), keys.end());
  keys.insert(keys.end(), keys.begin(), keys.end());
  EXPECT_EQ(order, keys);
  EXPECT_EQ(replacement.tick, 2u);
  EXPECT_EQ(a.tick, 0u);
}

TEST(GameThreadRegistry, OwnersAreLookedUpSetOverwrittenAndErased) {
  const world::RegionKey k = world::regionKey(-7, 2, 9);
  EXPECT_EQ(lookupRegionOwner(k), -1);
  setRegionOwner(k, 1);
  setRegionOwner(k, 4);
  EXPECT_EQ(lookupRegionOwner(k), 4);
  eraseRegionOwner(k);
  EXPECT_EQ(lookupRegionOwner(k), -1);

  GameThread a, b;
  EXPECT_EQ(registerGameThread(a), 0);
  EXPECT_EQ(registerGameThread(b), 1);
  EXPECT_EQ(b.index.load(), 1);
  EXPECT_EQ(registeredThread(1), &b);
  EXPECT_EQ(registeredThread(2), nullptr);
  EXPECT_EQ(registeredThread(-1), nullptr);

  // Routing goes to the registered owner only.
  const world::RegionKey owned = world::regionKey(1, 0, 0), beyond = world::regionKey(2, 0, 0),
                         nobody = world::regionKey(3, 0, 0);
  setRegionOwner(owned, 1);
  setRegionOwner(beyond, 2);  // no thread 2 is registered
  world::EntityTransfer t;
  t.entityId = 77;
  t.snapshotBytes = {1, 2, 3};
  EXPECT_FALSE(routeEntityTransfer(beyond, std::move(t)));
  EXPECT_FALSE(routeEntityTransfer(nobody, std::move(t)));
  EXPECT_EQ(t.snapshotBytes.size(), 3u);  // a refused transfer is left whole for parking
  EXPECT_TRUE(routeEntityTransfer(owned, std::move(t)));
  world::EntityTransfer got;
  EXPECT_FALSE(a.entityTransfers.try_dequeue(got));
  ASSERT_TRUE(b.entityTransfers.try_dequeue(got));
  EXPECT_EQ(got.entityId, 77u);
  EXPECT_FALSE(b.entityTransfers.try_dequeue(got));

  clearRegionOwners();
  EXPECT_EQ(registeredThread(0), nullptr);
  EXPECT_EQ(lookupRegionOwner(owned), -1);
}

TEST(GameThreadLights, FlushPostsEditsAndPresentChunksOnlyWhileTracked) {
  testsupport::FakeClock clock;  // the worker's edit budget does not run out
  initLightModule();
  world::Region r;
  r.setCoords(9, 0, 0);
  r.getOrCreateChunk(1, 2, 3).setUniformBlock(1);
  r.pendingLightChunks = {{1, 2, 3}, {4, 4, 4}};           // the second chunk does not exist
  r.pendingLightEdits = {{9 * 256 + 16, 32, 48, 0, 17}};  // a torch placed
  flushRegionLightPosts(r);  // lightEpoch 0: nothing reaches the worker, the lists go
  EXPECT_TRUE(r.pendingLightChunks.empty());
  EXPECT_TRUE(r.pendingLightEdits.empty());

  trackRegionLight(r);
  ASSERT_NE(r.lightEpoch, 0u);
  ASSERT_EQ(r.pendingLightChunks.size(), 1u);
  r.pendingLightEdits = {{9 * 256 + 16, 40, 48, 0, 17}};
  flushRegionLightPosts(r);
  const uint64_t edits = lightStats().editsRelit;
  tickLight();
  EXPECT_EQ(lightStats().editsRelit, edits + 1);
  LightBatch batch;
  ASSERT_TRUE(pollLightBatch(batch));
  ASSERT_EQ(batch.regions.size(), 1u);
  EXPECT_EQ(batch.regions[0].epoch, r.lightEpoch);
  untrackRegionLight(r);
  EXPECT_EQ(r.lightEpoch, 0u);
  tickLight();
  while (pollLightBatch(batch)) {
  }
}

}  // namespace
}  // namespace sim
