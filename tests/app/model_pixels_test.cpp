// The instanced models on the software rasteriser through the whole frame with the
// generated asset set: a floor of block entities, a dropped blue-steel pickaxe with its
// outline, a translucent cloud-ore block, a tank half full of lava, an ingot pile and an
// open and a closed door, lit by a morning sun whose cascades the casters darken. The
// picture is written to the build directory to be looked at and kept as a reference with
// a tolerance (QUARVEL_UPDATE_REFERENCES=1 writes it anew).

#include "tests/support/build_paths.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "app/main_loop.h"
#include "app/model_batches.h"
#include "tests/app/pixel_scene.h"
#include "tests/support/fake_clock.h"
#include "tests/support/reference_image.h"

namespace {

using core::Vec3;

constexpr int kShotW = 320, kShotH = 200;
const std::string kReference = std::string(QUARVEL_SOURCE_DIR) + "/tests/app/reference/instanced_models.png";

// Nothing is meshed here: the chunk intake keeps its own queues.
class ModelPixels : public apptest::PixelScene {
 protected:
  ModelPixels() : PixelScene(kShotW, kShotH, false) {}
  void TearDown() override {
    if (!IsSkipped()) app::instanceBatches().clear();
    PixelScene::TearDown();
  }

  // The scene around (8, 64, 8): a 9 x 9 floor of stone block entities (top at y 64), the
  // models standing on it, the doors of one chunk.
  static void publish(client::RenderBridge& bridge, bool casters = true) {
    client::FrameSnapshot& s = bridge.backSlot();
    s.entityRecords.clear();
    s.extraEntityRecords.clear();
    for (int x = 4; x <= 12; ++x)
      for (int z = 2; z <= 10; ++z) s.extraEntityRecords.push_back({{x + 0.5f, 63.0f, z + 0.5f}, 1, 0xf0, 0, 1});
    if (casters) s.entityRecords.push_back({{6.5f, 64.0f, 8.0f}, 327, 0xf0, 1, 0});  // blue-steel pickaxe
    s.entityRecords.push_back({{10.5f, 64.0f, 8.0f}, 198, 0xf0, 2, 0});  // cloud ore
    s.tanks.count = 1;
    s.tanks.records[0] = {8, 64, 7, 0.5f, 0, 0xf0};
    s.piles.count = casters ? 1 : 0;
    s.piles.records[0] = {5, 64, 4, 0xf0, 8, 0, {8, 8, 2, 2, 3, 3, 1, 1}};
    bridge.flipFrameSlots();
    app::ChunkIntake& in = app::chunkIntake();
    in.doorChunks.insert({0, 4, 0});
    // Items are drawn only over ground that is meshed: the floor's chunk counts as meshed.
    in.meshes[{0, 3, 0}];
    auto& doors = in.meshes[{0, 4, 0}].doors;
    doors.clear();
    if (!casters) return;
    doors.push_back({10, 0, 4, 0xf0, 209});        // closed, lower half
    doors.push_back({10, 1, 4, 0xf0, 209 + 16});   // its upper half
    doors.push_back({12, 0, 4, 0xf0, 209 + 4});    // open, lower half
    doors.push_back({12, 1, 4, 0xf0, 209 + 20});
  }

  std::vector<uint8_t> shoot(client::Camera& camera, client::RenderBridge& bridge) {
    for (int f = 0; f < 3; ++f) {
      app::renderFrame(camera, bridge);
      gfx::frame();
    }
    return screenshot(camera, bridge);
  }
  // The pixel of a world point with the frame's matrices; false off screen.
  static bool pixelOf(Vec3 w, int& sx, int& sy) {
    return apptest::projectToPixel(w, kShotW, kShotH, sx, sy) && sx >= 0 && sx < kShotW && sy >= 0 && sy < kShotH;
  }
  static const uint8_t* at(const std::vector<uint8_t>& image, int x, int y) {
    return &image[(size_t(y) * kShotW + size_t(x)) * 4];
  }
  static void save(const std::string& path, const std::vector<uint8_t>& image) {
    testsupport::writeRgbaPng(path, kShotW, kShotH, image);
  }
};

TEST_F(ModelPixels, ItemsMachineryAndDoorsDrawAndCastShadows) {
  // The lava flows with the clock: held, the picture is the same every run.
  testsupport::FakeClock clock;
  ASSERT_TRUE(app::clientAssets().programs[16].valid());
  ASSERT_TRUE(app::clientAssets().programs[19].valid());
  client::RenderBridge bridge;
  bridge.timeOfDay.set(120);
  bridge.sessionState.set(3);
  app::mainLoopState().hudHidden = true;
  publish(bridge);
  client::Camera camera;
  apptest::aimCamera(camera, kShotW, kShotH, {8.5f, 66.3f, 11.0f}, 270, -32);
  const std::vector<uint8_t> image = shoot(camera, bridge);
  ASSERT_EQ(image.size(), size_t(kShotW) * kShotH * 4);
  save("instanced_models.png", image);

  // The lava's top face is orange: red above green above blue.
  int sx, sy;
  ASSERT_TRUE(pixelOf({8.5f, 64.5f, 7.5f}, sx, sy));
  const uint8_t* lava = at(image, sx, sy);
  EXPECT_GT(lava[0], lava[1] + 30) << int(lava[0]) << " " << int(lava[1]) << " " << int(lava[2]);
  EXPECT_GT(lava[1], lava[2]);

  // The casters' shadows: the same view without the pickaxe, the pile and the doors has
  // floor pixels lit that were dark (grey both times, much brighter without).
  publish(bridge, false);
  const std::vector<uint8_t> bare = shoot(camera, bridge);
  ASSERT_EQ(bare.size(), image.size());
  save("instanced_models_bare.png", bare);
  auto grey = [](const uint8_t* p) { return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) < 30; };
  int shadowed = 0;
  for (int y = 0; y < kShotH; ++y)
    for (int x = 0; x < kShotW; ++x) {
      const uint8_t *a = at(image, x, y), *b = at(bare, x, y);
      const int d = int(b[0]) + b[1] + b[2] - a[0] - a[1] - a[2];
      if (grey(a) && grey(b) && d > 60) ++shadowed;
    }
  EXPECT_GT(shadowed, 150) << "too few floor pixels darkened by the casters";

  // Against the reference, pixel by pixel and by the mean colour of each part of the picture.
  if (testsupport::updatingReference(kReference, kShotW, kShotH, image)) GTEST_SKIP() << "reference written to " << kReference;
  EXPECT_TRUE(testsupport::matchesReference(image, kShotW, kShotH, kReference)) << "the picture is instanced_models.png";
}

}  // namespace
