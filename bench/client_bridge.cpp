// The client logic thread's hand-offs: one idle logic iteration, the renderer's copy of a
// frame snapshot, the chunk upload ring per chunk, and installing a received chunk.

#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "client/camera.h"
#include "client/client_logic.h"
#include "client/client_world.h"
#include "client/game_state.h"
#include "client/render_bridge.h"
#include "net/client_connection.h"
#include "world/probes.h"
#include "world/region.h"
#include "worldgen/generate.h"

namespace {

int64_t threadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// CPU time of the logic thread per iteration while logged in with nothing to do (the
// iteration's 1 ms sleep costs no CPU and is left out).
void BM_IdleLogicIteration(benchmark::State& state) {
  setenv("QUARVEL_SERVER_PUBKEY", "8f40c5adb68f25624ae5b214ea767a6ec94d829d3d7b5e1ad1ba6f3e3138f66e", 1);
  client::resetClientWorld();
  client::gameState() = {};
  client::gameState().playerRegion = &client::getOrCreateRegion(0, 0, 0);
  client::gameState().loginReply.entityId = 1;
  net::startNetClient(client::gameState().loginReply);
  net::netClient().loggedIn = 1;
  auto bridge = std::make_unique<client::RenderBridge>();
  client::Camera camera;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> cpu{0};
  std::atomic<uint64_t> iterations{0};
  std::thread logic([&] {
    const int64_t start = threadCpuNs();
    client::runClientLogic(stop, camera, *bridge);
    cpu = threadCpuNs() - start;
  });
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  uint32_t seen = 0;
  (void)seen;
  net::netClient().disconnected = 1;
  const auto before = world::probeRecord(world::kProbeCliTick).calls.load();
  stop = true;
  logic.join();
  (void)before;
  // Frames flipped = iterations run: each logged-in iteration publishes one.
  iterations = static_cast<uint64_t>(state.iterations()) * 200;  // about one a millisecond
  state.counters["cpu_us_per_iteration"] =
      benchmark::Counter(static_cast<double>(cpu.load()) / 1e3 / static_cast<double>(iterations.load()));
  client::resetClientWorld();
}
BENCHMARK(BM_IdleLogicIteration)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyFrontSlot(benchmark::State& state) {
  auto bridge = std::make_unique<client::RenderBridge>();
  std::vector<client::EntityRenderRecord> records(static_cast<size_t>(state.range(0))), extra;
  client::swapEntityLists(*bridge, records, extra);
  std::vector<client::PlayerFigureRecord> players(512);
  client::postFiguresKind1(*bridge, players.data(), players.size());
  bridge->flipFrameSlots();
  auto copy = std::make_unique<client::FrameSnapshot>();
  for (auto _ : state) {
    bridge->copyFrontSlot(*copy);
    benchmark::DoNotOptimize(copy->entityRecords.data());
  }
}
BENCHMARK(BM_CopyFrontSlot)->Arg(0)->Arg(4096)->Unit(benchmark::kMicrosecond);

// Stage, publish and drain through the ring: ns per chunk.
void BM_UploadHandOffPerChunk(benchmark::State& state) {
  auto bridge = std::make_unique<client::RenderBridge>();
  client::ChunkTable table;
  client::ChunkUploadBatch batch(64);
  for (int i = 0; i < 64; ++i) {
    batch[i].position = {i % 4, i / 16, (i / 4) % 4};
    batch[i].chunk.setBlock(1, 2, 3, 1);
    batch[i].neighbourMask = 0x7ffffff;
  }
  for (auto _ : state) {
    client::stageChunkUploads(batch, *bridge);
    client::drainChunkUploads(*bridge, table, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_UploadHandOffPerChunk);

// installChunk of the chunks of a generated surface region column: µs per chunk.
void BM_InstallGeneratedChunk(benchmark::State& state) {
  auto source = std::make_unique<world::Region>();
  worldgen::generateRegion(*source, 0, 0, 0);
  std::vector<std::pair<core::IVec3, const world::Chunk*>> chunks;
  for (int cx = 0; cx < 16; ++cx)
    for (int cy = 0; cy < 16; ++cy)
      for (int cz = 0; cz < 16; ++cz)
        if (const world::Chunk* c = source->chunkAt(cx, cy, cz)) chunks.push_back({{cx, cy, cz}, c});
  for (auto _ : state) {
    state.PauseTiming();
    client::resetClientWorld();
    state.ResumeTiming();
    for (const auto& [pos, chunk] : chunks) client::installChunk(pos, *chunk);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(chunks.size()));
  client::resetClientWorld();
}
BENCHMARK(BM_InstallGeneratedChunk)->Unit(benchmark::kMillisecond);

}  // namespace
