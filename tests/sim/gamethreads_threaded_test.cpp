// Two game threads, the light worker and a small driver of their own, on a test clock
// that only the driver moves: an entity walks across the border between the threads'
// regions, light comes back for the right region objects only, a stalled load is asked
// for again, and stopping leaves no thread behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/pacing.h"
#include "sim/game_thread.h"
#include "sim/game_thread_loop.h"
#include "sim/light_worker.h"
#include "sim/region_loading.h"
#include "tests/support/fake_clock.h"
#include "tests/support/flat_world.h"
#include "tests/support/log_capture.h"
#include "world/region.h"

namespace sim {
namespace {

using world::regionKey;

constexpr uint64_t kWalker = 42;
constexpr int32_t kTorchX = 10, kTorchY = 64, kTorchZ = 10;
const world::RegionKey kKeyA = regionKey(0, 0, 0), kKeyB = regionKey(1, 0, 0);

std::atomic<int> g_loadPosts{0};
bool countLoadPost(world::RegionKey, uint32_t) {
  ++g_loadPosts;
  return true;
}

// What one game thread's hooks do for the driver and what they report back. The atomics
// are written on the game thread and read by the test.
struct ThreadDriver {
  std::mutex mailMutex;
  std::vector<LightBatchRegion> mail;  // light for this thread's regions
  std::vector<world::EntityTransfer> waiting;  // arrivals whose region is not taken over yet

  std::atomic<bool> retrackA{false}, placeTorch{false};
  std::atomic<int> walkerInA{-1}, walkerInB{0};
  std::atomic<float> walkerX{0}, walkerXInB{-1};
  std::atomic<uint32_t> lightEpochA{0};
  std::atomic<int> applied{0}, stale{0};
  std::atomic<int> chunksA{0}, litChunksA{0};
  std::atomic<int> torchLight{-1};

