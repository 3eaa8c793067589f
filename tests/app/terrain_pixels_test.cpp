// A generated shore (sea, sand, grass, trees) lit by the light pass, taken in through the
// chunk intake and the real mesher, drawn by the whole frame on the software rasteriser
// with the generated asset set, and read back through the screenshot path. Face centres
// of each material that a ray from the eye reaches unblocked are projected to pixels,
// and the materials' colours must fall in their families and apart from each other.
// The picture is written to the build directory to be looked at, and kept as a
// reference with a tolerance (QUARVEL_UPDATE_REFERENCES=1 writes it anew).

#include "tests/support/build_paths.h"
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/client_assets.h"
#include "app/main_loop.h"
#include "app/world_passes.h"
#include "core/clock.h"
#include "scene/particles.h"
#include "tests/app/pixel_scene.h"
#include "tests/support/fake_clock.h"
#include "tests/support/reference_image.h"

namespace {

using core::IVec3;
using core::Vec3;

constexpr int kShotW = 320, kShotH = 200;
const std::string kReference = std::string(QUARVEL_SOURCE_DIR) + "/tests/app/reference/terrain_shore.png";

// The loaded area: chunk columns x 0..3, z 31..33, chunk rows 2..5 (a sandy shore by the sea).
constexpr int kCx0 = 0, kCx1 = 3, kCz0 = 31, kCz1 = 33, kCy0 = 2, kCy1 = 5;
constexpr uint16_t kStone = 1, kGrass = 2, kDirt = 3, kWater = 5, kLog = 6, kLeaves = 7, kSand = 9;

constexpr apptest::ChunkArea kArea{kCx0, kCx1, kCz0, kCz1, kCy0, kCy1};

struct Colour {
  float r = 0, g = 0, b = 0;
  int n = 0;
};

class TerrainPixels : public apptest::PixelScene {
 protected:
  TerrainPixels() : PixelScene(kShotW, kShotH) {}
  void SetUp() override {
    PixelScene::SetUp();
    if (IsSkipped()) return;
    apptest::generateArea(map, kArea);
    apptest::lightAndUpload(map, kArea);
  }

  uint16_t blockAt(int x, int y, int z) const {
    if (x < kCx0 * 16 || x >= (kCx1 + 1) * 16 || z < kCz0 * 16 || z >= (kCz1 + 1) * 16 || y < kCy0 * 16 ||
        y >= (kCy1 + 1) * 16)
      return 0;
    const world::Chunk* c = world::chunkAtWorld(map, x, y, z);
    return c ? c->getBlock(x & 15, y & 15, z & 15) : 0;
  }
  // No block but the target's between the eye and p (steps of 0.05 blocks).
  bool clearLine(Vec3 eye, Vec3 p, IVec3 target) const {
    const Vec3 d{p.x - eye.x, p.y - eye.y, p.z - eye.z};
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    for (float t = 0; t < len - 0.08f; t += 0.05f) {
      const float f = t / len;
      const IVec3 c{int(std::floor(eye.x + d.x * f)), int(std::floor(eye.y + d.y * f)), int(std::floor(eye.z + d.z * f))};
      if (c == target) continue;
      if (blockAt(c.x, c.y, c.z) != 0) return false;
    }
    return true;
  }

  // Frames until the intake is idle; the last one asks for the screenshot and the read-back
  // is waited for. Rows top first.
  std::vector<uint8_t> shoot(client::Camera& camera, client::RenderBridge& bridge) {
    settle(camera, bridge, 60);
    EXPECT_TRUE(app::chunkIntake().deferred.empty());
    return screenshot(camera, bridge);
  }

  // One picture from eye with that yaw and pitch.
  std::vector<uint8_t> view(Vec3 eye, float yaw, float pitch, client::RenderBridge& bridge) {
    client::Camera camera;
    apptest::aimCamera(camera, kShotW, kShotH, eye, yaw, pitch);
    return shoot(camera, bridge);
  }

