// The server's per-region tick on generated surface terrain, with no players:
// - the tick of one region (entity step, exits and every pass of the server's order), µs;
// - 64 regions on 4 threads ticking at once, ms of one thread's tick (budget 33.3 ms);
// - regions generated per second on the hardware threads while 4 threads tick;
// - memory per region in play (generated, its blocks and records, the fluid work queued),
//   MiB: the heap its release gives back, and the growth of resident pages (which grow
//   only where the allocator needs new pages, so mostly in the first repetition).
// Every repetition generates regions no earlier one made, so none finds the generator's
// caches warm.
// The 64 regions are 4 generated regions, each shared by 16 copies (copy-on-write chunk
// arrays: a pass that writes copies the chunk it writes, as a live region would).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <thread>
#include <vector>

#include "machinery/block_update.h"
#include "server/region_tick.h"
#include "server/server.h"
#include "sim/entity_step.h"
#include "sim/game_thread.h"
#include "sim/game_thread_loop.h"
#include "sim/light_worker.h"
#include "sim/region_exits.h"
#include "world/region.h"
#include "worldgen/generate.h"

namespace {

struct Live {
  std::unique_ptr<world::Region> region;
  server::RegionState state;
};

// In play as on a game thread, but with no light worker or block-update worker behind
// it: what they would be sent is dropped.
void intoPlay(Live& l) {
  server::bringRegionIntoPlay(*l.region, l.state);
  l.region->lightEpoch = 0;
  l.region->pendingLightChunks.clear();
}

void forgetPosts() {
  machinery::BlockUpdateMsg m;
  while (machinery::blockUpdateQueues().inbound.try_dequeue(m)) {
  }
}

std::unique_ptr<world::Region> generated(int x, int z) {
  auto r = std::make_unique<world::Region>();
  worldgen::generateRegion(*r, x, 0, z);
  return r;
}

std::unique_ptr<world::Region> copyAt(const world::Region& from, int x, int z) {
  auto r = std::make_unique<world::Region>();
  r->setCoords(x, 0, z);
  for (size_t i = 0; i < from.chunks.size(); ++i)
    if (from.chunks[i]) r->chunks[i] = std::make_unique<world::Chunk>(*from.chunks[i]);
  r->columnFeatures = from.columnFeatures;
  r->mobPlans = from.mobPlans;
  return r;
}

void tickOne(Live& l) {
  sim::stepRegionEntities(*l.region, sim::kServerMode, nullptr, 0, nullptr, sim::kGameTickDt, sim::MoveInput{});
  sim::processRegionExits(*l.region);
  server::tickRegionPasses(*l.region, l.state);
  l.region->pendingLightEdits.clear();
}

// Region columns for generation, never handed out twice in one run.
int freshRegionColumn() {
  static std::atomic<int> next{100};
  return next.fetch_add(1);
}

// Allocated bytes of every arena, mapped blocks included.
size_t heapBytesInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

size_t residentBytes() {
  std::ifstream in("/proc/self/statm");
  size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * 4096;
}

void BM_ServerTickOneSurfaceRegion(benchmark::State& state) {
  sim::initGamethreadModule();
  machinery::initBlockupdateModule();
  Live l{generated(0, 0), {}};
  intoPlay(l);
  forgetPosts();
  for (int i = 0; i < 64; ++i) tickOne(l);  // the first fluid passes settle what loading queued
  for (auto _ : state) tickOne(l);
  forgetPosts();
}
BENCHMARK(BM_ServerTickOneSurfaceRegion)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_Server64RegionsOnFourThreads(benchmark::State& state) {
  constexpr int kThreads = 4, kRegions = 64;
  sim::initGamethreadModule();
  machinery::initBlockupdateModule();
  std::vector<std::unique_ptr<world::Region>> sources;
  for (int i = 0; i < 4; ++i) sources.push_back(generated(i, 0));
  std::vector<Live> live(kRegions);
  for (int i = 0; i < kRegions; ++i) {
    live[static_cast<size_t>(i)].region = copyAt(*sources[static_cast<size_t>(i % 4)], i % 8, i / 8);
    intoPlay(live[static_cast<size_t>(i)]);
  }
  forgetPosts();
  double worstMs = 0;
  for (auto _ : state) {
    constexpr int kTicks = 30;
    std::vector<double> ms(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < kTicks; ++k)
          for (int i = t; i < kRegions; i += kThreads) tickOne(live[static_cast<size_t>(i)]);
        ms[static_cast<size_t>(t)] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / kTicks;
      });
    for (auto& th : threads) th.join();
    forgetPosts();
    for (double m : ms) worstMs = std::max(worstMs, m);
  }
  state.counters["ms_per_tick_worst_thread"] = worstMs;
}
BENCHMARK(BM_Server64RegionsOnFourThreads)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ServerGenerationWhileTicking(benchmark::State& state) {
  sim::initGamethreadModule();
  machinery::initBlockupdateModule();
  std::vector<Live> live(16);
  {
    auto source = generated(0, 0);
    for (int i = 0; i < 16; ++i) {
      live[static_cast<size_t>(i)].region = copyAt(*source, i % 4, i / 4);
      intoPlay(live[static_cast<size_t>(i)]);
    }
  }
  std::atomic<bool> ticking{true};
  std::vector<std::thread> tickers;
  for (int t = 0; t < 4; ++t)
    tickers.emplace_back([&, t] {
      while (ticking.load())
        for (int i = t; i < 16; i += 4) tickOne(live[static_cast<size_t>(i)]);
    });
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  size_t made = 0;
  for (auto _ : state) {
    std::vector<std::thread> gen;
    for (unsigned w = 0; w < workers; ++w)
      gen.emplace_back([&] {
        generated(freshRegionColumn(), 7);
      });
    for (auto& g : gen) g.join();
    made += workers;
  }
  ticking.store(false);
  for (auto& t : tickers) t.join();
  forgetPosts();
  state.counters["regions_per_s"] = benchmark::Counter(static_cast<double>(made), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ServerGenerationWhileTicking)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ServerResidentMemoryPerRegion(benchmark::State& state) {
  sim::initGamethreadModule();
  machinery::initBlockupdateModule();
  double mib = 0, residentMib = 0;
  for (auto _ : state) {
    const size_t before = residentBytes();
    std::vector<Live> live(4);
    for (int i = 0; i < 4; ++i) {
      live[static_cast<size_t>(i)].region = generated(freshRegionColumn(), 3);
      intoPlay(live[static_cast<size_t>(i)]);
      for (int k = 0; k < 16; ++k) tickOne(live[static_cast<size_t>(i)]);
    }
    forgetPosts();
    const size_t after = residentBytes(), heapAlive = heapBytesInUse();
    // What the regions hold is what their release gives back; the generator's shared
    // caches stay as they are.
    live.clear();
    const size_t heapGone = heapBytesInUse();
    mib = static_cast<double>(heapAlive > heapGone ? heapAlive - heapGone : 0) / 4.0 / (1 << 20);
    residentMib = static_cast<double>(after > before ? after - before : 0) / 4.0 / (1 << 20);
  }
  state.counters["MiB_per_region"] = mib;
  state.counters["resident_MiB_per_region"] = residentMib;
}
BENCHMARK(BM_ServerResidentMemoryPerRegion)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
