// Sky realm generation speed: whole sky regions (island bodies, lakes, trees, cloud ore)
// on one thread, with fresh and with warm caches, and the cloud ore trace of one island.

#include <benchmark/benchmark.h>

#include "bench/worldgen_region_timing.h"

#include <chrono>
#include <memory>
#include <vector>

#include "world/region.h"
#include "worldgen/cloud_ore.h"
#include "worldgen/generate.h"
#include "worldgen/sky_islands.h"

namespace {

struct RegionXYZ {
  int x, y, z;
};

// Regions that hold island parts: per island cell the region of the centre, in both
// layers, over a wide area so that every region meets cold caches.
const std::vector<RegionXYZ>& skyRegions() {
  static const std::vector<RegionXYZ> regions = [] {
    std::vector<RegionXYZ> r;
    for (int layer = 0; layer < 2; ++layer)
      for (int j = -6; j <= 6 && r.size() < 24u * (layer + 1); ++j)
        for (int i = -6; i <= 6 && r.size() < 24u * (layer + 1); ++i) {
          const worldgen::SkyIsland is = worldgen::skyIslandAt(i, j, layer);
          if (!is.present) continue;
          r.push_back({static_cast<int>(is.centerX) >> 8, 4 + layer, static_cast<int>(is.centerZ) >> 8});
        }
    return r;
  }();
  return regions;
}

void runRegions(benchmark::State& state, bool fresh) {
  const auto& regions = skyRegions();
  std::vector<benchregions::RegionAt> list;
  for (const RegionXYZ& r : regions) list.push_back({r.x, r.y, r.z});
  benchregions::timeRegionGeneration(state, list, list[3], fresh);
}

// Each iteration meets a region whose sky columns, lakes and veins were not computed
// yet, as a server does when a sky region is first generated. 48 regions, each run once.
void BM_GenerateSkyRegion(benchmark::State& state) { runRegions(state, true); }
BENCHMARK(BM_GenerateSkyRegion)->Iterations(48)->UseManualTime()->Unit(benchmark::kMillisecond);

// Chunk filling alone: sky columns, lakes and cloud ore of the region already cached.
void BM_GenerateSkyRegionWarmCaches(benchmark::State& state) { runRegions(state, false); }
BENCHMARK(BM_GenerateSkyRegionWarmCaches)->UseManualTime()->Unit(benchmark::kMillisecond);

// All veins of one layer-0 island, without the per-thread cache.
void BM_TraceCloudOre(benchmark::State& state) {
  std::vector<worldgen::SkyIsland> islands;
  for (int j = -4; j <= 4; ++j)
    for (int i = -4; i <= 4; ++i)
      if (worldgen::SkyIsland is = worldgen::skyIslandAt(i, j, 0); is.present) islands.push_back(is);
  size_t next = 0, sites = 0;
  for (auto _ : state) {
    const auto list = worldgen::traceCloudOre(islands[next++ % islands.size()], 0);
    sites += list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["sites_per_island"] = static_cast<double>(sites) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TraceCloudOre)->Unit(benchmark::kMillisecond);

}  // namespace
