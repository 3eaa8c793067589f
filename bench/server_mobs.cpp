// Mobs on generated surface terrain: the tick of one region (entity step, exits and
// every pass of the server's order, the mobs' wander choices and the pick-up pass
// included) with 200 mobs wandering near 20 players, µs per region tick. The budget is
// 1 ms; BM_ServerTickOneSurfaceRegion (server_tick.cpp) is the same tick without them.

#include <benchmark/benchmark.h>

#include <memory>

#include "machinery/block_update.h"
#include "server/arrivals.h"
#include "server/region_tick.h"
#include "sim/entity_step.h"
#include "sim/game_thread.h"
#include "sim/game_thread_loop.h"
#include "sim/region_exits.h"
#include "world/item_container.h"
#include "world/region.h"
#include "worldgen/generate.h"

namespace {

void forgetPosts() {
  machinery::BlockUpdateMsg m;
  while (machinery::blockUpdateQueues().inbound.try_dequeue(m)) {
  }
}

void BM_ServerTickRegionWith200MobsNear20Players(benchmark::State& state) {
  sim::initGamethreadModule();
  machinery::initBlockupdateModule();
  world::Region r;
  server::RegionState st;
  worldgen::generateRegion(r, 0, 0, 0);
  server::bringRegionIntoPlay(r, st);
  r.lightEpoch = 0;
  r.pendingLightChunks.clear();
  r.mobSpawns.clear();  // the plans' own few: exactly 200 below
  auto ground = [&](int32_t x, int32_t z) { return server::standingHeightAt(r, x, z, 254, 100.0f); };
  // 20 players on a 5 x 4 grid in the middle, 200 mobs spread over 64 x 64 blocks around them.
  for (int i = 0; i < 20; ++i) {
    const uint64_t e = 1'000'000 + uint64_t(i);
    const int32_t x = 110 + (i % 5) * 8, z = 112 + (i / 5) * 8;
    const core::Vec3 p{float(x) + 0.5f, ground(x, z), float(z) + 0.5f};
    r.positionPool.emplace(e, world::makePosition(p.x, p.y, p.z));
    r.velocityPool.emplace(e, world::Velocity{});
    r.moveStatePool.emplace(e, world::MoveState{});
    r.entityTypePool.emplace(e, world::EntityType{world::kEntityPlayer});
    r.healthPool.emplace(e, world::Health{30});
    r.inventoryPool.emplace(e, world::Inventory{world::makePlayerInventory()});
    world::NearbyPlayer near;
    near.entity = e;
    near.pos = p;
    near.regionKey = r.key();
    r.nearbyPlayers.push_back(near);
  }
  for (int i = 0; i < 200; ++i) {
    const int32_t x = 96 + (i * 37) % 64, z = 96 + (i * 53) % 64;
    const uint8_t kind = i % 3 == 0 ? world::kEntityCow : (i % 3 == 1 ? world::kEntityPig : world::kEntityDwarf);
    r.mobSpawns.push_back({float(x) + 0.5f, ground(x, z), float(z) + 0.5f, kind});
  }
  forgetPosts();
  auto tick = [&] {
    sim::stepRegionEntities(r, sim::kServerMode, nullptr, 0, nullptr, sim::kGameTickDt, sim::MoveInput{});
    sim::processRegionExits(r);
    server::tickRegionPasses(r, st);
    r.pendingLightEdits.clear();
    r.changedEntities.clear();
  };
  for (int i = 0; i < 64; ++i) tick();  // spawned, settled, walking
  size_t mobs = 0;
  for (uint32_t i = 0; i < r.entityTypePool.size(); ++i) mobs += world::isMobType(r.entityTypePool.values[i].type);
  for (auto _ : state) tick();
  forgetPosts();
  state.counters["mobs"] = double(mobs);
  state.counters["players"] = 20;
}
BENCHMARK(BM_ServerTickRegionWith200MobsNear20Players)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
