// The entity pass's CPU cost per frame on the recording renderer: 100 players in full
// armour with a tool in hand and 500 animals (cows, pigs, boats), walking and turning,
// all in view. The renderer's own frame is outside the timing.

#include <benchmark/benchmark.h>

#include <memory>

#include "app/client_assets.h"
#include "app/entity_draw.h"
#include "app/frame_phases.h"
#include "app/item_render.h"
#include "bench/bench_app_view.h"
#include "gfx/gfx.h"

namespace {

void BM_DrawHundredArmouredPlayersAndFiveHundredAnimals(benchmark::State& state) {
  benchsupport::startAppRecording();
  app::loadClientAssets();
  uint16_t tool = 0;
  // Takes the first valid tool from id 256 up; if there is none, tool stays 0 and the players hold
  // item 0.
  for (uint16_t id = 256; id < 1024 && tool == 0; ++id)
    if (app::itemRenderInfo(id).kind == app::kKindTool && app::itemRenderInfo(id).valid) tool = id;

  auto snap = std::make_unique<client::FrameSnapshot>();
  for (int i = 0; i < 100; ++i) {
    client::PlayerFigureRecord& r = snap->figuresKind1.records[static_cast<size_t>(i)];
    r.entityId = 1000 + static_cast<uint64_t>(i);
    r.position = {float(i % 10) * 3, 64, float(i / 10) * 3};
    // The four pieces run through 1 to 11 at different offsets, so the sets are mixed: player 0
    // wears 1, 4, 6, 8 and player 10 wears 11, 3, 5, 7.
    r.armour = {uint8_t(1 + i % 11), uint8_t(1 + (i + 3) % 11), uint8_t(1 + (i + 5) % 11), uint8_t(1 + (i + 7) % 11)};
    r.heldItem = tool;
    r.cellLight = 0xf0;
  }
  snap->figuresKind1.count = 100;
  // Generic because the three record arrays may differ in type. Rows of 20 start at z 40, behind
  // the players' 10 x 10 grid, which ends at z 27. The bases lie far enough apart to keep the ids
  // distinct: 200 from 5000 end at 5199.
  auto animals = [&](auto& array, int count, uint64_t base) {
    for (int i = 0; i < count; ++i) {
      auto& r = array.records[static_cast<size_t>(i)];
      r.entityId = base + static_cast<uint64_t>(i);
      r.position = {float(i % 20) * 2, 64, 40 + float(i / 20) * 2};
    }
    array.count = static_cast<uint16_t>(count);
  };
  animals(snap->figuresKind3, 200, 5000);
  animals(snap->figuresKind9, 200, 6000);
  animals(snap->figuresKind5, 100, 7000);

  app::FigureFrame frame;
  frame.cull = false;
  // Kept across the iterations, so each frame meets the state the one before it left, as in a
  // running game.
  app::EntityDrawState table;
  double now = 0;
  for (auto _ : state) {
    now += 1.0 / 60;
    for (int i = 0; i < 100; ++i) {
      // At 60 frames a second this is 4.2 blocks per second. These small updates are inside the
      // timing.
      snap->figuresKind1.records[static_cast<size_t>(i)].position.x += 0.07f;
      snap->figuresKind1.records[static_cast<size_t>(i)].yaw += 3;
    }
    for (int i = 0; i < 200; ++i) snap->figuresKind3.records[static_cast<size_t>(i)].yaw += 2;
    const app::EntityDrawCounts n = app::drawEntities(*snap, frame, false, 1, table, now);
    benchmark::DoNotOptimize(n);
    state.PauseTiming();
    gfx::frame();
    state.ResumeTiming();
  }
  // 100 players and 200 + 200 + 100 animals.
  state.counters["figures"] = 600;
  app::destroyRenderTargets();
  gfx::shutdown();
}
BENCHMARK(BM_DrawHundredArmouredPlayersAndFiveHundredAnimals)->Unit(benchmark::kMicrosecond);

}  // namespace
