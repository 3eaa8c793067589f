// The special finishes of the model programs on the software rasteriser, drawn by the
// whole frame with the generated asset set: an armoured player close up (the metal takes
// its palette's tones and a highlight, so two materials differ where the plain armour
// texture would be the same), a held diamond sword (a gem layer: a specular glint) and a
// held blue-steel pickaxe (its bluish texels become a field of stars). Pictures are
// written to the build directory to be looked at; the gold armour is kept as a reference
// with a tolerance (QUARVEL_UPDATE_REFERENCES=1 writes it anew).

#include "tests/support/build_paths.h"
#include <algorithm>
#include <memory>
#include <string>

#include "app/entity_draw.h"
#include "app/item_render.h"
#include "app/main_loop.h"
#include "tests/app/figure_meadow.h"
#include "tests/support/fake_clock.h"
#include "tests/support/flat_world.h"
#include "tests/support/reference_image.h"

namespace {

constexpr int kShotW = 240, kShotH = 160;
const std::string kReference = std::string(QUARVEL_SOURCE_DIR) + "/tests/app/reference/armour_finish.png";
constexpr int kGround = apptest::kMeadowGround;

using Image = std::vector<uint8_t>;

const uint8_t* at(const Image& image, int x, int y) { return &image[(size_t(y) * kShotW + size_t(x)) * 4]; }
int sum(const uint8_t* p) { return int(p[0]) + int(p[1]) + int(p[2]); }
bool differs(const uint8_t* a, const uint8_t* b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])}) > 24;
}

class ModelFinishPixels : public apptest::FigureMeadow {
 protected:
  ModelFinishPixels() : FigureMeadow(kShotW, kShotH) {}
  void SetUp() override {
    FigureMeadow::SetUp();
    if (IsSkipped()) return;
    bridge = std::make_unique<client::RenderBridge>();
    bridge->timeOfDay.set(128);
    bridge->sessionState.set(3);
    bridge->eyeLight.set(0xf0);
    app::mainLoopState().hudHidden = true;
    camera.init(kShotW, kShotH);
    camera.setPosition({21.9f, kGround + 2.2f, 18.4f});
    camera.yaw = 180;  // looking -x, with the morning sun behind the camera
    camera.pitch = -12;
    camera.forward = client::cameraForward(camera.yaw, camera.pitch);
  }

  // One player facing the camera with that armour (material + 1 per slot, 0 none) and
  // held item, or nobody; then the frame's picture, rows top first.
  Image shoot(std::array<uint8_t, 4> armour, uint16_t held, bool figure = true) {
    client::FrameSnapshot& s = bridge->backSlot();
    clearFigures(s);
    if (figure) {
      client::PlayerFigureRecord& p = s.figuresKind1.records[0];
      p = {};
      p.position = {20.5f, kGround + 1, 18.4f};
      p.entityId = 1;
      p.yaw = 0;
      p.cellLight = 0xf0;
      p.armour = armour;
      p.heldItem = held;
      s.figuresKind1.count = 1;
    }
    bridge->flipFrameSlots();
    settle(camera, *bridge, 30);
    return screenshot(camera, *bridge);
  }

  static void save(const std::string& path, const Image& image) {
    testsupport::writeRgbaPng(path, kShotW, kShotH, image);
  }

  // The first valid tool whose texture layer is that one.
  static uint16_t toolOfLayer(int layer) {
    for (uint16_t id = 256; id < 1024; ++id) {
      const app::ItemRenderInfo& r = app::itemRenderInfo(id);
      if (r.valid && r.kind == app::kKindTool && int(r.textureLayer) == layer) return id;
    }
    return 0;
  }

  std::unique_ptr<client::RenderBridge> bridge;
  client::Camera camera;
};

