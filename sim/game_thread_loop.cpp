/*
 * Runs the life of one game thread as a fixed-rate loop that first merges newly handed-over
 * regions into the owned set and then ticks that set. Other threads touch only the inbox, which is
 * guarded by a mutex; the merge itself works on a private buffer. After the region steps, leftover
 * transfers move to the thread's parked list and the tick hook runs. A separate helper empties a
 * region's queued light work into the light worker.
 */
#include "sim/game_thread_loop.h"

#include "core/log.h"
#include "core/pacing.h"
#include "sim/entity_step.h"
#include "core/fixed_rate_loop.h"
#include "sim/light_worker.h"
#include "sim/region_exits.h"
#include "world/probes.h"
#include "world/region.h"

namespace sim {

void runGameThread(GameThread& t) {
  if (t.running.load() != 1) return;
  core::runFixedRateLoop([&t] { return t.running.load(std::memory_order_relaxed) != 0; },
                   [&t] {
                     // Draining before the tick lets a region handed over since the last tick be
                     // stepped in this one.
                     drainIncomingRegions(t);
                     tickGameThread(t, kGameTickDt);
                   },
                   [&t](int64_t behindNs, int64_t repeats) {
                     if (repeats > 0) {
                       core::logLine("gamethread %d: can't keep up: %lld more times in the last minute, up to %lld ms behind",
                                     t.index.load(), static_cast<long long>(repeats),
                                     static_cast<long long>(behindNs / 1'000'000));
                       return;
                     }
                     // The division drops a partial tick: 320 ms behind at 30 Hz reports 9 skipped
                     // ticks.
                     core::logLine("gamethread %d: can't keep up, %lld ms behind, skipping %lld ticks", t.index.load(),
                                   static_cast<long long>(behindNs / 1'000'000),
                                   static_cast<long long>(behindNs / core::kTickPeriodNs));
                   },
                   *t.lagReport);
}

void tickGameThread(GameThread& t, float dt) {
  world::ProbeScope probe(world::kProbeSrvTick);
  for (auto& [key, region] : t.regions) {
    stepRegionEntities(*region, kServerMode, nullptr, 0, nullptr, dt, MoveInput{});
    processRegionExits(*region);
    // The hook runs while t.regions is being iterated, so it must not erase the region it is
    // given.
    if (t.hooks.afterRegionStep) t.hooks.afterRegionStep(t, *region, t.hooks.user);
  }
  std::vector<world::EntityTransfer>& pending = pendingTransfers();
  for (world::EntityTransfer& x : pending) t.parkedTransfers.push_back(std::move(x));
  // The entries were moved from, so leaving them would park empty shells again next tick.
  pending.clear();
  if (t.hooks.afterTick) t.hooks.afterTick(t, t.hooks.user);
}

void drainIncomingRegions(GameThread& t) {
  {
    std::lock_guard lock(t.inboxMutex);
    // Only the swap needs the lock. The buffer was cleared by the previous drain, so the inbox
    // gets an empty container back.
    t.drainBuffer.swap(t.incomingRegions);
  }
  for (const auto& [key, region] : t.drainBuffer) t.regions[key] = region;
  t.drainBuffer.clear();
}

void flushRegionLightPosts(world::Region& region) {
  for (const world::BlockChange& e : region.pendingLightEdits)
    postLightEdit(e.x, e.y, e.z, region.lightEpoch, e.oldId, e.newId);
  region.pendingLightEdits.clear();
  for (const world::ChunkCoord& c : region.pendingLightChunks) {
    const world::Chunk* chunk = region.chunkAt(c.cx, c.cy, c.cz);
    if (!chunk) continue;
    // Chunk coordinates in the list are local to the region, so region.x 2 with c.cx 3 posts world
    // chunk 35.
    postLightChunk(region.x, region.y, region.z, region.lightEpoch, region.x * 16 + c.cx, region.y * 16 + c.cy,
                   region.z * 16 + c.cz, *chunk);
  }
  region.pendingLightChunks.clear();
}

}  // namespace sim
