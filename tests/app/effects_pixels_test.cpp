// The scene effects in the whole frame on the software rasteriser: fire on a generated
// shore drawn by the cached path and by the plain path, embers and dig fragments, then the
// sky with clouds and wind lines. Pictures are written to the build directory to be looked
// at; the fire picture is kept as a reference with a tolerance (QUARVEL_UPDATE_REFERENCES=1
// writes it anew).

#include "tests/support/build_paths.h"
#include <cmath>
#include <cstdlib>
#include <string>

#include "app/main_loop.h"
#include "scene/clouds.h"
#include "scene/fire.h"
#include "scene/particles.h"
#include "scene/sky.h"
#include "scene/wind_lines.h"
#include "tests/app/pixel_scene.h"
#include "tests/support/fake_clock.h"
#include "tests/support/reference_image.h"

namespace {

using core::IVec3;
using core::Vec3;

constexpr int kShotW = 320, kShotH = 200;
const std::string kReference = std::string(QUARVEL_SOURCE_DIR) + "/tests/app/reference/effects_fire.png";
constexpr int kCx0 = 0, kCx1 = 3, kCz0 = 31, kCz1 = 33, kCy0 = 2, kCy1 = 5;
constexpr uint16_t kFire = 65, kTorch = 17;

constexpr apptest::ChunkArea kArea{kCx0, kCx1, kCz0, kCz1, kCy0, kCy1};

double g_cloudTime = 0;
double cloudClock() { return g_cloudTime; }

int lum(const uint8_t* p) { return int(p[0]) + int(p[1]) + int(p[2]); }
bool flameLike(const uint8_t* p) { return p[0] > 170 && p[2] < 90 && p[1] < p[0] * 0.8f; }
bool coreLike(const uint8_t* p) { return p[0] > 230 && p[1] > 215 && p[2] > 120 && p[2] < 225; }

class EffectsPixels : public apptest::PixelScene {
 protected:
  EffectsPixels() : PixelScene(kShotW, kShotH) {}
  void SetUp() override {
    PixelScene::SetUp();
    if (IsSkipped()) return;
    app::mainLoopState().hudHidden = true;
    g_cloudTime = apptest::cloudPeriodWithCover(0);
    scene::setCloudClock(cloudClock);
    scene::resetFire();
    scene::resetParticles();
    scene::resetWindLines();

    apptest::generateArea(map, kArea);
    // A patch of fire three by two on the ground and a torch beside it, all on open ground.
    top = surface(20, 541);
    for (int x = 20; x < 23; ++x)
      for (int z = 540; z < 542; ++z) world::setBlockAt(map, x, surface(x, z), z, kFire);
    world::setBlockAt(map, 24, surface(24, 541), 541, kTorch);
    apptest::lightAndUpload(map, kArea);
  }
  void TearDown() override {
    if (!IsSkipped()) {
      app::destroyFire();
      app::destroyParticles();
      app::destroyWindLines();
      app::destroyClouds();
      scene::resetFire();
      scene::resetParticles();
      scene::resetWindLines();
      scene::setCloudClock(nullptr);
      unsetenv("QUARVEL_FIRE_CACHE");
    }
    PixelScene::TearDown();
  }
  // The height of the first air cell above the ground of a column.
  int surface(int x, int z) const {
    int y = kCy1 * 16 + 15;
    while (y > kCy0 * 16 && world::blockAt(map, x, y, z) == 0) --y;
    return y + 1;
  }
  // The scene colour target after n frames, rows top first.
  std::vector<uint8_t> shot(client::Camera& camera, client::RenderBridge& bridge, int frames = 3) {
    for (int f = 0; f < frames; ++f) {
      if (heldClock != nullptr) heldClock->advanceMs(50);
      app::renderFrame(camera, bridge);
      gfx::frame();
    }
    return sceneColour();
  }
  static void save(const std::string& path, const std::vector<uint8_t>& image) {
    testsupport::writeRgbaPng(path, kShotW, kShotH, image);
  }
  void fireCamera(client::Camera& camera) {
    apptest::aimCamera(camera, kShotW, kShotH, {21.5f, float(top) + 1.4f, 545.0f}, 270, -22);
  }
  // Pixels of the fire's screen box (the patch's corners projected with the frame's matrices).
  void fireBox(int& x0, int& y0, int& x1, int& y1) const {
    x0 = kShotW, y0 = kShotH, x1 = 0, y1 = 0;
    for (int c = 0; c < 8; ++c) {
      const core::Vec3 corner{20.0f + 3 * (c & 1), float(top) + 1.0f * ((c >> 1) & 1), 540.0f + 2 * ((c >> 2) & 1)};
      int sx = 0, sy = 0;
      apptest::projectToPixel(corner, kShotW, kShotH, sx, sy);
      x0 = std::max(0, std::min(x0, sx)), x1 = std::min(kShotW - 1, std::max(x1, sx));
      y0 = std::max(0, std::min(y0, sy)), y1 = std::min(kShotH - 1, std::max(y1, sy));
    }
  }
  struct FireCount {
    int shell = 0, core = 0, outside = 0;
  };
  FireCount countFire(const std::vector<uint8_t>& img) const {
    int x0, y0, x1, y1;
    fireBox(x0, y0, x1, y1);
    FireCount n;
    for (int y = 0; y < kShotH; ++y)
      for (int x = 0; x < kShotW; ++x) {
        const uint8_t* p = &img[(size_t(y) * kShotW + x) * 4];
        const bool inBox = x >= x0 - 2 && x <= x1 + 2 && y >= y0 - 8 && y <= y1 + 2;
        if (flameLike(p)) (inBox ? n.shell : n.outside)++;
        if (inBox && coreLike(p)) ++n.core;
      }
    return n;
  }

