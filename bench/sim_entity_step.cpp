// The server's entity step over one region of hand-built rolling terrain (stone, dirt and
// grass, every chunk present as after generation) with a crowd of wandering mobs and
// players and a field of dropped items: 40 % walkers, 60 % items of which five in six
// lie asleep, so half of all entities sleep. Reported per step and per entity.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "core/hash.h"
#include "sim/entity_step.h"
#include "sim/item_sleep.h"
#include "world/region.h"

namespace {

constexpr uint16_t kStone = 1, kGrass = 2, kDirt = 3;
constexpr float kDt = 1.0f / 30.0f;

int groundHeight(int x, int z) {
  return 64 + static_cast<int>(std::lround(4 * std::sin(x * 0.11) + 3 * std::cos(z * 0.07) +
                                           2 * std::sin((x + z) * 0.05)));
}

uint64_t hashOf(uint64_t i, uint64_t salt) { return core::splitMix64(i * 0x9e3779b97f4a7c15ull + salt); }
float unit(uint64_t i, uint64_t salt) { return static_cast<float>(hashOf(i, salt) >> 40) / 16777216.0f; }

std::unique_ptr<world::Region> buildTerrain() {
  auto r = std::make_unique<world::Region>();
  r->setCoords(0, 0, 0);
  for (int cx = 0; cx < 16; ++cx)
    for (int cy = 0; cy < 16; ++cy)
      for (int cz = 0; cz < 16; ++cz) {
        world::Chunk& c = r->getOrCreateChunk(cx, cy, cz);
        if (cy < 3) c.setUniformBlock(kStone);
      }
  for (int x = 0; x < 256; ++x)
    for (int z = 0; z < 256; ++z) {
      const int top = groundHeight(x, z);
      for (int y = 48; y <= top; ++y) r->setBlock(x, y, z, y == top ? kGrass : (y > top - 3 ? kDirt : kStone));
    }
  return r;
}

// Entities spread over the middle 160 x 160 blocks, so that 20 s of wandering stays inside.
// walkerTenths of every ten are walkers, the rest dropped items.
void populate(world::Region& r, int count, int walkerTenths = 4) {
  const int walkers = count * walkerTenths / 10;
  const uint8_t mobTypes[4] = {3, 4, 8, 9};
  for (int i = 0; i < count; ++i) {
    const uint64_t id = static_cast<uint64_t>(i) + 1;
    const float x = 48 + 160 * unit(id, 1), z = 48 + 160 * unit(id, 2);
    const float ground = static_cast<float>(groundHeight(static_cast<int>(x), static_cast<int>(z)) + 1);
    if (i < walkers) {
      const uint8_t type = i % 10 == 0 ? uint8_t{world::kEntityPlayer} : mobTypes[hashOf(id, 3) % 4];
      const core::Vec3 p{x, ground + 0.0001f, z};
      r.pool<world::Position>().emplace(id, world::Position{p, p});
      r.pool<world::Velocity>().emplace(id, world::Velocity{});
      r.pool<world::MoveState>().emplace(id, world::MoveState{});
      r.pool<world::EntityType>().emplace(id, world::EntityType{type});
      r.pool<world::Health>().emplace(id, world::Health{30});
      if (type != world::kEntityPlayer)
        r.pool<world::Wander>().emplace(id, world::Wander{0, static_cast<uint8_t>(hashOf(id, 4) % 18), 0, 1});
    } else {
      const bool asleep = (i - walkers) % 6 != 0;
      const core::Vec3 p{x, asleep ? ground + 0.0001f : ground + 3.0f, z};
      world::DroppedItem item{static_cast<uint16_t>(1 + i % 40), 1, 0, 0.0f, 600.0f, 0, 0};
      if (asleep) {
        item.stable = 1;
        item.restSteps = 10;
      }
      r.pool<world::DroppedItem>().emplace(id, item);
      r.pool<world::Position>().emplace(id, world::Position{p, p});
      r.pool<world::Velocity>().emplace(id, world::Velocity{});
      r.pool<world::MoveState>().emplace(id, world::MoveState{1, {}, 0.1f, 0, {}, 0, 1, 0});
      r.pool<world::EntityType>().emplace(id, world::EntityType{world::kEntityItem});
    }
  }
  r.nearbyPlayers.push_back(world::NearbyPlayer{});  // mobs wander only with players about
  r.poolGroup.rebalance(r);
}

void entityStep(benchmark::State& state, bool withUpkeep) {
  const int count = static_cast<int>(state.range(0));
  auto region = buildTerrain();
  populate(*region, count);
  for (auto _ : state) {
    if (withUpkeep) {
      region->poolGroup.rebalance(*region);
      sim::checkStableItems(*region);
    }
    sim::stepRegionEntities(*region, sim::kServerMode, nullptr, 0, nullptr, kDt, sim::MoveInput{});
  }
  // The time column is the time per step; this is the time per entity of a step.
  state.counters["per_entity"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["awake_items"] = region->poolGroup.awakeCount;
}

void BM_StepRegionEntities(benchmark::State& state) { entityStep(state, false); }

// A dense crowd: walkers only, 10,000 of them over 160 x 160 blocks (0.39 per block²),
// where separation finds its eight contacts in almost every query.
void BM_StepCrowdedWalkers(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto region = buildTerrain();
  populate(*region, count, 10);
  for (auto _ : state)
    sim::stepRegionEntities(*region, sim::kServerMode, nullptr, 0, nullptr, kDt, sim::MoveInput{});
  state.counters["per_entity"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StepCrowdedWalkers)->Arg(10000)->Iterations(600)->Unit(benchmark::kMicrosecond);
void BM_StepRegionEntitiesWithItemUpkeep(benchmark::State& state) { entityStep(state, true); }

// 600 steps: 20 s of game time, the same run for every repetition.
BENCHMARK(BM_StepRegionEntities)->Arg(1000)->Arg(10000)->Iterations(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepRegionEntitiesWithItemUpkeep)->Arg(10000)->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace
