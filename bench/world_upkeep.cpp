// Per-item costs of the region upkeep: merging dropped stacks (per stack), entity
// transfers (per entity, made and accepted) and movement reports (per report).

#include <benchmark/benchmark.h>

#include <vector>

#include "core/hash.h"
#include "world/entity_transfer.h"
#include "world/dropped_stacks.h"
#include "world/move_check.h"
#include "world/region.h"

namespace {

using world::Region;

float unit(uint64_t seed, uint64_t i) {
  return static_cast<float>(core::splitMix64(seed * 0x9e3779b97f4a7c15ull + i) >> 40) / static_cast<float>(1 << 24);
}

// The aftermath of a mine blast: stacks of a few ores scattered over a 24 x 24 area, a
// third of them close enough to another of the same item to merge.
void fillDrops(Region& r, int n) {
  for (int i = 0; i < n; ++i) {
    const uint64_t id = 1000 + core::splitMix64(i) % 1'000'000'000;
    const uint16_t item = static_cast<uint16_t>((i % 4 == 0) ? 1 : (i % 4 == 1) ? 47 : (i % 4 == 2) ? 16 : 10);
    const core::Vec3 p{100 + 24 * unit(1, i), 64 + 0.5f * unit(2, i), 100 + 24 * unit(3, i)};
    r.pool<world::DroppedItem>().emplace(id, world::DroppedItem{item, 3, 0, 0, 600, 0, 0});
    r.pool<world::Position>().emplace(id, world::Position{p, p});
  }
}

void BM_MergeDroppedStacks(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<uint64_t> emptied;
  for (auto _ : state) {
    state.PauseTiming();
    auto r = std::make_unique<Region>();
    fillDrops(*r, n);
    state.ResumeTiming();
    benchmark::DoNotOptimize(world::mergeDroppedStacks(*r, emptied));
    state.PauseTiming();
    r.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MergeDroppedStacks)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

// A player with everything a player carries, moved back and forth between two regions.
void BM_PlayerTransfer(benchmark::State& state) {
  Region a, b;
  a.setCoords(0, 0, 0);
  b.setCoords(1, 0, 0);
  const uint64_t id = 77;
  world::ItemContainer inv = world::makePlayerInventory();
  for (uint16_t s = 0; s < 36; s += 2) inv.slots[s] = {static_cast<uint16_t>(1 + s), 20, 0};
  world::EntityTransfer t;
  world::makePlayerTransfer(t, id, a.key(), "Ada", inv, 20, {250, 64, 10}, 0, 0x7fff, 300, std::nullopt,
                            world::SpawnPoint{0, 64, 0, 1});
  world::acceptEntityTransfer(a, t);
  a.pool<world::PlayerRecord>().emplace(id, world::PlayerRecord{});
  a.pool<world::HeldItem>().emplace(id, world::HeldItem{0, 1});
  a.pool<world::TickStamps>().emplace(id, world::TickStamps{});
  Region* from = &a;
  Region* to = &b;
  for (auto _ : state) {
    world::EntityTransfer x;
    x.entityId = id;
    x.targetRegion = to->key();
    from->makeEntityTransfer(id, x);
    from->destroyEntity(id);
    world::acceptEntityTransfer(*to, x);
    std::swap(from, to);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlayerTransfer);

// Walking reports on open ground of a server region.
void BM_WalkingReports(benchmark::State& state) {
  Region r;
  r.serverOwned = 1;
  for (int cx = 0; cx < 16; ++cx)
    for (int cz = 0; cz < 16; ++cz) r.getOrCreateChunk(cx, 3, cz).setUniformBlock(1);  // y 48..63
  const uint64_t id = 5;
  r.pool<world::Position>().emplace(id, world::makePosition(10, 64, 10));
  r.pool<world::Velocity>().emplace(id, world::Velocity{});
  world::PlayerState s;
  s.regionKey = r.key();
  int64_t now = 1'000'000'000;
  float x = 10, step = 0.15f;
  for (auto _ : state) {
    if (x > 240 || x < 10) step = -step;
    x += step;
    s.position = {x, 64, 10};
    now += 33'333'333;
    world::MoveVerdict v;
    benchmark::DoNotOptimize(world::applyPlayerState(r, id, s, now, v, 0, 0, 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WalkingReports);

}  // namespace
