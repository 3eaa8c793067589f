// The server's threads at work:
// - the 30 Hz game-thread loop's own cost: 4 threads ticking 64 idle regions (no
//   entities), as CPU time of the process per second of wall time, in % of one core;
// - the light worker relighting a freshly generated region that has just been loaded:
//   the load, every chunk posted, and worker ticks until all 16 area groups are lit and
//   published, in chunks per second of the worker's time.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "sim/game_thread.h"
#include "sim/game_thread_loop.h"
#include "sim/light_worker.h"
#include "world/region.h"
#include "worldgen/generate.h"

namespace {

int64_t processCpuNs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ns = [](const timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_usec * 1'000; };
  return ns(u.ru_utime) + ns(u.ru_stime);
}

void BM_GameThreadLoopIdle(benchmark::State& state) {
  constexpr int kThreads = 4, kRegions = 64;
  sim::initGamethreadModule();
  std::vector<std::unique_ptr<world::Region>> regions;
  sim::createGameThreads(kThreads);
  auto& threads = sim::gameThreads();
  for (int i = 0; i < kRegions; ++i) {
    auto r = std::make_unique<world::Region>();
    r->setCoords(i % 8, 0, i / 8);
    sim::GameThread& t = *threads[i % kThreads];
    std::lock_guard lock(t.inboxMutex);
    t.incomingRegions.emplace_back(r->key(), r.get());
    regions.push_back(std::move(r));
  }
  for (auto& t : threads) sim::registerGameThread(*t);
  for (auto& t : threads) sim::startGameThread(*t);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the hand-overs are taken

  double pct = 0;
  uint64_t ticks = 0;
  for (auto _ : state) {
    const uint64_t tick0 = regions[0]->tick;
    const int64_t cpu0 = processCpuNs();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int64_t cpu = processCpuNs() - cpu0;
    const int64_t wall =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wall0).count();
    state.SetIterationTime(static_cast<double>(wall) * 1e-9);
    pct = 100.0 * static_cast<double>(cpu) / static_cast<double>(wall);
    ticks = regions[0]->tick - tick0;
  }
  sim::destroyGameThreads();
  state.counters["cpu_pct_of_core"] = pct;
  state.counters["ticks_per_s"] = static_cast<double>(ticks) / 3.0;
}
BENCHMARK(BM_GameThreadLoopIdle)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LightWorkerFreshRegion(benchmark::State& state) {
  sim::initLightModule();
  worldgen::initCoreModule();
  world::Region region;
  worldgen::generateRegion(region, 0, 0, 0);
  size_t present = 0;
  for (const auto& c : region.chunks) present += c != nullptr;

  sim::LightBatch batch;
  uint64_t published = 0;
  for (auto _ : state) {
    const uint64_t areas0 = sim::lightStats().areasRelit;
    const uint64_t chunks0 = sim::lightStats().chunksPublished;
    region.lightEpoch = sim::nextLightEpoch();
    sim::postLightLoad(0, 0, 0, region.lightEpoch);
    for (int cx = 0; cx < 16; ++cx)
      for (int cy = 0; cy < 16; ++cy)
        for (int cz = 0; cz < 16; ++cz)
          if (const world::Chunk* c = region.chunkAt(cx, cy, cz))
            sim::postLightChunk(0, 0, 0, region.lightEpoch, cx, cy, cz, *c);
    while (sim::lightStats().areasRelit < areas0 + 16) {
      sim::tickLight();
      while (sim::pollLightBatch(batch)) {
      }
    }
    published += sim::lightStats().chunksPublished - chunks0;
  }
  state.counters["chunks_per_s"] =
      benchmark::Counter(static_cast<double>(present * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["region_chunks"] = static_cast<double>(present);
  state.counters["published_per_load"] = static_cast<double>(published) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LightWorkerFreshRegion)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
