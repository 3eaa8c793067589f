// The instanced-model phase of a frame on the recording renderer (CPU side): 2,000 dropped
// items of mixed kinds (blocks, tools, flat items) and 256 lava tanks collected into their
// batches and submitted once per view (µs per frame).

#include <benchmark/benchmark.h>

#include <memory>

#include "app/client_assets.h"
#include "app/dropped_items.h"
#include "app/frame_phases.h"
#include "app/machinery_draw.h"
#include "app/model_batches.h"
#include "bench/bench_app_view.h"
#include "gfx/gfx.h"

namespace {

void startRenderer() {
  if (gfx::isInitialized()) return;
  benchsupport::startAppRecording();
  app::loadClientAssets();
}

void BM_DroppedItemsAndTanksPerFrame(benchmark::State& state) {
  startRenderer();
  const uint16_t kinds[] = {1, 9, 96, 198, 257, 327, 339, 290, 264, 2};
  std::vector<client::EntityRenderRecord> items;
  for (int i = 0; i < 2000; ++i)
    items.push_back({{float(i % 50) * 0.7f, 64.0f, float(i / 50) * 0.7f}, kinds[i % 10], 0xf0, uint64_t(i), 0});
  auto snapshot = std::make_unique<client::FrameSnapshot>();
  snapshot->tanks.count = 256;
  for (int i = 0; i < 256; ++i)
    snapshot->tanks.records[size_t(i)] = {i % 16, 60, i / 16, 0.25f + float(i % 4) * 0.25f, uint8_t(i % 64), 0xf0};
  snapshot->entityRecords = items;
  auto intake = std::make_unique<app::ChunkIntake>();
  mesh::Frustum open;
  for (auto& p : open.planes) p[3] = 1;
  const float lava[4] = {1, 0.085f, 269, 89}, origin[4] = {}, fire[4] = {};
  uint32_t draws = 0, dropped = 0;
  for (auto _ : state) {
    const app::InstancedModelCounts n =
        app::drawInstancedModels(*snapshot, *intake, {0, 48, 0}, open, 1.5f, lava, origin, fire);
    draws = n.draws, dropped = n.dropped + n.lava;
    state.PauseTiming();
    gfx::frame();
    state.ResumeTiming();
  }
  state.counters["draws"] = draws;
  state.counters["instances"] = dropped;
}
BENCHMARK(BM_DroppedItemsAndTanksPerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
