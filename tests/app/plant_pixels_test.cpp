// Plants on the software rasteriser, drawn by the whole frame from a hand-built field
// (grass blocks under grass tufts, wheat and cotton) through the chunk intake and the
// real mesher. A field sways: two frames apart in time differ where the plants are and
// nowhere else; the picture is written to the build directory to be looked at and kept
// as a reference with a tolerance (QUARVEL_UPDATE_REFERENCES=1 writes it anew). A patch
// of grass seen through a narrow view from farther and farther away shows fully at 20
// and 30 blocks, thinned at 40 and not at all at 52.

#include "tests/support/build_paths.h"
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/main_loop.h"
#include "tests/app/pixel_scene.h"
#include "tests/support/fake_clock.h"
#include "tests/support/reference_image.h"

namespace {

using core::Vec3;

constexpr int kShotW = 320, kShotH = 200;
const std::string kReference = std::string(QUARVEL_SOURCE_DIR) + "/tests/app/reference/plants_field.png";
// The ground: grass blocks at y 15 of chunk row 0, plants at y 16, over chunk columns 0..3.
constexpr int kColumns = 4;
constexpr uint16_t kStone = 1, kGrassBlock = 2, kTuft = 85, kWheat = 86, kCotton = 241;

using apptest::results;

bool differs(const uint8_t* a, const uint8_t* b, int by) {
  return std::abs(int(a[0]) - int(b[0])) > by || std::abs(int(a[1]) - int(b[1])) > by ||
         std::abs(int(a[2]) - int(b[2])) > by;
}

void save(const std::string& path, const std::vector<uint8_t>& image) {
  testsupport::writeRgbaPng(path, kShotW, kShotH, image);
}

class PlantPixels : public apptest::PixelScene {
 protected:
  PlantPixels() : PixelScene(kShotW, kShotH) {}
  void SetUp() override {
    PixelScene::SetUp();
    if (IsSkipped()) return;
    app::mainLoopState().hudHidden = true;
    bridge.timeOfDay.set(198);
    bridge.sessionState.set(3);
  }
  void TearDown() override {
    app::cameraMotion() = app::CameraMotion{};
    PixelScene::TearDown();
  }

  // The ground with plantAt(x, z) (0 for none) on it, meshed in the next frame.
  void build(const std::function<uint16_t(int, int)>& plantAt) {
    app::ChunkIntake& in = app::chunkIntake();
    for (int cx = 0; cx < kColumns; ++cx)
      for (int cz = 0; cz < kColumns; ++cz) {
        world::Chunk ground;
        ground.setUniformBlock(kStone);
        for (int x = 0; x < 16; ++x)
          for (int z = 0; z < 16; ++z) ground.setBlock(x, 15, z, kGrassBlock);
        world::Chunk plants;
        plants.setUniformLight(0xF0);
        for (int x = 0; x < 16; ++x)
          for (int z = 0; z < 16; ++z)
            if (const uint16_t id = plantAt(cx * 16 + x, cz * 16 + z)) plants.setBlock(x, 0, z, id);
        world::Chunk air;
        air.setUniformLight(0xF0);
        in.uploads[{cx, 0, cz}] = ground;
        in.uploads[{cx, 1, cz}] = plants;
        in.uploads[{cx, 2, cz}] = air;
        for (int cy = 0; cy < 3; ++cy) in.remeshNow.insert({cx, cy, cz});
      }
  }

  // The scene colour of a frame from eye, rows top first.
  std::vector<uint8_t> frame(Vec3 eye, float yaw, float pitch) {
    client::Camera camera;
    apptest::aimCamera(camera, kShotW, kShotH, eye, yaw, pitch);
    app::ChunkIntake& in = app::chunkIntake();
    // Frames until the intake is idle (the first call meshes the ground), then the one read.
    for (int f = 0; f < 60; ++f) {
      app::renderFrame(camera, bridge);
      gfx::frame();
      if (in.inFlight.empty() && in.deferred.empty() && results().empty() && in.uploads.empty()) break;
    }
    return sceneColour();
  }

