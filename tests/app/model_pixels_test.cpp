// The instanced models on the software rasteriser through the whole frame with the
// generated asset set: a floor of block entities, a dropped blue-steel pickaxe with its
// outline, a translucent cloud-ore block, a tank half full of lava, an ingot pile and an
// open and a closed door, lit by a morning sun whose cascades the casters darken. The
// picture is written to the build directory to be looked at and kept as a reference with
// a tolerance (QUARVEL_UPDATE_REFERENCES=1 writes it anew).

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/camera_motion.h"
#include "app/chunk_intake.h"
#include "app/client_assets.h"
#include "app/display.h"
#include "app/frame_begin.h"
#include "app/frame_phases.h"
#include "app/main_loop.h"
#include "app/model_batches.h"
#include "app/screenshot.h"
#include "scene/block_textures.h"
#include "tests/gfx/gl_fixture.h"
#include "tests/support/reference_image.h"

namespace {

using core::Vec3;

constexpr int kShotW = 320, kShotH = 200;
const std::string kReference = std::string(QUARVEL_SOURCE_DIR) + "/tests/app/reference/instanced_models.png";

class ModelPixels : public gfxtest::GlTest {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the software GL driver's threads are not instrumented";
#endif
    GlTest::SetUp();
    if (IsSkipped()) return;
    app::DisplayMetrics& m = app::displayMetrics();
    m.windowW = m.renderW = kShotW;
    m.windowH = m.renderH = kShotH;
    scene::setAssetRoot(QUARVEL_ASSET_DIR);
    app::loadClientAssets();
    app::clearChunkIntake(app::chunkIntake());
  }
  void TearDown() override {
    if (!IsSkipped()) {
      app::clearChunkIntake(app::chunkIntake());
      app::dropScreenshotCapture();
      app::instanceBatches().clear();
    }
    scene::setAssetRoot("");
    app::destroyRenderTargets();
    GlTest::TearDown();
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
    app::ScreenshotCapture& shot = app::screenshotCapture();
    shot.requested = true;
    app::renderFrame(camera, bridge);
    uint32_t frameNo = gfx::frame();
    for (int i = 0; i < 5 && frameNo < shot.readyFrame; ++i) {
      app::renderFrame(camera, bridge);
      frameNo = gfx::frame();
    }
    uint32_t size = 0;
    const uint8_t* data = gfx::readbackData(shot.pixels, &size);
    if (data == nullptr || size != uint32_t(kShotW) * kShotH * 4) return {};
    std::vector<uint8_t> image(data, data + size);
    if (gfx::getCaps()->originBottomLeft)
      for (int y = 0; y < kShotH / 2; ++y)
        std::swap_ranges(image.begin() + ptrdiff_t(y) * kShotW * 4, image.begin() + ptrdiff_t(y + 1) * kShotW * 4,
                         image.begin() + ptrdiff_t(kShotH - 1 - y) * kShotW * 4);
    app::dropScreenshotCapture();
    for (size_t i = 3; i < image.size(); i += 4) image[i] = 255;
    return image;
  }
  // The pixel of a world point with the frame's matrices; false off screen.
  static bool pixelOf(Vec3 w, int& sx, int& sy) {
    const app::FrameValues& F = app::frameValues();
    float vp[16];
    app::multiplyMatrix(vp, F.views.mainProjection, F.views.forwardView);
    const float x = w.x - F.originF.x, y = w.y - F.originF.y, z = w.z - F.originF.z;
    const float cx = vp[0] * x + vp[4] * y + vp[8] * z + vp[12], cy = vp[1] * x + vp[5] * y + vp[9] * z + vp[13],
                cw = vp[3] * x + vp[7] * y + vp[11] * z + vp[15];
    if (cw <= 0) return false;
    sx = int((cx / cw * 0.5f + 0.5f) * kShotW);
    sy = int((1 - (cy / cw * 0.5f + 0.5f)) * kShotH);
    return sx >= 0 && sx < kShotW && sy >= 0 && sy < kShotH;
  }
  static const uint8_t* at(const std::vector<uint8_t>& image, int x, int y) {
    return &image[(size_t(y) * kShotW + size_t(x)) * 4];
  }
  static void save(const std::string& path, const std::vector<uint8_t>& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = kShotW;
    png.height = kShotH;
    png.format = PNG_FORMAT_RGBA;
    png_image_write_to_file(&png, path.c_str(), 0, image.data(), 0, nullptr);
  }
};

TEST_F(ModelPixels, ItemsMachineryAndDoorsDrawAndCastShadows) {
  ASSERT_TRUE(app::clientAssets().programs[16].valid());
  ASSERT_TRUE(app::clientAssets().programs[19].valid());
  client::RenderBridge bridge;
  bridge.timeOfDay.set(120);
  bridge.sessionState.set(3);
  app::mainLoopState().hudHidden = true;
  publish(bridge);
  client::Camera camera;
  camera.init(kShotW, kShotH);
  camera.setPosition({8.5f, 66.3f, 11.0f});
  camera.yaw = 270;
  camera.pitch = -32;
  camera.forward = client::cameraForward(camera.yaw, camera.pitch);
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

  // Against the reference: at most 3% of the pixels off by more than 32 on a channel.
  if (testsupport::updatingReference(kReference, kShotW, kShotH, image)) GTEST_SKIP() << "reference written to " << kReference;
  EXPECT_TRUE(testsupport::matchesReference(image, kReference, 32, kShotW * kShotH * 3 / 100)) << "the picture is instanced_models.png";
}

}  // namespace