  // Every exposed face of the materials first..last - 1 turned to the eye and reached by
  // an unblocked line, projected with the frame's own matrices; its pixel joins the mean.
  void sampleFaces(const std::vector<uint8_t>& image, Vec3 eye, Colour* seen, int first, int last) const {
    auto pixel = [&](Vec3 w, int& sx, int& sy) {
      return apptest::projectToPixel(w, kShotW, kShotH, sx, sy) && sx >= 2 && sx < kShotW - 2 && sy >= 2 &&
             sy < kShotH - 2;
    };
    const uint16_t kinds[7] = {kGrass, kDirt, kStone, kSand, kWater, kLeaves, kLog};
    const IVec3 faces[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int x = kCx0 * 16; x < (kCx1 + 1) * 16; ++x)
      for (int z = kCz0 * 16; z < (kCz1 + 1) * 16; ++z)
        for (int y = kCy0 * 16; y < (kCy1 + 1) * 16; ++y) {
          const uint16_t id = blockAt(x, y, z);
          int k = first;
          while (k < last && kinds[k] != id) ++k;
          if (k == last || seen[k].n >= 40) continue;
          for (const IVec3& f : faces) {
            const uint16_t next = blockAt(x + f.x, y + f.y, z + f.z);
            if (next != 0 && !(id != kWater && next == kWater)) continue;
            if (id == kWater && f.y != 1) continue;  // the water's surface only
            if (id == kGrass && f.y != 1) continue;  // grass tops (the sides show dirt below a fringe)
            const Vec3 c{x + 0.5f + 0.5f * f.x, y + 0.5f + 0.5f * f.y, z + 0.5f + 0.5f * f.z};
            if ((eye.x - c.x) * f.x + (eye.y - c.y) * f.y + (eye.z - c.z) * f.z <= 0.5f) continue;
            const Vec3 from = id == kWater ? Vec3{c.x, c.y - 0.1f, c.z} : c;
            if (!clearLine(eye, from, {x, y, z})) continue;
            int sx, sy;
            if (!pixel(c, sx, sy)) continue;
            const uint8_t* p = &image[(size_t(sy) * kShotW + size_t(sx)) * 4];
            seen[k].r += p[0], seen[k].g += p[1], seen[k].b += p[2];
            ++seen[k].n;
          }
        }
  }

  // Beside the test program in the build tree, wherever it was started from: never in
  // the source tree.
  static void save(const std::string& name, const std::vector<uint8_t>& image) {
    const std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    testsupport::writeRgbaPng((dir / name).string(), kShotW, kShotH, image);
  }

