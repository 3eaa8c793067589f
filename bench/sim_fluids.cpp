// The block passes of one region at work: a large lake spreading over a floor with
// pits, and a burning forest. Each figure is per region tick; the water pass acts on one
// tick in eight, so a tick here is eight calls of which one does the work.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "core/hash.h"
#include "sim/fire.h"
#include "sim/fluid_flow.h"
#include "sim/water.h"
#include "world/region.h"

namespace {

using core::IVec3;

constexpr uint16_t kStone = 1, kGrass = 2, kWater = 5, kLog = 6, kLeaves = 7, kFoliage = 85;
constexpr int kFloor = 64, kY = 65;

// Wall time of the measured work only (resets of the world are left out).
struct WorkClock {
  std::chrono::steady_clock::time_point start;
  double totalNs = 0;
  void begin() { start = std::chrono::steady_clock::now(); }
  void end() { totalNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count(); }
};

uint64_t cellHash(int x, int z, uint32_t salt) { return core::splitMix64(core::hashTriple(x, static_cast<int32_t>(salt), z)); }

// Stone up to y 63 as uniform chunks, grass at 64, air above in the same chunk layer.
void buildFloor(world::Region& r) {
  for (int cx = 0; cx < 16; ++cx)
    for (int cz = 0; cz < 16; ++cz) {
      for (int cy = 0; cy < 4; ++cy) r.getOrCreateChunk(cx, cy, cz).setUniformBlock(kStone);
      world::Chunk& c = r.getOrCreateChunk(cx, 4, cz);
      for (int x = 0; x < 16; ++x)
        for (int z = 0; z < 16; ++z) c.setBlock(x, 0, z, kGrass);
    }
}

// A lake: 361 sources over the middle 192 x 192 of the floor, with a pit here and there
// that draws the water and grass foliage that it washes away.
struct Lake {
  std::unique_ptr<world::Region> r;
  std::vector<IVec3> changed;
  std::vector<sim::FluidInflowRecord> inflow;
  std::vector<sim::FluidCellRecord> cells;
  std::vector<sim::WashedBlock> washed;

  void reset() {
    r = std::make_unique<world::Region>();
    world::Region& region = *r;
    buildFloor(region);
    for (int x = 32; x < 224; ++x)
      for (int z = 32; z < 224; ++z) {
        const uint64_t h = cellHash(x, z, 1) % 100;
        if (h < 2) region.setBlock(x, kFloor, z, 0);  // a pit
        else if (h < 8) region.setBlock(x, kY, z, kFoliage);
      }
    for (int x = 36; x < 224; x += 10)
      for (int z = 36; z < 224; z += 10) {
        region.setBlock(x, kY, z, kWater);
        sim::wakeFluidsAround(region, {x, kY, z}, sim::kWakeWater);
      }
    region.waterWork.knownFaces = 31;
  }
};

void BM_WaterPassSpreadingLake(benchmark::State& state) {
  Lake lake;
  lake.reset();
  uint64_t cells = 0, passes = 0, ticks = 0;
  WorkClock clock;
  for (auto _ : state) {
    if (lake.r->waterWork.queue.empty()) {
      state.PauseTiming();
      lake.reset();
      state.ResumeTiming();
    }
    cells += std::min<size_t>(lake.r->waterWork.queue.size(), 4096);
    ++passes;
    clock.begin();
    for (int t = 0; t < 8; ++t) {
      ++lake.r->tick;
      lake.changed.clear();
      lake.inflow.clear();
      lake.cells.clear();
      lake.washed.clear();
      sim::waterPass(*lake.r, lake.changed, lake.inflow, lake.cells, lake.washed);
    }
    clock.end();
    ticks += 8;
    benchmark::DoNotOptimize(lake.changed.data());
  }
  state.counters["us_per_pass"] = clock.totalNs / 1e3 / static_cast<double>(passes);
  state.counters["us_per_tick"] = clock.totalNs / 1e3 / static_cast<double>(ticks);
  state.counters["cells_per_pass"] = static_cast<double>(cells) / static_cast<double>(passes);
  state.counters["ns_per_cell"] = clock.totalNs / static_cast<double>(cells);
}
BENCHMARK(BM_WaterPassSpreadingLake)->Unit(benchmark::kMicrosecond);

// A forest over the middle 192 x 192: trunks every 3 cells under one canopy of leaves,
// set alight along a line of 2,000 fires.
struct BurningForest {
  std::unique_ptr<world::Region> r;
  std::vector<world::BlockChange> changes;
  std::vector<sim::FireSpread> spreads;

  void reset() {
    r = std::make_unique<world::Region>();
    world::Region& region = *r;
    buildFloor(region);
    for (int x = 32; x < 224; ++x)
      for (int z = 32; z < 224; ++z) {
        const bool trunk = x % 3 == 0 && z % 3 == 0 && cellHash(x, z, 2) % 4 != 0;
        for (int y = kY; y < kY + 4; ++y)
          if (trunk) region.setBlock(x, y, z, kLog);
        for (int y = kY + 4; y < kY + 7; ++y) region.setBlock(x, y, z, trunk && y == kY + 4 ? kLog : kLeaves);
      }
    // Fires lit over the last 64 ticks, so that their visits spread over the wheel.
    std::vector<world::BlockChange> lit;
    int fires = 0;
    for (int x = 32; x < 224 && fires < 2000; ++x)
      for (int z = 32; z < 224 && fires < 2000; z += 2)
        if (cellHash(x, z, 3) % 10 == 0) {
          region.tick = 1000 + fires % 64;
          fires += sim::setFireBlock(region, x, kY + 7, z, sim::kFireId, 0, lit);
        }
    region.tick = 1044;
  }
};

void BM_FirePassBurningForest(benchmark::State& state) {
  BurningForest forest;
  forest.reset();
  uint64_t processed = 0, ticks = 0, burning = 0;
  WorkClock clock;
  for (auto _ : state) {
    if (forest.r->fires.size() < 500) {
      state.PauseTiming();
      forest.reset();
      state.ResumeTiming();
    }
    burning += forest.r->fires.size();
    clock.begin();
    ++forest.r->tick;
    forest.changes.clear();
    forest.spreads.clear();
    int32_t budget = 512;
    sim::fireTick(*forest.r, budget, forest.changes, forest.spreads);
    clock.end();
    processed += 512 - budget;
    ++ticks;
    benchmark::DoNotOptimize(forest.changes.data());
  }
  state.counters["us_per_tick"] = clock.totalNs / 1e3 / static_cast<double>(ticks);
  state.counters["fires_per_tick"] = static_cast<double>(processed) / static_cast<double>(ticks);
  state.counters["burning"] = static_cast<double>(burning) / static_cast<double>(ticks);
  state.counters["us_per_fire"] = clock.totalNs / 1e3 / static_cast<double>(std::max<uint64_t>(processed, 1));
}
BENCHMARK(BM_FirePassBurningForest)->Unit(benchmark::kMicrosecond);

}  // namespace
