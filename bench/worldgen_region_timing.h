#pragma once
// Timing of whole-region generation shared by the generator's benchmarks.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "world/region.h"
#include "worldgen/generate.h"

namespace benchregions {

struct RegionAt {
  int x, y, z;
};

inline int mixedChunks(const world::Region& region) {
  int n = 0;
  for (const auto& c : region.chunks) n += c && !c->isUniform();
  return n;
}

// Times only generateRegion (freeing the region is left out). fresh: each iteration
// takes the next region of the list, whose caches are cold; otherwise the fixed region,
// generated once beforehand so its caches are warm.
inline void timeRegionGeneration(benchmark::State& state, const std::vector<RegionAt>& regions,
                                 RegionAt fixed, bool fresh) {
  worldgen::initCoreModule();
  if (!fresh) {
    world::Region warm;
    worldgen::generateRegion(warm, fixed.x, fixed.y, fixed.z);
  }
  size_t next = 0;
  int64_t mixed = 0;
  double seconds = 0;
  for (auto _ : state) {
    const RegionAt at = fresh ? regions[next++ % regions.size()] : fixed;
    auto region = std::make_unique<world::Region>();
    const auto t0 = std::chrono::steady_clock::now();
    worldgen::generateRegion(*region, at.x, at.y, at.z);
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

}  // namespace benchregions
