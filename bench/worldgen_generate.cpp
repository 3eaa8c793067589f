// World generation speed on surface terrain: whole regions (column records computed,
// not cached), chunk filling alone, and the column record alone.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "world/region.h"
#include "worldgen/generate.h"
#include "worldgen/terrain.h"

namespace {

struct RegionXZ {
  int x, z;
};

// Surface-layer regions (y 0..255) of one coast and the plains behind it, with a river.
const std::vector<RegionXZ>& surfaceRegions() {
  static const std::vector<RegionXZ> regions = [] {
    std::vector<RegionXZ> r;
    for (int z = 10; z <= 17; ++z)
      for (int x = -43; x <= -40; ++x) r.push_back({x, z});
    return r;
  }();
  return regions;
}

int mixedChunks(const world::Region& region) {
  int n = 0;
  for (const auto& c : region.chunks) n += c && !c->isUniform();
  return n;
}

// Times only generateRegion; freeing the region is left out.
void runRegions(benchmark::State& state, bool freshColumns) {
  worldgen::initCoreModule();
  const auto& regions = surfaceRegions();
  const RegionXZ fixed = regions[5];
  if (!freshColumns) {
    world::Region warm;
    worldgen::generateRegion(warm, fixed.x, 0, fixed.z);
  }
  size_t next = 0;
  int64_t mixed = 0;
  double seconds = 0;
  for (auto _ : state) {
    const RegionXZ at = freshColumns ? regions[next++ % regions.size()] : fixed;
    auto region = std::make_unique<world::Region>();
    const auto t0 = std::chrono::steady_clock::now();
    worldgen::generateRegion(*region, at.x, 0, at.z);
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    seconds += std::chrono::duration<double>(t1 - t0).count();
    mixed += mixedChunks(*region);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_per_region"] = seconds * 1e3 / n;
  state.counters["mixed_chunks_per_region"] = static_cast<double>(mixed) / n;
  state.counters["us_per_mixed_chunk"] = seconds * 1e6 / static_cast<double>(mixed);
}

// Each iteration meets a region whose column records were not computed yet, as a
// server does when a region is first generated. The list has 32 regions.
void BM_GenerateSurfaceRegion(benchmark::State& state) { runRegions(state, true); }
BENCHMARK(BM_GenerateSurfaceRegion)->Iterations(32)->UseManualTime()->Unit(benchmark::kMillisecond);

// Chunk filling alone: the region's column records are already in the process cache.
void BM_GenerateSurfaceRegionCachedColumns(benchmark::State& state) { runRegions(state, false); }
BENCHMARK(BM_GenerateSurfaceRegionCachedColumns)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ComputeGenFeatures(benchmark::State& state) {
  auto record = std::make_unique<world::GenFeatures>();
  int column = 0;
  for (auto _ : state) {
    // The 1,024 chunk columns of four plains regions, one with a river, in turn.
    const int cx = column % 32, cz = (column / 32) % 32;
    ++column;
    *record = world::GenFeatures{};
    worldgen::computeGenFeatures(*record, -43 + cx / 16, 10 + cz / 16, cx % 16, cz % 16);
    benchmark::DoNotOptimize(record->maxTop);
  }
  state.counters["ns_per_block_column"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 256,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ComputeGenFeatures)->Unit(benchmark::kMicrosecond);

}  // namespace
