// The whole frame on the software rasteriser (llvmpipe) with the scene effects on and
// off: a generated shore with a burning patch of 8 x 8 cells, a torch, a dig in progress,
// a steady wind and a cloudy sky, seen at dusk; milliseconds per frame including the
// renderer's own frame (the GPU work on the CPU rasteriser).

#include <benchmark/benchmark.h>

#include "app/chunk_intake.h"
#include "app/client_assets.h"
#include "app/effect_passes.h"
#include "app/frame_begin.h"
#include "app/frame_phases.h"
#include "bench/bench_app_view.h"
#include "gfx/gfx.h"
#include "scene/clouds.h"
#include "sim/light.h"
#include "world/region.h"
#include "world/world_access.h"
#include "worldgen/generate.h"

namespace {

using core::IVec3;

using apptest::meshAtOnce;
using apptest::takeResult;

// Tries the middle of successive 600-second spans, from 2900000 * 600 + 300 on, until the cloud
// cycle is exactly 1. The static keeps the result, so the search runs once and the cloud clock
// stands still, giving each frame the same sky.
double cloudy() {
  static const double t = [] {
    for (int64_t n = 2900000;; ++n)
      if (scene::cloudCycleAt(double(n) * 600 + 300) == 1.0f) return double(n) * 600 + 300;
  }();
  return t;
}

// Builds the scene once per run, warms it up and then times whole frames; the argument switches
// the effects off (0) or on (1).
void BM_FrameLlvmpipeEffects(benchmark::State& state) {
  if (!benchsupport::startAppSoftwareGl(640, 360)) {
    state.SkipWithError("no OpenGL 4.5 context");
    return;
  }
  app::loadClientAssets();
  scene::setCloudClock(cloudy);
  worldgen::initCoreModule();

  world::RegionMap map;
  world::Region* r = map.create(0, 0, 2);
  for (int cx = 0; cx < 4; ++cx)
    for (int cz = 0; cz < 3; ++cz)
      for (int cy = 1; cy <= 6; ++cy) worldgen::generateRegionChunk(*r, cx, cy, cz);
  // First free cell above the ground, searched down from y 95, the top of the highest chunk handed
  // over below (cy 5). A column with nothing above y 32 gives 33.
  auto surface = [&](int x, int z) {
    int y = 95;
    while (y > 32 && world::blockAt(map, x, y, z) == 0) --y;
    return y + 1;
  };
  for (int x = 20; x < 28; ++x)
    for (int z = 536; z < 544; ++z) world::setBlockAt(map, x, surface(x, z), z, 65);
  world::setBlockAt(map, 30, surface(30, 540), 540, 17);
  sim::ChunkPosSet changed;
  // Light is worked out after the patch and the torch are placed and before the chunks are handed
  // over, so that it takes them into account. 64 x 48 blocks are the 4 x 3 chunk columns generated
  // above.
  sim::lightArea(map, 0, 512, 64, 48, changed);
  app::ChunkIntake& in = app::chunkIntake();
  app::clearChunkIntake(in);
  // Meshing goes through the test helpers instead of the worker queues, which are put back at the
  // end.
  in.queues = {nullptr, meshAtOnce, takeResult, nullptr};
  for (int cx = 0; cx < 4; ++cx)
    for (int cz = 32; cz < 35; ++cz)
      for (int cy = 2; cy <= 5; ++cy) {
        // The region's local cz 0 to 2 are world chunks 32 to 34, hence z from 512 on.
        in.uploads[{cx, cy, cz}] = *world::chunkAtWorld(map, cx * 16, cy * 16, cz * 16);
        in.remeshNow.insert({cx, cy, cz});
      }
  const int top = surface(24, 546);
  client::Camera camera;
  apptest::aimCamera(camera, 640, 360, {24.5f, float(top) + 2.5f, 550.5f}, 270, 5);
  client::RenderBridge bridge;
  bridge.timeOfDay.set(300);
  bridge.sessionState.set(3);
  bridge.digProgress.set(0.5f);
  bridge.digBlockX.set(24);
  bridge.digBlockY.set(top - 1);
  bridge.digBlockZ.set(547);
  bridge.digBlockId.set(world::blockAt(map, 24, top - 1, 547));
  bridge.digFace.set(5);
  world::WindField field;
  field.originX = -10, field.originZ = 0;
  field.width = field.height = 30;
  // 30 x 30 cells with two values each make 1800; the even entries get 16 and the odd ones stay 0,
  // so the wind is the same everywhere.
  field.cells.assign(1800, 0);
  for (size_t i = 0; i < field.cells.size(); i += 2) field.cells[i] = 16;
  bridge.postWindField(field);
  bridge.windDirectionValid.set(1);
  app::setSceneEffectsEnabled(state.range(0) != 0);
  // Twenty untimed frames take the work of the first frames, such as the chunk intake, out of the
  // figure.
  for (int f = 0; f < 20; ++f) {
    app::renderFrame(camera, bridge);
    gfx::frame();
  }
  for (auto _ : state) {
    app::renderFrame(camera, bridge);
    gfx::frame();
  }
  // The effects switch, the intake with its queues and the cloud clock outlive this function, so
  // they are reset for the next run. The renderer shuts down last, after the resources made on it
  // are destroyed.
  app::setSceneEffectsEnabled(true);
  app::clearChunkIntake(in);
  in.queues = app::workerMeshQueues();
  app::destroyFire();
  app::destroyParticles();
  app::destroyWindLines();
  app::destroyClouds();
  scene::setCloudClock(nullptr);
  app::destroyRenderTargets();
  gfx::shutdown();
}
// Wall time is used because llvmpipe rasterises on threads of its own, whose work the main
// thread's CPU time would miss.
BENCHMARK(BM_FrameLlvmpipeEffects)->Arg(0)->Arg(1)->ArgNames({"effects"})->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

}  // namespace
