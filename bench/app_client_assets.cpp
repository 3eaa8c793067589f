// loadClientAssets with the generated asset set on the recording renderer (the CPU side:
// reading and checking 300-odd texture files, the fallback and flat layers, the water
// textures, programs and uniforms), with each of its 27 steps as a counter in ms; and the
// frame begin per frame in microseconds.

#include <benchmark/benchmark.h>

#include <string>

#include "app/client_assets.h"
#include "app/frame_begin.h"
#include "app/frame_phases.h"
#include "bench/bench_app_view.h"
#include "gfx/gfx.h"

namespace {

void BM_LoadClientAssets(benchmark::State& state) {
  std::array<double, 27> steps{};
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    benchsupport::startAppRecording();
    state.ResumeTiming();
    app::loadClientAssets();
    state.PauseTiming();
    for (size_t i = 0; i < steps.size(); ++i) steps[i] += static_cast<double>(app::clientAssets().stepNanos[i]) / 1e6;
    ++runs;
    app::destroyRenderTargets();
    gfx::shutdown();
    state.ResumeTiming();
  }
  for (size_t i = 0; i < steps.size(); ++i) state.counters["step" + std::to_string(i + 1) + "_ms"] = steps[i] / runs;
}
BENCHMARK(BM_LoadClientAssets)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FrameBegin(benchmark::State& state) {
  benchsupport::startAppRecording();
  app::loadClientAssets();
  client::Camera camera;
  camera.init(1280, 720);
  camera.setPosition({100.5f, 70.2f, -30.4f});
  client::RenderBridge bridge;
  float t = 0;
  for (auto _ : state) {
    bridge.timeOfDay.set(t);
    t += 0.37f;
    app::beginFrame(camera, bridge);
    state.PauseTiming();
    gfx::frame();  // the recorded frame is not part of the figure
    state.ResumeTiming();
  }
  app::destroyRenderTargets();
  gfx::shutdown();
}
BENCHMARK(BM_FrameBegin)->Unit(benchmark::kMicrosecond);

}  // namespace
