// The plant layers. CPU: the main thread's cost of the plant draws per frame over a full
// grass field (every top cell of 12 x 12 chunk columns holds a tuft; the eye in the
// middle, so every group within the tufts' 48-block reach is drawn), on the recording
// renderer. GPU: the whole frame on Mesa's software rasteriser over a field of grass,
// wheat and cotton, with the plant passes on (1) and off (0), in real time per frame.

#include <benchmark/benchmark.h>

#include <functional>

#include "app/chunk_intake.h"
#include "app/client_assets.h"
#include "app/frame_begin.h"
#include "app/frame_phases.h"
#include "app/main_loop.h"
#include "app/plant_pass.h"
#include "app/render_view.h"
#include "bench/bench_app_view.h"
#include "gfx/gfx.h"
#include "gfx/recording.h"
#include "scene/plant_meshes.h"
#include "scene/sun_map.h"

namespace {

constexpr uint16_t kStone = 1, kGrassBlock = 2, kTuft = 85, kWheat = 86, kCotton = 241;

using apptest::meshAtOnce;
using apptest::results;
using apptest::takeResult;

// Grass blocks at y 15, plantAt(x, z) at y 16, over columns x, z in 0..n-1.
void buildField(int columns, const std::function<uint16_t(int, int)>& plantAt) {
  app::ChunkIntake& in = app::chunkIntake();
  app::clearChunkIntake(in);
  in.queues = {nullptr, meshAtOnce, takeResult, nullptr};
  for (int cx = 0; cx < columns; ++cx)
    for (int cz = 0; cz < columns; ++cz) {
      world::Chunk ground, plants, air;
      ground.setUniformBlock(kStone);
      for (int x = 0; x < 16; ++x)
        for (int z = 0; z < 16; ++z) ground.setBlock(x, 15, z, kGrassBlock);
      plants.setUniformLight(0xF0);
      for (int x = 0; x < 16; ++x)
        for (int z = 0; z < 16; ++z)
          if (const uint16_t id = plantAt(cx * 16 + x, cz * 16 + z)) plants.setBlock(x, 0, z, id);
      air.setUniformLight(0xF0);
      in.uploads[{cx, 0, cz}] = ground;
      in.uploads[{cx, 1, cz}] = plants;
      in.uploads[{cx, 2, cz}] = air;
    }
}

void settle(client::Camera& camera, client::RenderBridge& bridge) {
  app::ChunkIntake& in = app::chunkIntake();
  for (int f = 0; f < 300 && (f < 20 || !in.inFlight.empty() || !in.deferred.empty() || !results().empty()); ++f) {
    app::renderFrame(camera, bridge);
    gfx::frame();
  }
}

void finish() {
  app::ChunkIntake& in = app::chunkIntake();
  app::clearChunkIntake(in);
  in.queues = app::workerMeshQueues();
  results().clear();
  app::clientAssets() = app::ClientAssets{};
  app::destroyRenderTargets();
  gfx::shutdown();
}

void BM_PlantLayersFullGrassField(benchmark::State& state) {
  benchsupport::startAppRecording();
  app::loadClientAssets();
  constexpr int kColumns = 12;
  buildField(kColumns, [](int, int) { return kTuft; });
  client::Camera camera;
  apptest::aimCamera(camera, 1280, 720, {96.5f, 17.6f, 96.5f}, 90, -10);
  client::RenderBridge bridge;
  bridge.timeOfDay.set(198);
  bridge.sessionState.set(3);
  settle(camera, bridge);
  app::ChunkIntake& in = app::chunkIntake();
  for (auto& [g, group] : in.groups.groups) group.visible = 1;  // every group, as if all were in view
  const core::Vec3 eye{96.5f, 17.6f, 96.5f};
  uint32_t draws = 0;
  for (auto _ : state) {
    draws = app::drawPlantLayers(in.groups, {0, 0, 0}, eye, 1.5f, scene::bindSunMap).total();
    state.PauseTiming();
    gfx::frame();
    state.ResumeTiming();
  }
  size_t tufts = 0;
  for (const auto& [g, group] : in.groups.groups)
    for (int k = 4; k <= 7; ++k) tufts += group.pages[size_t(k)].drawCount;
  state.counters["draws"] = draws;
  state.counters["tufts"] = double(tufts);
  // The vertex programs' work of a frame: indices drawn over all instances, as drawn and
  // as every tuft in reach would cost with all its blades.
  auto indicesOfLastFrame = [] {
    double n = 0;
    for (const auto& it : gfx::lastFrameTrace().items)
      if (it.kind == gfx::TracedItem::Draw) n += double(it.numIndices) * it.numInstances;
    return n;
  };
  gfx::setFrameTrace(true);
  app::drawPlantLayers(in.groups, {0, 0, 0}, eye, 1.5f, scene::bindSunMap);
  gfx::frame();
  state.counters["indices"] = indicesOfLastFrame();
  const app::ClientAssets& a = app::clientAssets();
  const scene::PlantMeshes& m = scene::plantMeshes();
  for (int k = 4; k <= 7; ++k)
    mesh::drawPlantLayer(in.groups, k, {0, 0, 0}, app::kViewForward, a.layerPrograms[size_t(k)], m.tufts[size_t(k - 4)],
                         m.tuftIndices, 48, eye, nullptr);
  gfx::frame();
  state.counters["indicesAllBlades"] = indicesOfLastFrame();
  gfx::setFrameTrace(false);
  finish();
}
BENCHMARK(BM_PlantLayersFullGrassField)->Unit(benchmark::kMicrosecond);

// Arg 1: plants drawn; 0: the plant programs invalid, so their passes skip.
void BM_FrameOnSoftwareGl(benchmark::State& state) {
  constexpr int kW = 640, kH = 360;
  if (!benchsupport::startAppSoftwareGl(kW, kH)) {
    state.SkipWithError("no OpenGL 4.5 context");
    return;
  }
  app::loadClientAssets();
  app::mainLoopState().hudHidden = true;
  buildField(4, [](int, int z) -> uint16_t {
    if (z < 8) return 0;
    if (z < 14) return kTuft;
    if (z < 18) return kWheat + 7;
    if (z < 21) return kCotton + 7;
    if (z < 24) return kWheat + 3;
    return kTuft;
  });
  client::Camera camera;
  apptest::aimCamera(camera, kW, kH, {32.5f, 19.0f, 4.5f}, 90, -40);
  client::RenderBridge bridge;
  bridge.timeOfDay.set(198);
  bridge.sessionState.set(3);
  settle(camera, bridge);
  if (state.range(0) == 0) {
    app::ClientAssets& a = app::clientAssets();
    for (int k = 4; k <= 9; ++k) a.layerPrograms[size_t(k)] = gfx::ProgramHandle{};
    a.programs[12] = gfx::ProgramHandle{};
  }
  for (int f = 0; f < 3; ++f) {
    app::renderFrame(camera, bridge);
    gfx::frame();
  }
  for (auto _ : state) {
    app::renderFrame(camera, bridge);
    gfx::frame();
  }
  finish();
}
BENCHMARK(BM_FrameOnSoftwareGl)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
