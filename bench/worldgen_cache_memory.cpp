// Resident memory of a server that explores: 500 region columns in a row (every layer
// from y -512 to 1535 at each of 500 neighbouring x), generated on 8 threads with the
// default cache limit, each region dropped when done. Reports the resident set and the
// cache bytes after 100, 200, ... 500 columns. It takes minutes; run it alone with
// --benchmark_filter=GenCacheMemory.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "world/region.h"
#include "worldgen/generate.h"
#include "worldgen/shared_caches.h"

namespace {

double residentMiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

constexpr int kLayers = 8;  // region y -2 .. 5

void BM_GenCacheMemoryOver500Columns(benchmark::State& state) {
  worldgen::initCoreModule();
  constexpr int kColumns = 500, kStep = 100, kThreads = 8;
  for (auto _ : state) {
    for (int done = 0; done < kColumns; done += kStep) {
      std::atomic<int> next{0};
      std::vector<std::thread> pool;
      for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&] {
          for (int i; (i = next.fetch_add(1)) < kStep * kLayers;) {
            // Along +x through plains, coast and ocean, z fixed.
            const int column = done + i / kLayers, layer = i % kLayers - 2;
            world::Region region;
            worldgen::generateRegion(region, -60 + column, layer, 11);
          }
        });
      for (auto& th : pool) th.join();
      const std::string at = std::to_string(done + kStep);
      state.counters["rss_mib_after_" + at] = residentMiB();
      state.counters["cache_mib_after_" + at] = static_cast<double>(worldgen::genCacheBytes()) / 1048576.0;
    }
  }
  state.counters["limit_mib"] = static_cast<double>(worldgen::genCacheLimitBytes()) / 1048576.0;
  state.counters["evictions"] = static_cast<double>(worldgen::genCacheBudget().evictions());
}
BENCHMARK(BM_GenCacheMemoryOver500Columns)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
