// Models at start-up and their use: reading the 21 glTF files of the asset set through the
// loader (ms for all), the item render descriptor of every id 0..434 (ns per id), and the
// icon baking's six frames on the recording renderer (CPU side, ms for all six).

#include <benchmark/benchmark.h>

#include <string>

#include "app/client_assets.h"
#include "app/frame_phases.h"
#include "app/icon_baker.h"
#include "app/item_render.h"
#include "bench/bench_app_view.h"
#include "gfx/gfx.h"
#include "scene/model_files.h"
#include "scene/model_loader.h"

namespace {

// Times model reading, item lookups and icon baking from different starting points. The first
// benchmark hands each path straight to the model loader without starting the renderer. The other
// two start the recording back end and load the client assets before the clock runs, then drop the
// render targets while the renderer is still up. The icon run resets the baking state with the
// clock paused, so each round's six frames begin from the same point.
void BM_LoadTwentyOneModels(benchmark::State& state) {
  const std::string root = std::string(QUARVEL_ASSET_DIR) + "/";
  std::vector<std::pair<std::string, bool>> files;  // path, with parts
  for (const char* p : {scene::kPlayerModelPath, scene::kArmorModelPath, scene::kDwarfModelPath, scene::kCowModelPath,
                        scene::kPigModelPath, scene::kBoatModelPath})
    files.push_back({root + p, true});
  // Slot 2 is passed over and the next loop drops null block entries, so the "files" counter
  // reports the list's real length.
  for (size_t slot = 0; slot < scene::kItemModelPaths.size(); ++slot)
    if (slot != 2) files.push_back({root + scene::kItemModelPaths[slot], false});
  for (const char* p : scene::kBlockModelPaths)
    if (p) files.push_back({root + p, false});
  size_t vertices = 0;
  for (auto _ : state) {
    // Set back each round, so the counter holds one pass's vertices, not a sum over iterations.
    vertices = 0;
    for (const auto& [path, parts] : files) {
      // Fresh buffers for each file, so their allocation and release count in the time.
      std::vector<scene::ModelVertex> v;
      std::vector<uint32_t> i;
      std::vector<uint16_t> mats;
      std::vector<uint32_t> colours;
      std::vector<scene::ModelPart> p;
      scene::loadModel(path, v, i, &mats, &colours, parts ? &p : nullptr);
      vertices += v.size();
    }
    benchmark::DoNotOptimize(vertices);
  }
  state.counters["files"] = double(files.size());
  state.counters["vertices"] = double(vertices);
}
BENCHMARK(BM_LoadTwentyOneModels)->Unit(benchmark::kMillisecond);

void BM_ItemRenderInfoPerId(benchmark::State& state) {
  benchsupport::startAppRecording();
  app::loadClientAssets();
  for (auto _ : state) {
    for (uint16_t id = 0; id <= 434; ++id) {
      app::ItemRenderInfo r = app::itemRenderInfo(id);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 435);
  // Inverted, the rate is seconds per id: 1,000 iterations cover 435,000 ids, so 0.0435 s gives
  // 1e-7, or 100 ns.
  state.counters["ns_per_id"] =
      benchmark::Counter(double(state.iterations()) * 435, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  app::destroyRenderTargets();
  gfx::shutdown();
}
BENCHMARK(BM_ItemRenderInfoPerId);

void BM_IconBakeSixFrames(benchmark::State& state) {
  benchsupport::startAppRecording();
  app::loadClientAssets();
  for (auto _ : state) {
    state.PauseTiming();
    app::resetIconBaking();
    state.ResumeTiming();
    for (int f = 0; f < 6; ++f) {
      app::bakeItemIcons();
      gfx::frame();
    }
  }
  app::destroyRenderTargets();
  gfx::shutdown();
}
BENCHMARK(BM_IconBakeSixFrames)->Unit(benchmark::kMillisecond);

}  // namespace