  world::RegionMap map;
  int top = 0;
  // When a test holds the clock, each frame moves it by 50 ms: the same pictures every run.
  testsupport::FakeClock* heldClock = nullptr;
};

TEST_F(EffectsPixels, FireBurnsOnTheCachedAndThePlainPathWithEmbersAndFragments) {
  // The flames and the particles move with the clock.
  testsupport::FakeClock clock;
  heldClock = &clock;
  client::RenderBridge bridge;
  bridge.timeOfDay.set(198);
  bridge.sessionState.set(3);
  client::Camera camera;
  fireCamera(camera);
  // Dig the ground beside the fire: fragments fly from its top face.
  bridge.digProgress.set(0.5f);
  bridge.digBlockX.set(22);
  bridge.digBlockY.set(surface(22, 543) - 1);
  bridge.digBlockZ.set(543);
  bridge.digBlockId.set(world::blockAt(map, 22, surface(22, 543) - 1, 543));
  bridge.digFace.set(5);

  const std::vector<uint8_t> cached = shot(camera, bridge, 8);
  ASSERT_FALSE(cached.empty());
  save("effects_fire.png", cached);
  EXPECT_TRUE(scene::fireCacheEnabled()) << "llvmpipe offers compute and RGBA32F images";
  const scene::FireCacheView v = scene::fireCacheView();
  EXPECT_EQ(v.cellCount, 6u);
  EXPECT_EQ(v.bodyInstances, 36u);
  const FireCount a = countFire(cached);
  std::printf("cached: shell %d core %d outside %d\n", a.shell, a.core, a.outside);
  EXPECT_GT(a.shell, 150) << "no flames where the fire is";
  EXPECT_GT(a.core, 10) << "no bright cores";
  EXPECT_LT(a.outside, 40) << "flame colours away from the fire";

  // Particles: embers from the fire cells, smoke from the torch, fragments of the dug block.
  int embers = 0, smoke = 0, fragments = 0;
  for (const scene::Particle& p : scene::particlePool()) {
    embers += p.kind == scene::kParticleEmber;
    smoke += p.kind == scene::kParticleSmoke;
    fragments += p.kind == scene::kParticleFragment;
  }
  std::printf("particles: %d embers, %d smoke, %d fragments\n", embers, smoke, fragments);
  EXPECT_GT(embers + smoke + fragments, 0);

  // The plain path gives the same flames: layer 3 with fs_fire.
  setenv("QUARVEL_FIRE_CACHE", "0", 1);
  app::destroyFire();
  scene::resetFire();
  bridge.digProgress.set(0);
  const std::vector<uint8_t> plain = shot(camera, bridge, 4);
  ASSERT_FALSE(plain.empty());
  save("effects_fire_plain.png", plain);
  EXPECT_FALSE(scene::fireCacheEnabled());
  const FireCount b = countFire(plain);
  std::printf("plain: shell %d core %d outside %d\n", b.shell, b.core, b.outside);
  EXPECT_GT(b.shell, 150);
  EXPECT_GT(b.core, 10);
  EXPECT_LT(std::abs(a.shell - b.shell), std::max(a.shell, b.shell) / 2) << "the two paths draw different fires";

  // Against the reference, pixel by pixel and by the mean colour of each part of the picture.
  if (testsupport::updatingReference(kReference, kShotW, kShotH, cached)) GTEST_SKIP() << "reference written to " << kReference;
  EXPECT_TRUE(testsupport::matchesReference(cached, kShotW, kShotH, kReference)) << "the picture is effects_fire.png";
}

TEST_F(EffectsPixels, CloudsAndWindLinesShowInTheSky) {
  client::RenderBridge bridge;
  bridge.timeOfDay.set(198);
  bridge.sessionState.set(3);
  // Above the shore, looking up into a noon sky.
  client::Camera camera;
  apptest::aimCamera(camera, kShotW, kShotH, {30.5f, float(top) + 20.0f, 530.5f}, 0, 35);

  const std::vector<uint8_t> clear = shot(camera, bridge);
  ASSERT_FALSE(clear.empty());
  g_cloudTime = apptest::cloudPeriodWithCover(1);
  const std::vector<uint8_t> cloudy = shot(camera, bridge);
  save("effects_clouds.png", cloudy);
  int changed = 0, lighter = 0;
  for (size_t i = 0; i < clear.size(); i += 4) {
    changed += std::abs(lum(&cloudy[i]) - lum(&clear[i])) > 6;
    lighter += lum(&cloudy[i]) > lum(&clear[i]) + 6;
  }
  std::printf("clouds: %d pixels changed, %d lighter\n", changed, lighter);
  EXPECT_GT(changed, kShotW * kShotH / 50) << "no clouds";

  // Wind at dusk (daylight about 0.1: the lines at half strength), a steady 8 blocks per
  // second; the lines are aged so that they are fully in.
  float angle = 280;
  for (float a = 280; a < 330; a += 0.5f)
    if (std::fabs(scene::daylightAt(a) - 0.1f) < std::fabs(scene::daylightAt(angle) - 0.1f)) angle = a;
  bridge.timeOfDay.set(angle);
  g_cloudTime = apptest::cloudPeriodWithCover(0);
  world::WindField field;
  field.originX = -10, field.originZ = 0;
  field.width = field.height = 30;
  field.cells.assign(size_t(30) * 30 * 2, 0);
  for (size_t i = 0; i < field.cells.size(); i += 2) field.cells[i] = 16;
  bridge.postWindField(field);
  bridge.windDirectionValid.set(1);
  shot(camera, bridge, 2);
  ASSERT_GE(scene::windLines().size(), 1u);
  const IVec3 o = app::frameValues().origin;
  scene::WindInputs in{{&app::chunkIntake().store,
                        [](void* u, IVec3 c) -> const world::Chunk* {
                          auto& s = *static_cast<app::ChunkCopyStore*>(u);
                          auto it = s.find(c);
                          return it == s.end() ? nullptr : it->second.get();
                        }},
                       &field, true};
  for (int f = 0; f < 40; ++f) scene::stepWindLines(in, app::frameValues().eyeOffset, camera.forward, o, 0.05f);
  for (scene::WindLine& l : scene::windLines()) l.age = 0.5f * l.lifetime;
  const std::vector<uint8_t> windy = shot(camera, bridge, 1);
  save("effects_wind_lines.png", windy);
  const std::vector<uint8_t> still = [&] {
    scene::resetWindLines();
    bridge.windDirectionValid.set(0);
    return shot(camera, bridge, 1);
  }();
  int brighter = 0;
  for (size_t i = 0; i < still.size(); i += 4) brighter += lum(&windy[i]) > lum(&still[i]) + 12;
  std::printf("wind lines: %d pixels brighter\n", brighter);
  EXPECT_GT(brighter, 30) << "no wind lines";
}

}  // namespace
