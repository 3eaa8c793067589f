// World generation speed: whole surface regions with every pass (column records
// computed, not cached), chunk filling alone, the column record alone, and whole
// surface and cave-heavy underground regions on 1, 2, 4 and 8 threads (one region per
// thread at a time), the same regions from cold caches for every thread count.

#include <benchmark/benchmark.h>

#include "bench/worldgen_region_timing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "world/region.h"
#include "worldgen/generate.h"
#include "worldgen/shared_caches.h"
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

using benchregions::mixedChunks;

void runRegions(benchmark::State& state, bool freshColumns) {
  std::vector<benchregions::RegionAt> list;
  for (const RegionXZ& r : surfaceRegions()) list.push_back({r.x, 0, r.z});
  benchregions::timeRegionGeneration(state, list, list[5], freshColumns);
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

// Land without ocean (plains, forest, seacliff ridges): 8 x 13 regions.
constexpr int kLandRegions = 104;
RegionXZ landRegion(int i) {
  i %= kLandRegions;
  return {-52 + i % 8, 2 + i / 8};
}

// Empties the shared caches of every record nobody holds (between runs: all of them),
// so that each run meets cold caches, as a server meets a region it generates for the
// first time.
void emptyGenCaches() {
  const size_t limit = worldgen::genCacheLimitBytes();
  worldgen::setGenCacheLimitBytes(0);
  worldgen::setGenCacheLimitBytes(limit);
}

// Threads generate the same 32 regions for every thread count, from cold caches, each
// taking the next region from one list when it is done with one. The figure is regions
// per second of wall time; with linear scaling it grows with the thread count while
// the time per region and thread holds.
void runOnThreads(benchmark::State& state, int regionY) {
  worldgen::initCoreModule();
  const int threads = static_cast<int>(state.range(0));
  constexpr int kCount = 32;
  double seconds = 0;
  int64_t mixed = 0;
  for (auto _ : state) {
    emptyGenCaches();
    std::vector<std::unique_ptr<world::Region>> done(static_cast<size_t>(kCount));
    std::atomic<int> next{0};
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        for (int i; (i = next.fetch_add(1)) < kCount;) {
          const RegionXZ at = landRegion(i);
          auto region = std::make_unique<world::Region>();
          worldgen::generateRegion(*region, at.x, regionY, at.z);
          done[static_cast<size_t>(i)] = std::move(region);
        }
      });
    for (auto& th : pool) th.join();
    const auto t1 = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(s);
    seconds += s;
    for (const auto& r : done) mixed += mixedChunks(*r);
  }
  const double regions = static_cast<double>(state.iterations()) * kCount;
  state.counters["regions_per_s"] = regions / seconds;
  state.counters["ms_per_region"] = seconds * 1e3 / regions;
  state.counters["ms_per_region_per_thread"] = seconds * 1e3 * threads / regions;
  state.counters["mixed_chunks_per_region"] = static_cast<double>(mixed) / regions;
}

void BM_SurfaceRegionsOnThreads(benchmark::State& state) { runOnThreads(state, 0); }
BENCHMARK(BM_SurfaceRegionsOnThreads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Region layer y -1 (y -256..-1): tunnels, caverns, cave water, the pool bands and the
// deep ores, under the same land.
void BM_CaveRegionsOnThreads(benchmark::State& state) { runOnThreads(state, -1); }
BENCHMARK(BM_CaveRegionsOnThreads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
