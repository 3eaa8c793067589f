// Start-up's GPU resources on the recording back end: a fixture asset directory with one
// BC1 layer file and the sky cube map but no models, and the whole generated asset set.
// Either way the client reaches its first frame, with the sky dome drawn.

#include "tests/support/build_paths.h"
#include <gtest/gtest.h>

#include <algorithm>

#include "app/client_assets.h"
#include "app/display.h"
#include "app/frame_begin.h"
#include "app/frame_phases.h"
#include "app/render_view.h"
#include "app/screenshot.h"
#include "app/ui_frame.h"
#include "gfx/gfx.h"
#include "gfx/recording.h"
#include "scene/block_texture_layers.h"
#include "scene/block_textures.h"
#include "tests/app/recording_assets.h"
#include "tests/support/ktx_bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::KtxKind;

// Loads the client's assets into the recording renderer and judges the result by three things: the
// log lines the load wrote, the handles and tables it left in app::clientAssets(), and the calls
// and frame trace the renderer kept. The asset root has to be set before app::loadClientAssets(),
// which reads it, and the log capture has to be alive by then to see the load's messages. The
// first two tests run a bare fixture and the full generated set through the same checks, so an
// expectation that flips between them shows what depends on the files present. The last test
// leaves the tables alone and looks at how a screenshot request changes the frame values.
class ClientAssets : public apptest::RecordingAssets {
 protected:
  // Keeps the matching lines in log order, so comparing the result with a list also checks the
  // load sequence. Lines worded differently, such as "no part named", are not collected and need
  // their own check.
  static std::vector<std::string> failures(const testsupport::LogCapture& log) {
    std::vector<std::string> out;
    for (const std::string& l : log.lines())
      if (l.find("failed to") != std::string::npos || l.find("no armor piece") != std::string::npos) out.push_back(l);
    return out;
  }
  // One frame; the draws it submitted to the sky view.
  static int firstFrameSkyDraws() {
    client::Camera camera;
    camera.init(160, 90);
    camera.setPosition({0.5f, 70, 0.5f});
    client::RenderBridge bridge;
    // Tracing must be on before the frame is submitted, and the trace is read before it is
    // switched off again at the end.
    gfx::setFrameTrace(true);
    app::renderFrame(camera, bridge);
    gfx::frame();
    int draws = 0;
    for (const gfx::TracedItem& item : gfx::lastFrameTrace().items)
      if (item.kind == gfx::TracedItem::Draw && item.view == app::kViewSky) ++draws;
    gfx::setFrameTrace(false);
    return draws;
  }
};

TEST_F(ClientAssets, FixtureWithoutModelsLogsEachModelAndReachesTheFirstFrame) {
  testsupport::TempWorkDir dir;
  // 16x16 with 5 levels is a full mip chain (16, 8, 4, 2, 1); the sky's 8x8 has 4 levels and six
  // faces.
  testsupport::putFileBytes(dir.path() / "textures/stone_2.ktx", testsupport::ktxBytes({KtxKind::Bc1, 16, 16, 5, 1}));
  testsupport::putFileBytes(dir.path() / "textures/sky.ktx", testsupport::ktxBytes({KtxKind::Rgba8, 8, 8, 4, 6}));
  scene::setAssetRoot(dir.path().string());
  testsupport::LogCapture log;
  app::loadClientAssets();

  // The order matters, since whole vectors are compared. Item models 1 and 2 both use sword.gltf,
  // and each logs its own failure, so a file shared by two entries appears twice.
  const std::vector<std::string> want = {
      "player: failed to load models/player-v2.gltf", "armor: failed to load models/player-flat.gltf",
      "dwarf: failed to load models/dwarf.gltf",       "cow: failed to load models/cow-cubed.gltf",
      "pig: failed to load models/pig.gltf",           "boat: failed to load models/boat.gltf",
      "item model 0: failed to load models/pickaxe.gltf",      "item model 1: failed to load models/sword.gltf",
      "item model 2: failed to load models/sword.gltf",        "item model 3: failed to load models/hoe.gltf",
      "item model 4: failed to load models/pickaxe_head.gltf", "item model 5: failed to load models/hoe_head.gltf",
      "item model 6: failed to load models/sword_blade.gltf",  "item model 7: failed to load models/ingot.gltf",
      "item model 8: failed to load models/axe.gltf",          "item model 9: failed to load models/axe_head.gltf",
      "item model 10: failed to load models/shovel.gltf",
  };
  std::vector<std::string> got = failures(log);
  // The font line is taken out of this copy so that its place among the model failures is not
  // pinned; the log itself still holds it for the check below.
  got.erase(std::remove(got.begin(), got.end(), "font: failed to bake fonts/RocknRollOne-Regular.ttf"), got.end());
  EXPECT_EQ(got, want);
  EXPECT_TRUE(log.contains("font: failed to bake fonts/RocknRollOne-Regular.ttf"));
  // The player's part lookups run after its failed load, one line per name.
  for (const char* part : {"torso", "head", "arm.L", "arm.R", "leg.L", "leg.R"})
    EXPECT_TRUE(log.contains(std::string("player model: no part named '") + part + "'")) << part;

  const app::ClientAssets& a = app::clientAssets();
  gfx::TextureInfo colour, normal, sky;
  ASSERT_TRUE(gfx::getTextureInfo(a.colourArray, colour));
  ASSERT_TRUE(gfx::getTextureInfo(a.normalArray, normal));
  EXPECT_EQ(colour.numLayers, 342);
  EXPECT_EQ(colour.format, gfx::TextureFormat::BC1);
  EXPECT_EQ(normal.numLayers, 342);
  EXPECT_EQ(normal.format, gfx::TextureFormat::BC5);
  EXPECT_EQ(scene::textureArrayReport(false).sources[2], scene::LayerSource::Fallback);
  // The same normal layer reports File with the generated set, so Flat here comes from the missing
  // file.
  EXPECT_EQ(scene::textureArrayReport(true).sources[222], scene::LayerSource::Flat);
  ASSERT_TRUE(gfx::getTextureInfo(a.skyTexture, sky));
  EXPECT_TRUE(sky.cubeMap);
  EXPECT_FALSE(a.redTexture.valid());
  // These two are valid although the fixture directory holds no file for them, unlike redTexture,
  // which stays invalid without its file.
  EXPECT_TRUE(a.waterPattern.valid());
  EXPECT_TRUE(a.waterVoronoi.valid());
  EXPECT_EQ(firstFrameSkyDraws(), 1);
}