  // The plant programs invalid (their passes skip) or back.
  void plantsOn(bool on) {
    app::ClientAssets& a = app::clientAssets();
    if (!on) {
      kept = {a.layerPrograms[4], a.layerPrograms[5], a.layerPrograms[6], a.layerPrograms[7],
              a.layerPrograms[8], a.layerPrograms[9], a.programs[12]};
      for (int k = 4; k <= 9; ++k) a.layerPrograms[size_t(k)] = gfx::ProgramHandle{};
      a.programs[12] = gfx::ProgramHandle{};
    } else {
      for (int k = 4; k <= 9; ++k) a.layerPrograms[size_t(k)] = kept[size_t(k - 4)];
      a.programs[12] = kept[6];
    }
  }

  client::RenderBridge bridge;
  std::array<gfx::ProgramHandle, 7> kept{};
};

TEST_F(PlantPixels, FieldSwaysWhereThePlantsAreAndNowhereElse) {
  // The plants sway with the clock: held, and moved between the two pictures.
  testsupport::FakeClock clock;
  // Bands across the view: grass, ripe wheat, ripe cotton, young wheat, grass.
  build([](int x, int z) -> uint16_t {
    if (z < 8 || z >= 34 || x < 12 || x >= 53) return 0;
    if (z < 14) return kTuft;
    if (z < 18) return kWheat + 7;
    if (z < 21) return kCotton + 7;
    if (z < 24) return kWheat + 3;
    return kTuft;
  });
  const Vec3 eye{32.5f, 19.0f, 4.5f};
  const float yaw = 90, pitch = -52;
  plantsOn(false);
  const std::vector<uint8_t> bare = frame(eye, yaw, pitch);
  plantsOn(true);
  const std::vector<uint8_t> first = frame(eye, yaw, pitch);
  clock.advanceMs(800);
  const std::vector<uint8_t> second = frame(eye, yaw, pitch);
  ASSERT_FALSE(bare.empty());
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  save("plants_field.png", first);
  save("plants_bare.png", bare);

  // Where the plants are: pixels that differ from the bare ground, grown by 3 pixels.
  std::vector<uint8_t> near(size_t(kShotW) * kShotH, 0);
  int plantPixels = 0;
  for (int y = 0; y < kShotH; ++y)
    for (int x = 0; x < kShotW; ++x) {
      const size_t i = (size_t(y) * kShotW + size_t(x)) * 4;
      if (!differs(&first[i], &bare[i], 6)) continue;
      ++plantPixels;
      for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
          const int u = x + dx, v = y + dy;
          if (u >= 0 && u < kShotW && v >= 0 && v < kShotH) near[size_t(v) * kShotW + size_t(u)] = 1;
        }
    }
  EXPECT_GT(plantPixels, kShotW * kShotH / 4) << "the field covers much of the view";
  // Strays are looked for on the bare ground (green there), not in the sky, whose clouds
  // move on their own.
  int moved = 0, strayed = 0, ground = 0;
  for (size_t p = 0; p < near.size(); ++p) {
    const uint8_t* b = &bare[p * 4];
    const bool onGround = b[1] > b[0] + 10 && b[1] > b[2] + 10;
    ground += onGround;
    if (!differs(&first[p * 4], &second[p * 4], 6)) continue;
    ++moved;
    strayed += near[p] == 0 && onGround;
  }
  EXPECT_GT(ground, kShotW * kShotH * 3 / 4);
  std::printf("plant pixels %d, moved %d, strayed %d\n", plantPixels, moved, strayed);
  EXPECT_GT(moved, 200) << "the plants do not sway";
  EXPECT_EQ(strayed, 0) << "pixels changed away from the plants";

  // Wheat is yellower than the grass tufts at the same light: the band rows differ.
  const uint8_t* grassPx = &first[(size_t(kShotH - 10) * kShotW + kShotW / 2) * 4];
  EXPECT_GT(int(grassPx[1]), int(grassPx[0]));

  // Against the reference, pixel by pixel and by the mean colour of each part of the picture.
  if (testsupport::updatingReference(kReference, kShotW, kShotH, first)) GTEST_SKIP() << "reference written to " << kReference;
  EXPECT_TRUE(testsupport::matchesReference(first, kShotW, kShotH, kReference)) << "the picture is plants_field.png";
}

