// The figures on the software rasteriser, drawn by the whole frame with the generated
// asset set on a flat meadow: a walking armoured player holding a tool, a dwarf, a cow,
// a pig and a boat, and the first-person arm. The picture is written to the build
// directory to be looked at and kept as a reference with a tolerance
// (QUARVEL_UPDATE_REFERENCES=1 writes it anew); the figures must show against the same
// meadow drawn without them, and darken the ground beside them with their shadows.

#include "tests/support/build_paths.h"
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/entity_draw.h"
#include "app/item_render.h"
#include "app/main_loop.h"
#include "tests/app/figure_meadow.h"
#include "tests/support/reference_image.h"
#include "tests/support/flat_world.h"

namespace {

constexpr int kShotW = 320, kShotH = 200;
const std::string kReference = std::string(QUARVEL_SOURCE_DIR) + "/tests/app/reference/figures_meadow.png";
constexpr int kGround = apptest::kMeadowGround;

int lum(const uint8_t* p) { return int(p[0]) + int(p[1]) + int(p[2]); }

class FigurePixels : public apptest::FigureMeadow {
 protected:
  FigurePixels() : FigureMeadow(kShotW, kShotH) {}

  // The figures into the bridge's next snapshot (or none).
  void post(client::RenderBridge& bridge, bool figures) {
    client::FrameSnapshot& s = bridge.backSlot();
    clearFigures(s);
    if (figures) {
      client::PlayerFigureRecord& p = s.figuresKind1.records[0];
      p.position = {20.5f, kGround + 1, 18.5f};
      p.entityId = 1;
      p.yaw = 60;
      p.pitch = 10;
      p.cellLight = 0xf0;
      p.armour = {2, 5, 8, 4};  // gold helmet, cobalt chest, bronze... by material number
      p.heldItem = tool;
      p.swing = 0.3f;
      s.figuresKind1.count = 1;
      client::SwingFigureRecord& d = s.figuresKind4.records[0];
      d.position = {22.6f, kGround + 1, 18.2f};
      d.entityId = 2;
      d.yaw = 100;
      d.cellLight = 0xf0;
      s.figuresKind4.count = 1;
      client::BasicFigureRecord& cow = s.figuresKind3.records[0];
      cow.position = {24.6f, kGround + 1, 17.2f};
      cow.entityId = 3;
      cow.yaw = 40;
      cow.cellLight = 0xf0;
      s.figuresKind3.count = 1;
      client::BasicFigureRecord& pig = s.figuresKind9.records[0];
      pig.position = {18.6f, kGround + 1, 18.6f};
      pig.entityId = 4;
      pig.yaw = 200;
      pig.cellLight = 0xf0;
      s.figuresKind9.count = 1;
      client::Kind5FigureRecord& boat = s.figuresKind5.records[0];
      boat.position = {21.2f, kGround + 1, 16.0f};
      boat.entityId = 5;
      boat.yaw = 20;
      boat.cellLight = 0xf0;
      s.figuresKind5.count = 1;
    }
    bridge.flipFrameSlots();
  }

  // Frames until the meshes are in, then the screenshot path's read-back; rows top first.
  std::vector<uint8_t> shoot(client::Camera& camera, client::RenderBridge& bridge) {
    settle(camera, bridge, 30);
    return screenshot(camera, bridge);
  }

  static void save(const std::string& path, const std::vector<uint8_t>& image) {
    testsupport::writeRgbaPng(path, kShotW, kShotH, image);
  }

  uint16_t tool = 0;
};

TEST_F(FigurePixels, FiguresAndTheArmShowOnTheMeadowAndCastShadows) {
  for (uint16_t id = 256; id < 1024 && tool == 0; ++id)
    if (app::itemRenderInfo(id).kind == app::kKindTool && app::itemRenderInfo(id).valid) tool = id;
  auto bridge = std::make_unique<client::RenderBridge>();
  bridge->timeOfDay.set(235);
  bridge->sessionState.set(3);
  bridge->eyeLight.set(0xf0);  // open sky at the eye: the arm is lit
  app::mainLoopState().hudHidden = false;
  client::Camera camera;
  apptest::aimCamera(camera, kShotW, kShotH, {21.5f, kGround + 2.4f, 21.6f}, 270, -20);

  post(*bridge, false);
  const std::vector<uint8_t> empty = shoot(camera, *bridge);
  ASSERT_EQ(empty.size(), size_t(kShotW) * kShotH * 4);
  save("figures_empty.png", empty);
  post(*bridge, true);
  const std::vector<uint8_t> image = shoot(camera, *bridge);
  ASSERT_EQ(image.size(), size_t(kShotW) * kShotH * 4);
  save("figures_meadow.png", image);

  // Where the figures stand the picture changed; darker ground pixels beside them are
  // their shadows.
  int changed = 0, shaded = 0;
  for (size_t i = 0; i < image.size(); i += 4) {
    const uint8_t* a = &image[i];
    const uint8_t* b = &empty[i];
    changed += std::abs(lum(a) - lum(b)) > 30;
    // Still the meadow's green, only darker: a shadow on the grass.
    const bool green = b[1] > b[0] + 10 && b[1] > b[2] + 10 && a[1] > a[0] + 5 && a[1] > a[2] + 5;
    shaded += green && lum(a) + 30 < lum(b);
  }
  const app::FrameValues& F = app::frameValues();
  std::printf("changed %d shaded %d sun %.3f %.3f %.3f\n", changed, shaded, F.rawSun.x, F.rawSun.y, F.rawSun.z);
  EXPECT_GT(changed, 2000);
  EXPECT_GT(shaded, 100);

  if (testsupport::updatingReference(kReference, kShotW, kShotH, image)) GTEST_SKIP() << "reference written to " << kReference;
  EXPECT_TRUE(testsupport::matchesReference(image, kShotW, kShotH, kReference)) << "the picture is figures_meadow.png";
}

}  // namespace