  world::RegionMap map;
};

TEST_F(TerrainPixels, GeneratedShoreShowsEachMaterialApart) {
  // The water and the clouds move with the clock: held, every run takes the same picture.
  testsupport::FakeClock clock;
  client::RenderBridge bridge;
  // Just before noon: every face the camera sees (tops and the sides turned to +z) has
  // the sun. At 198 itself the sun is a rounding past the zenith, and those sides, turned
  // away from it, lose the sun map's sky-light levels.
  bridge.timeOfDay.set(197.9f);
  bridge.sessionState.set(3);
  // The terrain alone: the interface in play (hotbar, status lines) is hidden as by F1.
  app::mainLoopState().hudHidden = true;
  const char* names[7] = {"grass", "dirt", "stone", "sand", "water", "leaves", "log"};
  Colour seen[7];

  // From outside the area, south: the shore and the cut through the ground.
  const Vec3 eye{38.5f, 76.0f, 557.5f};
  const std::vector<uint8_t> image = view(eye, 270, -16, bridge);
  ASSERT_EQ(image.size(), size_t(kShotW) * kShotH * 4);
  save("terrain_shore.png", image);
  sampleFaces(image, eye, seen, 0, 5);

  // Close to the lowest trunk, for the bark and the leaves above it.
  IVec3 trunk{0, 1 << 20, 0};
  for (int x = kCx0 * 16; x < (kCx1 + 1) * 16; ++x)
    for (int z = kCz0 * 16; z < (kCz1 + 1) * 16 - 6; ++z)
      for (int y = kCy0 * 16; y < (kCy1 + 1) * 16; ++y)
        if (blockAt(x, y, z) == kLog && y < trunk.y) trunk = {x, y, z};
  ASSERT_LT(trunk.y, 1 << 20) << "no tree in the area";
  const Vec3 near{trunk.x + 2.5f, trunk.y + 1.6f, trunk.z + 5.5f};
  const std::vector<uint8_t> close = view(near, 252, 8, bridge);
  ASSERT_EQ(close.size(), size_t(kShotW) * kShotH * 4);
  save("terrain_tree.png", close);
  sampleFaces(close, near, seen, 5, 7);

  for (Colour& c : seen)
    if (c.n > 0) c.r /= float(c.n), c.g /= float(c.n), c.b /= float(c.n);
  for (int k = 0; k < 7; ++k) {
    SCOPED_TRACE(names[k]);
    ASSERT_GE(seen[k].n, 3) << "too few visible faces";
    std::printf("%-7s %3d faces  rgb %5.1f %5.1f %5.1f\n", names[k], seen[k].n, seen[k].r, seen[k].g, seen[k].b);
  }
  const Colour &grass = seen[0], &dirt = seen[1], &stone = seen[2], &sand = seen[3], &water = seen[4],
               &leaves = seen[5], &log = seen[6];
  EXPECT_GT(grass.g, grass.r);
  EXPECT_GT(grass.g, grass.b);
  EXPECT_GT(leaves.g, leaves.b);
  EXPECT_GT(dirt.r, dirt.b + 15);
  EXPECT_GT(log.r, log.b + 10);
  EXPECT_LT(std::max({stone.r, stone.g, stone.b}) - std::min({stone.r, stone.g, stone.b}), 25.0f);
  EXPECT_GT(sand.r, sand.b + 20);
  EXPECT_GT(sand.r + sand.g + sand.b, dirt.r + dirt.g + dirt.b + 60);
  EXPECT_GT(water.b, water.r + 20);
  // Apart: every pair differs by more than 30 on the sum of the channels' differences.
  for (int i = 0; i < 7; ++i)
    for (int j = i + 1; j < 7; ++j) {
      const float d = std::fabs(seen[i].r - seen[j].r) + std::fabs(seen[i].g - seen[j].g) + std::fabs(seen[i].b - seen[j].b);
      EXPECT_GT(d, 30.0f) << names[i] << " and " << names[j] << " look alike";
    }

  // Against the reference, pixel by pixel and by the mean colour of each part of the picture.
  if (testsupport::updatingReference(kReference, kShotW, kShotH, image)) GTEST_SKIP() << "reference written to " << kReference;
  EXPECT_TRUE(testsupport::matchesReference(image, kShotW, kShotH, kReference)) << "the picture is terrain_shore.png";
}

// The terrain's lighter programs leave out only what a group cannot show: drawn with
// each group's pick (groups without lava, in reach of a cascade or not), the shore is the
// shore of the full program pixel for pixel, in the afternoon sun from above the shore
// and from the ground.
TEST_F(TerrainPixels, TheLighterTerrainProgramsDrawTheFullProgramsPixels) {
  testsupport::FakeClock clock;
  client::RenderBridge bridge;
  bridge.timeOfDay.set(150);
  bridge.sessionState.set(3);
  app::mainLoopState().hudHidden = true;
  app::ClientAssets& a = app::clientAssets();
  const gfx::ProgramHandle open = a.programs[38], openNear = a.programs[39];
  ASSERT_TRUE(open.valid() && openNear.valid());
  const struct {
    Vec3 eye;
    float yaw, pitch;
  } views[] = {{{38.5f, 76.0f, 557.5f}, 270, -16}, {{20.5f, 84.0f, 530.5f}, 200, -35}};
  for (const auto& v : views) {
    const std::vector<uint8_t> picked = view(v.eye, v.yaw, v.pitch, bridge);
    a.programs[38] = a.programs[39] = a.layerPrograms[0];
    const std::vector<uint8_t> full = view(v.eye, v.yaw, v.pitch, bridge);
    a.programs[38] = open;
    a.programs[39] = openNear;
    ASSERT_EQ(picked.size(), size_t(kShotW) * kShotH * 4);
    EXPECT_TRUE(picked == full) << "from " << v.eye.x << " " << v.eye.y << " " << v.eye.z << ": "
                                << testsupport::pixelsOff(picked, full, 0) << " pixels differ";
  }
}

// The opaque and cutout terrain leave out the face bands of a page that look away from
// the eye: from inside, above and beside the groups' boxes on every side the picture is
// the one of whole pages, to the pixel.
TEST_F(TerrainPixels, FaceCullingDrawsTheWholePagesPixels) {
  testsupport::FakeClock clock;
  client::RenderBridge bridge;
  bridge.timeOfDay.set(150);
  bridge.sessionState.set(3);
  app::mainLoopState().hudHidden = true;
  const struct {
    Vec3 eye;
    float yaw, pitch;
  } views[] = {{{38.5f, 76.0f, 557.5f}, 270, -16},  // beyond the near groups' +z side, above the lower row
               {{20.5f, 84.0f, 530.5f}, 200, -35},
               {{80.5f, 80.0f, 520.5f}, 180, -25},  // beyond +x
               {{-12.5f, 78.0f, 505.5f}, 10, -30},  // beyond -x
               {{30.5f, 70.0f, 440.5f}, 80, -20}};  // beyond -z
  bool banded = false;
  for (const auto& [g, group] : app::chunkIntake().groups.groups) banded = banded || group.pages[0].banded;
  for (const auto& v : views) {
    const std::vector<uint8_t> culled = view(v.eye, v.yaw, v.pitch, bridge);
    for (const auto& [g, group] : app::chunkIntake().groups.groups) banded = banded || group.pages[0].banded;
    app::terrainFaceCulling() = false;
    const std::vector<uint8_t> whole = view(v.eye, v.yaw, v.pitch, bridge);
    app::terrainFaceCulling() = true;
    ASSERT_EQ(culled.size(), size_t(kShotW) * kShotH * 4);
    EXPECT_TRUE(culled == whole) << "from " << v.eye.x << " " << v.eye.y << " " << v.eye.z << ": "
                                 << testsupport::pixelsOff(culled, whole, 0) << " pixels differ";
  }
  EXPECT_TRUE(banded) << "the shore's pages are large enough to be drawn in bands";
}

}  // namespace