TEST_F(ClientAssets, GeneratedSetLogsNoFailureAndFillsTheTables) {
  scene::setAssetRoot(QUARVEL_ASSET_DIR);
  testsupport::LogCapture log;
  app::loadClientAssets();
  EXPECT_EQ(failures(log), std::vector<std::string>{});
  const app::ClientAssets& a = app::clientAssets();
  for (int k = 0; k < 6; ++k) {
    // Index 0 is a real part, so the test is for not negative rather than for non-zero.
    EXPECT_GE(a.playerParts.index[static_cast<size_t>(k)], 0);
    EXPECT_GE(a.dwarfParts.index[static_cast<size_t>(k)], 0);
  }
  for (size_t k = 0; k < 8; ++k) {
    EXPECT_GE(a.armorPieces.index[k], 0);
    EXPECT_FALSE(a.armorRims[k].points.empty());
  }
  EXPECT_GT(a.pigScale, 0.9f);
  EXPECT_TRUE(a.redTexture.valid());
  EXPECT_TRUE(a.lavaHeat.valid());
  for (bool found : a.entityModelFound) EXPECT_TRUE(found);
  for (bool found : a.itemModelFound) EXPECT_TRUE(found);
  const auto& table = scene::textureLayerTable();
  for (int layer = 0; layer < 342; ++layer) {
    // Layers without a colour stem name no file to load, so nothing is asserted about their
    // source.
    if (table[layer].colourStem) {
      EXPECT_EQ(scene::textureArrayReport(false).sources[layer], scene::LayerSource::File) << layer;
    }
  }
  EXPECT_EQ(scene::textureArrayReport(true).sources[222], scene::LayerSource::File);
  // A flat normal layer is legitimate even with every asset present: layer 0 stays flat and no
  // failure is logged.
  EXPECT_EQ(scene::textureArrayReport(true).sources[0], scene::LayerSource::Flat);

  // Layer programs 4 to 7 are one handle; the programs whose shaders this tree has link.
  EXPECT_TRUE(a.layerPrograms[4] == a.layerPrograms[7]);
  // Only the listed numbers are claimed to be valid; a number left out is not claimed to be
  // invalid. Program 27 is checked below, next to the GPU sun scan.
  for (int n : {1, 4, 5, 10, 11, 12, 13, 16, 19, 20, 21, 24, 25, 26, 28, 29, 30, 31, 32, 33, 34}) EXPECT_TRUE(a.programs[n].valid()) << n;
  // The recording renderer has compute and the image formats: the sun scan is the GPU one.
  EXPECT_TRUE(a.gpuSunScan);
  EXPECT_TRUE(a.programs[27].valid());
  // The interface's draw list uses the client's program 2; nothing makes a second one.
  EXPECT_TRUE(app::uiResources().program == a.programs[2]);
  int uiShaders = 0;
  // Each call adds 1 only when both its name and its shader match, so a second interface program
  // building its own fragment shader would bring the sum to 2.
  for (const gfx::RecordedCall& c : gfx::recording().calls) uiShaders += c.what == "createShader" && c.detail == "fs_ui_array";
  EXPECT_EQ(uiShaders, 1);
  EXPECT_EQ(firstFrameSkyDraws(), 1);
}

TEST_F(ClientAssets, ScreenshotTurnsTheBlurOffEvenWithTheInventoryOpen) {
  testsupport::TempWorkDir dir;
  app::loadClientAssets();
  client::Camera camera;
  camera.init(160, 90);
  client::RenderBridge bridge;
  bridge.containerScreenOpen.set(1);
  app::beginFrame(camera, bridge);
  EXPECT_TRUE(app::frameValues().blurActive);
  EXPECT_EQ(app::frameValues().blurLevels, 2);
  // The container screen stays open, so the request is the only thing that differs between the two
  // beginFrame calls. The level count goes from 2 to 3 while the blur is off, so blurLevels alone
  // does not tell whether the blur runs.
  app::screenshotCapture().requested = true;
  app::beginFrame(camera, bridge);
  EXPECT_FALSE(app::frameValues().blurActive);
  EXPECT_EQ(app::frameValues().blurLevels, 3);
  // The capture state outlives this test, so a request left set would carry over into later
  // frames.
  app::screenshotCapture().requested = false;
  gfx::frame();
}

}  // namespace