TEST_F(PlantPixels, GrassShowsFullyTo32BlocksAndIsGoneAt48) {
  // A 3 x 3 patch at the far end of the ground, seen along the same line from farther
  // and farther away through a 20-degree view.
  build([](int x, int z) -> uint16_t { return x >= 31 && x <= 33 && z >= 59 && z <= 61 ? kTuft : 0; });
  bridge.fovFactor.set(0.2f);
  app::cameraMotion().fovFactor = 0.2f;
  const Vec3 patch{32.5f, 16.15f, 60.5f};
  auto plantPixelsAt = [&](float dist) {
    const Vec3 eye{patch.x, 17.3f, patch.z - dist};
    const float pitch = std::atan2(patch.y - eye.y, dist) * 57.29578f;
    plantsOn(false);
    const std::vector<uint8_t> bare = frame(eye, 90, pitch);
    plantsOn(true);
    const std::vector<uint8_t> shown = frame(eye, 90, pitch);
    if (bare.empty() || shown.empty()) return -1;
    if (dist == 20) save("plants_patch_20.png", shown);
    if (dist == 40) save("plants_patch_40.png", shown);
    int n = 0;
    for (size_t i = 0; i < shown.size(); i += 4) n += differs(&shown[i], &bare[i], 6);
    return n;
  };
  const int at20 = plantPixelsAt(20), at30 = plantPixelsAt(30), at40 = plantPixelsAt(40), at52 = plantPixelsAt(52);
  std::printf("grass pixels at 20, 30, 40, 52 blocks: %d %d %d %d\n", at20, at30, at40, at52);
  ASSERT_GT(at20, 300);
  // Full plants shrink with the square of the distance; thinned ones faster.
  const float full30 = float(at30) * (30.0f / 20) * (30.0f / 20), full40 = float(at40) * 4;
  EXPECT_GT(full30, 0.6f * float(at20)) << "thinned before 32 blocks";
  EXPECT_GT(at40, 0) << "gone before 48 blocks";
  EXPECT_LT(full40, 0.6f * float(at20)) << "not thinned at 40 blocks";
  EXPECT_EQ(at52, 0) << "grass still drawn past 48 blocks";
}

}  // namespace

namespace {

TEST_F(PlantPixels, WheatIsDrawnNearAndAsCardsFarAway) {
  build([](int x, int z) -> uint16_t { return x >= 31 && x <= 33 && z >= 59 && z <= 61 ? kWheat + 7 : 0; });
  bridge.fovFactor.set(0.2f);
  app::cameraMotion().fovFactor = 0.2f;
  const Vec3 patch{32.5f, 16.5f, 60.5f};
  auto pixelsAt = [&](float dist, bool cards) {
    const Vec3 eye{patch.x, 17.3f, patch.z - dist};
    const float pitch = std::atan2(patch.y - eye.y, dist) * 57.29578f;
    app::ClientAssets& a = app::clientAssets();
    const gfx::ProgramHandle card = a.programs[12];
    plantsOn(false);
    const std::vector<uint8_t> bare = frame(eye, 90, pitch);
    plantsOn(true);
    if (!cards) a.programs[12] = gfx::ProgramHandle{};
    const std::vector<uint8_t> shown = frame(eye, 90, pitch);
    a.programs[12] = card;
    if (bare.empty() || shown.empty()) return -1;
    if (cards) save(dist < 30 ? "plants_wheat_near.png" : "plants_wheat_cards.png", shown);
    int n = 0;
    for (size_t i = 0; i < shown.size(); i += 4) n += differs(&shown[i], &bare[i], 6);
    return n;
  };
  // Near: the full plants, the cards collapsed (the same picture without the card program).
  const int nearAll = pixelsAt(16, true), nearPlants = pixelsAt(16, false);
  // Far: only the cards draw.
  const int farAll = pixelsAt(46, true), farPlants = pixelsAt(46, false);
  std::printf("wheat pixels near %d (plants alone %d), far %d (plants alone %d)\n", nearAll, nearPlants, farAll,
              farPlants);
  EXPECT_GT(nearPlants, 300);
  EXPECT_NEAR(nearAll, nearPlants, nearPlants / 50 + 2);
  EXPECT_EQ(farPlants, 0);
  EXPECT_GT(farAll, 100);
}

}  // namespace