namespace {

// Rows top first from a read-back of a render-size RGBA8 target.
std::vector<uint8_t> topFirst(const std::vector<uint8_t>& p) { return apptest::rowsTopFirst(p, kShotW, kShotH); }

int lum(const uint8_t* p) { return int(p[0]) + int(p[1]) + int(p[2]); }

TEST_F(TerrainPixels, OutlineCracksBlurAndTheInterfaceShow) {
  // The water moves with the clock; held still, frames differ only by what each step adds.
  core::setClockSource([] { return int64_t(5'000'000'000); });
  struct RealClock {
    ~RealClock() { core::setClockSource(nullptr); }
  } realClock;
  app::mainLoopState().hudHidden = true;
  // The frames are compared with each other: the swaying plants stay out (their passes skip).
  app::ClientAssets& assets = app::clientAssets();
  for (int k = 4; k <= 9; ++k) assets.layerPrograms[size_t(k)] = gfx::ProgramHandle{};
  assets.programs[12] = gfx::ProgramHandle{};
  client::RenderBridge bridge;
  bridge.timeOfDay.set(198);
  bridge.sessionState.set(3);
  // Looking down at a patch of grass from two blocks above it.
  const IVec3 block{20, 0, 541};
  int top = kCy1 * 16 + 15;
  while (top > kCy0 * 16 && blockAt(block.x, top, block.z) == 0) --top;
  const IVec3 target{block.x, top, block.z};
  client::Camera camera;
  apptest::aimCamera(camera, kShotW, kShotH, {target.x + 0.5f, top + 3.2f, target.z + 2.5f}, 270, -55);
  auto scene = [&] {
    app::renderFrame(camera, bridge);
    gfx::frame();
    return topFirst(readBack(app::renderTargets().sceneColor));
  };
  for (int f = 0; f < 2; ++f) {
    app::renderFrame(camera, bridge);
    gfx::frame();
  }
  // Every chunk of the patch is stored and every one but the air is meshed.
  const app::ChunkIntake& intake = app::chunkIntake();
  ASSERT_EQ(intake.store.size(), size_t((kCx1 - kCx0 + 1) * (kCz1 - kCz0 + 1) * (kCy1 - kCy0 + 1)));
  size_t solid = 0;
  for (const auto& [p, chunk] : intake.store) solid += !(chunk->isUniform() && chunk->uniformBlock == 0);
  ASSERT_EQ(intake.meshes.size(), solid);
  ASSERT_GT(solid, 0u);
  const std::vector<uint8_t> plain = scene();
  ASSERT_FALSE(plain.empty());

  // The outline: dark lines where there were none, nothing lighter.
  bridge.targetValid.set(1);
  bridge.targetBlockX.set(target.x);
  bridge.targetBlockY.set(target.y);
  bridge.targetBlockZ.set(target.z);
  bridge.targetBlockId.set(blockAt(target.x, target.y, target.z));
  const std::vector<uint8_t> outlined = scene();
  save("terrain_outline.png", outlined);
  int darker = 0, lighter = 0;
  for (size_t i = 0; i < plain.size(); i += 4) {
    darker += lum(&outlined[i]) + 30 < lum(&plain[i]);
    lighter += lum(&outlined[i]) > lum(&plain[i]) + 30;
  }
  EXPECT_GT(darker, 40) << "no outline";
  EXPECT_EQ(lighter, 0);
  bridge.targetValid.set(0);

  // Cracks: more of the face covered grey as the stage grows, and none at zero progress.
  bridge.digBlockX.set(target.x);
  bridge.digBlockY.set(target.y);
  bridge.digBlockZ.set(target.z);
  bridge.digBlockId.set(blockAt(target.x, target.y, target.z));
  auto cracked = [&](float progress) {
    bridge.digProgress.set(progress);
    const std::vector<uint8_t> img = scene();
    int n = 0;
    for (size_t i = 0; i < plain.size(); i += 4) n += std::abs(lum(&img[i]) - lum(&plain[i])) > 24;
    return std::make_pair(n, img);
  };
  const auto [early, earlyImage] = cracked(0.1f);
  const auto [late, lateImage] = cracked(0.99f);
  save("terrain_cracks.png", lateImage);
  EXPECT_GT(early, 20);
  EXPECT_GT(late, early * 2) << "the cracks do not grow";
  scene::resetParticles();  // the fragments the dig threw are not the overlay's
  EXPECT_EQ(cracked(0.0f).first, 0);

  // The mod scene pass with its own program: the scene goes through its target unchanged.
  bridge.digProgress.set(0);
  bridge.modSceneEnabled.set(1);
  const std::vector<uint8_t> modded = scene();
  bridge.modSceneEnabled.set(0);
  int moved = 0;
  for (size_t i = 0; i < plain.size(); i += 4) moved += std::abs(lum(&modded[i]) - lum(&plain[i])) > 6;
  EXPECT_LT(moved, kShotW * kShotH / 200);

  // Menu open: the blur chain runs; its level holds a smoothed copy of the scene.
  bridge.pauseMenuOpen.set(1);
  app::renderFrame(camera, bridge);
  gfx::frame();
  const std::vector<uint8_t> blurred = readBack(app::renderTargets().blur[0]);
  bridge.pauseMenuOpen.set(0);
  const int bw = kShotW / 2, bh = kShotH / 2;
  ASSERT_EQ(blurred.size(), size_t(bw) * bh * 4);
  double sceneStep = 0, blurStep = 0, sceneMean = 0, blurMean = 0;
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x + 1 < bw; ++x) {
      const uint8_t* a = &blurred[(size_t(y) * bw + x) * 4];
      const uint8_t* s0 = &plain[(size_t(2 * y) * kShotW + 2 * x) * 4];
      const uint8_t* s1 = &plain[(size_t(2 * y) * kShotW + 2 * x + 2) * 4];
      blurStep += std::abs(lum(a + 4) - lum(a));
      sceneStep += std::abs(lum(s1) - lum(s0));
      blurMean += lum(a);
      sceneMean += lum(s0);
    }
  EXPECT_LT(blurStep, sceneStep * 0.6) << "the blur level is not smoother than the scene";
  EXPECT_NEAR(blurMean / sceneMean, 1.0, 0.1);

  // A screenshot carries the interface: the login screen over the same scene.
  const std::vector<uint8_t> inGame = shoot(camera, bridge);
  bridge.sessionState.set(0);
  const std::vector<uint8_t> login = shoot(camera, bridge);
  save("terrain_login_shot.png", login);
  ASSERT_EQ(inGame.size(), login.size());
  int changed = 0;
  for (size_t i = 0; i < inGame.size(); i += 4) changed += std::abs(lum(&inGame[i]) - lum(&login[i])) > 30;
  EXPECT_GT(changed, kShotW * kShotH / 20) << "the screenshot lacks the interface";
}

}  // namespace

namespace {

float luma(const uint8_t* p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; }

TEST_F(TerrainPixels, AntiAliasingSoftensTheSilhouettesAndLeavesFlatGroundAlone) {
  // Held still, so that the scene colour left by the last frame is the one the
  // screenshot's frame anti-aliased.
  testsupport::FakeClock clock;
  client::RenderBridge bridge;
  bridge.timeOfDay.set(197.9f);
  bridge.sessionState.set(3);
  app::mainLoopState().hudHidden = true;
  // The shore against the sky: tree tops, the hills' outline, the sea's far edge.
  const std::vector<uint8_t> out = view({38.5f, 76.0f, 557.5f}, 270, -16, bridge);
  const std::vector<uint8_t> scene = sceneColour();
  ASSERT_EQ(out.size(), size_t(kShotW) * kShotH * 4);
  ASSERT_EQ(scene.size(), out.size());
  save("terrain_aa.png", out);
  save("terrain_aa_scene.png", scene);

  auto at = [](const std::vector<uint8_t>& img, int x, int y) { return &img[(size_t(y) * kShotW + x) * 4]; };
  int edgePixels = 0, blended = 0, flat = 0, flatChanged = 0;
  for (int y = 2; y < kShotH - 2; ++y)
    for (int x = 2; x < kShotW - 2; ++x) {
      float lo = 1e9f, hi = -1e9f;  // the scene's luma over the 5 x 5 around
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const float l = luma(at(scene, x + dx, y + dy));
          lo = std::min(lo, l), hi = std::max(hi, l);
        }
      const uint8_t *s = at(scene, x, y), *o = at(out, x, y);
      if (hi - lo < 0.09f * 255) {
        // No edge reaches this pixel: the blend must leave it exactly.
        ++flat;
        for (int c = 0; c < 3; ++c) flatChanged += std::abs(int(o[c]) - int(s[c])) > 1;
        continue;
      }
      // A high-contrast step to a direct neighbour: a silhouette pixel.
      const float l = luma(s);
      bool step = false;
      for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}})
        step = step || std::fabs(luma(at(scene, x + dx, y + dy)) - l) > 0.3f * 255;
      if (!step) continue;
      ++edgePixels;
      // A value the scene did not have there, between this pixel's and its neighbours'.
      const float lo3 = std::min({luma(at(scene, x - 1, y)), luma(at(scene, x + 1, y)), luma(at(scene, x, y - 1)),
                                  luma(at(scene, x, y + 1)), l});
      const float hi3 = std::max({luma(at(scene, x - 1, y)), luma(at(scene, x + 1, y)), luma(at(scene, x, y - 1)),
                                  luma(at(scene, x, y + 1)), l});
      const float got = luma(o);
      blended += std::fabs(got - l) > 8 && got > lo3 - 2 && got < hi3 + 2;
    }
  std::printf("flat %d (changed %d), silhouette %d (blended %d)\n", flat, flatChanged, edgePixels, blended);
  ASSERT_GT(flat, kShotW * kShotH / 4) << "the picture has too little flat ground to judge";
  EXPECT_EQ(flatChanged, 0) << "anti-aliasing changed pixels no edge reaches";
  ASSERT_GT(edgePixels, 200) << "no silhouette in the picture";
  EXPECT_GT(blended, edgePixels / 4) << "the silhouette is not softened";
}

}  // namespace