  static void afterRegionStep(GameThread&, world::Region& r, void* user) {
    auto& d = *static_cast<ThreadDriver*>(user);
    if (r.lightEpoch == 0) trackRegionLight(r);  // taken over: the worker gets the region
    if (r.key() == kKeyA) d.watchA(r);
    if (r.key() == kKeyB) {
      const world::Position* p = r.pool<world::Position>().find(kWalker);
      // The position first: a reader that sees the walker arrive also sees where.
      if (p) d.walkerXInB.store(p->pos.x);
      d.walkerInB.store(p ? 1 : 0);
    }
    {
      std::lock_guard lock(d.mailMutex);
      for (size_t i = 0; i < d.mail.size();) {
        if (d.mail[i].x == r.x && d.mail[i].y == r.y && d.mail[i].z == r.z) {
          ++(applyLightBatchIfCurrent(r, d.mail[i]) ? d.applied : d.stale);
          d.mail.erase(d.mail.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
    }
    flushRegionLightPosts(r);
  }

  void watchA(world::Region& r) {
    if (retrackA.exchange(false)) trackRegionLight(r);  // a new region object, as after a reload
    if (placeTorch.exchange(false)) {
      r.setBlock(kTorchX, kTorchY, kTorchZ, 17);
      r.pendingLightEdits.push_back({kTorchX, kTorchY, kTorchZ, 0, 17});
    }
    lightEpochA.store(r.lightEpoch);
    world::Position* p = r.pool<world::Position>().find(kWalker);
    walkerInA.store(p ? 1 : 0);
    if (p) {
      walkerX.store(p->pos.x);
      r.pool<world::Velocity>().get(kWalker).v.x = 6;  // it keeps walking east
    }
    int chunks = 0, lit = 0;
    for (const auto& c : r.chunks) {
      chunks += c != nullptr;
      lit += c && c->lightReady;
    }
    chunksA.store(chunks);
    litChunksA.store(lit);
    const world::Chunk* c = r.chunkAt(kTorchX >> 4, kTorchY >> 4, kTorchZ >> 4);
    torchLight.store(c ? c->getLight(kTorchX & 15, kTorchY & 15, kTorchZ & 15) & 15 : -1);
  }

  static void afterTick(GameThread& t, void* user) {
    auto& d = *static_cast<ThreadDriver*>(user);
    world::EntityTransfer x;
    while (t.entityTransfers.try_dequeue(x)) d.waiting.push_back(std::move(x));
    for (size_t i = 0; i < d.waiting.size();) {
      auto it = t.regions.find(d.waiting[i].targetRegion);
      if (it == t.regions.end()) {
        ++i;
        continue;
      }
      world::acceptEntityTransfer(*it->second, d.waiting[i]);
      d.waiting.erase(d.waiting.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
};

// A region with a stone floor (y 48..63) and air above it up to y 95.
world::Region* makeRegion(world::RegionKey key) {
  world::Region* r = createRegion(key);
  testsupport::fillLayers(*r, 48, 63, 1);
  for (int cx = 0; cx < 16; ++cx)
    for (int cz = 0; cz < 16; ++cz) {
      r->getOrCreateChunk(cx, 4, cz);
      r->getOrCreateChunk(cx, 5, cz);
    }
  return r;
}

TEST(GameThreadsTogether, AWalkerCrossesLightReturnsLoadsAreWatchedAndAllStops) {
  testsupport::LogCapture log;
  testsupport::FakeClock clock;
  initGamethreadModule();
  initLightModule();
  const uint64_t areas = lightStats().areasRelit;
  startLight();
  setRegionLoadPoster(&countLoadPost);
  createGameThreads(2);
  ThreadDriver drivers[2];
  // Whatever way the case ends, no thread outlives the drivers its hooks use.
  struct StopAll {
    ~StopAll() {
      stopGameThreads();
      stopLight();
      destroyGameThreads();
    }
  } stopAll;
  for (int i = 0; i < 2; ++i) {
    GameThread& t = *gameThreads()[i];
    registerGameThread(t);
    t.hooks = {&ThreadDriver::afterRegionStep, &ThreadDriver::afterTick, &drivers[i]};
  }
  setAssignmentThreads(2);

  world::Region* a = makeRegion(kKeyA);
  world::Region* b = makeRegion(kKeyB);
  a->pool<world::Position>().emplace(kWalker, world::makePosition(250.5f, 64.0f, 128.5f));
  a->pool<world::Velocity>().emplace(kWalker, world::Velocity{{6, 0, 0}});
  a->pool<world::MoveState>().emplace(kWalker, world::MoveState{});
  a->pool<world::EntityName>().emplace(kWalker, world::EntityName{"walker"});
  assignRegionToThread(kKeyA, a, 0, 0);
  requestRegionLoad(kKeyA, *findLoadTrack(kKeyA));
  requestRegionLoad(kKeyB, *findLoadTrack(kKeyB));
  const int64_t askedAt = clock.nowNs();
  for (auto& t : gameThreads()) startGameThread(*t);

  // The driver's light routing: batches go to the owner of their region, unless held.
  bool holdLight = true;
  std::vector<LightBatchRegion> held;
  auto routeLight = [&] {
    LightBatch batch;
    while (pollLightBatch(batch))
      for (auto& r : batch.regions) {
        if (holdLight) {
          held.push_back(std::move(r));
          continue;
        }
        const int32_t owner = lookupRegionOwner(regionKey(r.x, r.y, r.z));
        if (owner < 0) continue;
        std::lock_guard lock(drivers[owner].mailMutex);
        drivers[owner].mail.push_back(std::move(r));
      }
  };
  // Time moves one tick period at a time until the condition holds.
  auto driveUntil = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 30'000 && !done(); ++i) {
      clock.advanceNs(core::kTickPeriodNs);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      routeLight();
    }
    return done();
  };
  auto refusals = [&] {
    size_t n = 0;
    for (const auto& l : log.lines()) n += l.rfind("xfer refused: e42 type 0 (0,0,0) -> (1,0,0)", 0) == 0;
    return n;
  };

  // No owner east of the border: the walker is held there, step after step.
  ASSERT_TRUE(driveUntil([&] { return refusals() >= 3; }));
  EXPECT_EQ(drivers[0].walkerInA.load(), 1);
  EXPECT_EQ(drivers[0].walkerX.load(), 255.99998f);
  EXPECT_EQ(drivers[1].walkerInB.load(), 0);

  // Region B gets its owner: the next step routes the walker to thread 1.
  assignRegionToThread(kKeyB, b, 1, 0);
  ASSERT_TRUE(driveUntil([&] { return drivers[1].walkerInB.load() == 1; }));
  EXPECT_EQ(drivers[0].walkerInA.load(), 0);
  EXPECT_GE(drivers[1].walkerXInB.load(), 0.0f);
  EXPECT_LT(drivers[1].walkerXInB.load(), 1.0f);
  EntityMoved moved;
  ASSERT_TRUE(entityMovedQueue().try_dequeue(moved));
  EXPECT_EQ(moved.entity, kWalker);
  EXPECT_EQ(moved.target, kKeyB);

  // Light: both regions are lit group by group; A's light is held back meanwhile.
  ASSERT_TRUE(driveUntil([&] { return lightStats().areasRelit >= areas + 32; }));
  const uint32_t firstEpoch = drivers[0].lightEpochA.load();
  ASSERT_NE(firstEpoch, 0u);
  drivers[0].retrackA.store(true);
  ASSERT_TRUE(driveUntil([&] { return drivers[0].lightEpochA.load() != firstEpoch; }));
  holdLight = false;
  const size_t heldForA = std::count_if(held.begin(), held.end(), [](const auto& r) { return r.x == 0; });
  ASSERT_GT(heldForA, 0u);
  for (auto& r : held) {
    const int32_t owner = lookupRegionOwner(regionKey(r.x, r.y, r.z));
    std::lock_guard lock(drivers[owner].mailMutex);
    drivers[owner].mail.push_back(std::move(r));
  }
  // The old epoch's light is refused by A; B takes its own, and A is lit by its new epoch.
  ASSERT_TRUE(driveUntil([&] {
    return drivers[0].stale.load() >= static_cast<int>(heldForA) && drivers[1].applied.load() > 0 &&
           drivers[0].litChunksA.load() == drivers[0].chunksA.load();
  }));
  EXPECT_EQ(drivers[0].chunksA.load(), 16 * 3 * 16);

  // A torch placed in A comes back as block light 14 in its cell.
  drivers[0].placeTorch.store(true);
  ASSERT_TRUE(driveUntil([&] { return drivers[0].torchLight.load() == 14; }));

  // Neither load was ever answered: 10 s on, the watchdog asks the disk again.
  const int posts = g_loadPosts.load();
  clock.advanceMs(10'000);
  watchAllRegionLoads();
  EXPECT_EQ(g_loadPosts.load(), posts + 2);
  const long long ms = (clock.nowNs() - askedAt) / 1'000'000;
  for (world::Region* r : {a, b})
    EXPECT_TRUE(log.contains("REGION LOAD STUCK: (" + std::to_string(r->x) + ",0,0) e" + std::to_string(r->epoch) +
                             " in DISK for " + std::to_string(ms) + " ms, attempt 1 -- asking the disk again"));

  // Stop: the flags go down, every thread is joined, nothing waits anywhere.
  stopGameThreads();
  stopLight();
  for (auto& t : gameThreads()) {
    EXPECT_EQ(t->running.load(), 0);
    EXPECT_FALSE(t->thread.joinable());
    EXPECT_TRUE(t->parkedTransfers.empty());
    world::EntityTransfer x;
    EXPECT_FALSE(t->entityTransfers.try_dequeue(x));
  }
  for (auto& d : drivers) EXPECT_TRUE(d.waiting.empty());
  destroyGameThreads();
  EXPECT_EQ(lookupRegionOwner(kKeyA), -1);
  unloadRegion(kKeyA);
  unloadRegion(kKeyB);
  EXPECT_EQ(regionTable().size(), 0u);
  EXPECT_EQ(findLoadTrack(kKeyA), nullptr);
  setRegionLoadPoster(nullptr);
  setAssignmentThreads(0);
}

}  // namespace
}  // namespace sim