TEST_F(ModelFinishPixels, ArmourMetalTakesItsPaletteAndAHighlight) {
  // The clouds move with the clock: held, the three pictures and every run share one sky.
  testsupport::FakeClock clock;
  const Image gold = shoot({2, 2, 2, 2}, 0);
  const Image cobalt = shoot({5, 5, 5, 5}, 0);
  const Image bare = shoot({0, 0, 0, 0}, 0);
  ASSERT_EQ(gold.size(), size_t(kShotW) * kShotH * 4);
  ASSERT_EQ(cobalt.size(), gold.size());
  ASSERT_EQ(bare.size(), gold.size());
  save("armour_gold.png", gold);
  save("armour_cobalt.png", cobalt);
  save("armour_bare.png", bare);

  // The armour's pixels: where the gold suit differs from the unarmoured figure. There
  // the gold is warm and the cobalt cool; with the plain armour texture both would show
  // the same colour.
  int armour = 0, warm = 0, cool = 0, bright = 0;
  for (int y = 0; y < kShotH; ++y)
    for (int x = 0; x < kShotW; ++x) {
      const uint8_t *g = at(gold, x, y), *c = at(cobalt, x, y);
      if (!differs(g, at(bare, x, y)) || !differs(c, at(bare, x, y))) continue;
      ++armour;
      if (g[0] > g[2] + 40) ++warm;
      if (c[2] > c[0] + 40) ++cool;
      if (std::min({g[0], g[1]}) > 215) ++bright;
    }
  ASSERT_GT(armour, 400) << "the armour hardly shows";
  EXPECT_GT(warm, armour * 7 / 10) << warm << " of " << armour;
  EXPECT_GT(cool, armour * 7 / 10) << cool << " of " << armour;
  // Highlights on the metal: a few pixels near the palette's light end, not the whole suit.
  EXPECT_GT(bright, 3) << bright << " of " << armour;
  EXPECT_LT(bright, armour / 3) << bright << " of " << armour;

  // Against the reference, pixel by pixel and by the mean colour of each part of the picture.
  if (testsupport::updatingReference(kReference, kShotW, kShotH, gold)) GTEST_SKIP() << "reference written to " << kReference;
  EXPECT_TRUE(testsupport::matchesReference(gold, kShotW, kShotH, kReference)) << "the picture is armour_gold.png";
}

TEST_F(ModelFinishPixels, HeldGemSwordGlintsAndBlueSteelShowsStars) {
  const uint16_t sword = toolOfLayer(10), blueSteel = toolOfLayer(193), iron = toolOfLayer(26);
  ASSERT_NE(sword, 0);
  ASSERT_NE(blueSteel, 0);
  ASSERT_NE(iron, 0);
  const Image none = shoot({0, 0, 0, 0}, 0);
  const Image gem = shoot({0, 0, 0, 0}, sword);
  const Image stars = shoot({0, 0, 0, 0}, blueSteel);
  const Image plain = shoot({0, 0, 0, 0}, iron);
  ASSERT_EQ(none.size(), size_t(kShotW) * kShotH * 4);
  ASSERT_EQ(gem.size(), none.size());
  ASSERT_EQ(stars.size(), none.size());
  ASSERT_EQ(plain.size(), none.size());
  save("held_none.png", none);
  save("held_gem.png", gem);
  save("held_starry.png", stars);
  save("held_plain.png", plain);

  auto itemPixels = [&](const Image& with, auto&& count) {
    int n = 0;
    for (int y = 0; y < kShotH; ++y)
      for (int x = 0; x < kShotW; ++x)
        if (differs(at(with, x, y), at(none, x, y))) ++n, count(at(with, x, y));
    return n;
  };
  // The sword's glint lifts the lit facets toward white (by at most about a quarter of
  // what is left to white, so it is a sheen rather than a flare).
  int glint = 0, whitest = 0;
  const int swordPixels = itemPixels(gem, [&](const uint8_t* p) {
    glint += std::min({p[0], p[1], p[2]}) > 190;
    whitest = std::max(whitest, int(std::min({p[0], p[1], p[2]})));
  });
  ASSERT_GT(swordPixels, 30);
  EXPECT_GT(glint, 0) << "of " << swordPixels << ", whitest " << whitest;

  // The blue-steel pickaxe: white star points on a dark field; the iron pickaxe's plain
  // texture has neither.
  int star = 0, dark = 0, plainStar = 0, plainDark = 0;
  const int starPixels = itemPixels(stars, [&](const uint8_t* p) {
    star += std::min({p[0], p[1], p[2]}) > 200;
    dark += sum(p) < 120;
  });
  itemPixels(plain, [&](const uint8_t* p) {
    plainStar += std::min({p[0], p[1], p[2]}) > 200;
    plainDark += sum(p) < 120;
  });
  ASSERT_GT(starPixels, 30);
  EXPECT_GT(star, 0) << "of " << starPixels;
  EXPECT_GT(dark, starPixels / 4) << "of " << starPixels;
  EXPECT_GT(dark, plainDark * 2) << plainDark;
}

}  // namespace
