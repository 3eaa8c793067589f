// Name tags: the ray through the chunk copies, and where and how strongly a tag is drawn.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "app/camera_motion.h"
#include "app/name_tags.h"
#include "tests/app/fake_font.h"
#include "world/chunk.h"

namespace {

constexpr uint16_t kStone = 1, kGlass = 157, kLavaTank = 158, kLeaves = 7, kSlab = 100, kAir = 0;

class NameTagRay : public ::testing::Test {
 protected:
  app::ChunkCopyStore store;
  std::unordered_map<core::IVec3, std::shared_ptr<world::Chunk>, client::ChunkPositionHash> chunks;
  world::Chunk& chunk(core::IVec3 c) {
    auto& p = chunks[c];
    if (!p) {
      p = std::make_shared<world::Chunk>();
      store[c] = p;
    }
    return *p;
  }
  // An air chunk at every chunk position the test names.
  void air(core::IVec3 c) { chunk(c).setUniformBlock(kAir); }
  void set(int x, int y, int z, uint16_t id) {
    world::Chunk& c = chunk({core::floorDiv(x, 16), core::floorDiv(y, 16), core::floorDiv(z, 16)});
    c.setBlock(core::floorMod(x, 16), core::floorMod(y, 16), core::floorMod(z, 16), id);
  }
};

TEST_F(NameTagRay, CountsBlockingCellsOnlyAndStopsAtEight) {
  air({0, 0, 0});
  air({-1, 0, 0});
  struct Case {
    uint16_t id;
    uint32_t want;
  } cases[] = {{kStone, 1}, {kGlass, 0}, {kLavaTank, 0}, {kLeaves, 1}, {kSlab, 1}, {kAir, 0}};
  for (const Case& c : cases) {
    set(3, 1, 1, c.id);
    EXPECT_EQ(app::castVoxelRay(store, {0.5f, 1.5f, 1.5f}, {6.5f, 1.5f, 1.5f}), c.want) << c.id;
    // The same wall across the chunk border on the negative side.
    set(-3, 1, 1, c.id);
    EXPECT_EQ(app::castVoxelRay(store, {0.5f, 1.5f, 1.5f}, {-5.5f, 1.5f, 1.5f}), c.want) << c.id;
    set(3, 1, 1, kAir);
    set(-3, 1, 1, kAir);
  }
  for (int x = 1; x <= 12; ++x) set(x, 1, 1, kStone);
  EXPECT_EQ(app::castVoxelRay(store, {0.5f, 1.5f, 1.5f}, {14.5f, 1.5f, 1.5f}), 8u);
  EXPECT_EQ(app::castVoxelRay(store, {0.5f, 1.5f, 1.5f}, {7.5f, 1.5f, 1.5f}), 7u);
}

TEST_F(NameTagRay, SameCellShortRaysAndMissingChunksCountNothing) {
  chunk({0, 0, 0}).setUniformBlock(kStone);  // a solid chunk: only entered cells count
  EXPECT_EQ(app::castVoxelRay(store, {1.1f, 1.1f, 1.1f}, {1.9f, 1.8f, 1.2f}), 0u);
  EXPECT_EQ(app::castVoxelRay(store, {1.5f, 1.5f, 1.5f}, {1.50005f, 1.5f, 1.5f}), 0u);
  EXPECT_EQ(app::castVoxelRay(store, {1.5f, 1.5f, 1.5f}, {4.5f, 1.5f, 1.5f}), 3u);
  // Chunk (1, 0, 0) is not in the store: its cells never count.
  EXPECT_EQ(app::castVoxelRay(store, {15.5f, 1.5f, 1.5f}, {30.5f, 1.5f, 1.5f}), 0u);
}

TEST_F(NameTagRay, DiagonalRayEntersEveryCellAlongTheWay) {
  // A stair of stone along the diagonal: the ray passes through each of them.
  air({0, 0, 0});
  for (int i = 1; i <= 3; ++i) set(i, i, i, kStone);
  EXPECT_EQ(app::castVoxelRay(store, {0.5f, 0.5f, 0.5f}, {4.5f, 4.5f, 4.5f}), 3u);
}

// A camera at the origin looking down -z (identity view) with a 90-degree projection.
class NameTagDraw : public NameTagRay {
 protected:
  ui::UiContext ctx;
  ui::UiFont font = apptest::fakeFont();
  float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float proj[16];
  void SetUp() override {
    app::perspective(proj, 90, 1, false);
    ui::beginUiFrame(ctx, false, false, false, 0, 0, 2.0f);
  }
  app::NameTagView tagView(float w = 400, float h = 400) {
    app::NameTagView v;
    v.view = view;
    v.proj = proj;
    v.width = w;
    v.height = h;
    v.eye = {0, -2.25f, 0};  // level with the feet: the distance is the depth
    return v;
  }
  // A player d blocks ahead whose tag anchor sits on the view axis.
  static client::PlayerFigureRecord playerAt(float d, const char* name = "Ann") {
    client::PlayerFigureRecord p;
    p.position = {0, -2.25f, -d};
    std::snprintf(p.name, sizeof(p.name), "%s", name);
    return p;
  }
  int draw(const client::PlayerFigureRecord* players, int n, app::NameTagView v) {
    ui::beginUiFrame(ctx, false, false, false, 0, 0, 2.0f);
    app::drawNameTags(ctx, font, store, players, n, v);
    return static_cast<int>(ctx.vertices.size());
  }
  uint8_t boxAlpha() const { return static_cast<uint8_t>(ctx.vertices[0].colour >> 24); }
  float boxWidthPixels() const { return ctx.vertices[1].x - ctx.vertices[0].x; }
};

TEST_F(NameTagDraw, DistanceLimitScaleAndPlacement) {
  client::PlayerFigureRecord p = playerAt(5);
  p.position = {0, -2.25f, -96};
  EXPECT_GT(draw(&p, 1, tagView()), 0);
  p.position = {0, -2.25f, -96.01f};
  EXPECT_EQ(draw(&p, 1, tagView()), 0);

  // Text "Ann" = 30 atlas pixels = 15 UI units at pixel scale 2; box = w*scale + 10*scale.
  struct Case {
    float d, scale;
  } cases[] = {{5, 1}, {9, 1}, {15, 0.6f}, {21.43f, 0.42f}, {21.0f, 0.428571f}, {60, 0.42f}};
  for (const Case& c : cases) {
    p = playerAt(c.d);
    ASSERT_GT(draw(&p, 1, tagView()), 0) << c.d;
    const float scale = std::clamp(9 / c.d, 0.42f, 1.0f);
    EXPECT_NEAR(scale, c.scale, 0.001f) << c.d;
    EXPECT_NEAR(boxWidthPixels(), (15 * scale + 10 * scale) * 2, 0.01f) << c.d;
    // Centred on the view axis: box left = centre - w*scale/2 - 5*scale, in pixels.
    EXPECT_NEAR(ctx.vertices[0].x, (200 - 7.5f * scale - 5 * scale) * 2, 0.01f) << c.d;
  }
}

TEST_F(NameTagDraw, TagsSitOnTheWindowSurfaceGiven) {
  // The surface is the window's in UI units; a 1280 x 720 window at UI scale 2 is
  // 640 x 360 units, and a player straight ahead has the tag's centre at (320, 180)
  // whatever the render size behind it.
  const client::PlayerFigureRecord p = playerAt(5);
  ASSERT_GT(draw(&p, 1, tagView(640, 360)), 0);
  const float centre = (ctx.vertices[0].x + ctx.vertices[1].x) * 0.5f / 2;
  EXPECT_NEAR(centre, 320, 0.01f);
  EXPECT_NEAR(ctx.vertices[0].y / 2, 180 - 2, 0.01f);
}

TEST_F(NameTagDraw, SkippedRecordsAndScreenBounds) {
  client::PlayerFigureRecord unnamed = playerAt(5, "");
  client::PlayerFigureRecord dying = playerAt(5);
  dying.death = 0.1f;
  client::PlayerFigureRecord behind = playerAt(-5);
  client::PlayerFigureRecord farSide = playerAt(5);
  farSide.position.x = 5 * 1.6f;  // ndc x 1.6
  client::PlayerFigureRecord slightlyOff = playerAt(5);
  slightlyOff.position.x = 5 * 1.2f;
  for (const client::PlayerFigureRecord* p : {&unnamed, &dying, &behind, &farSide}) EXPECT_EQ(draw(p, 1, tagView()), 0);
  EXPECT_GT(draw(&slightlyOff, 1, tagView()), 0);
  // No atlas: nothing at all.
  font.texture = gfx::kInvalidHandle;
  EXPECT_EQ(draw(&slightlyOff, 1, tagView()), 0);
}

TEST_F(NameTagDraw, WallsAndSneakingFadeTheTag) {
  air({0, 0, -1});
  air({0, -1, -1});
  client::PlayerFigureRecord p = playerAt(10);
  p.position = {0.5f, -1.7f + 0.5f, -9.5f};  // head at (0.5, 0.5, -9.5), on the eye's row
  struct Case {
    int walls;
    bool sneaking;
    uint16_t id;
    float alpha;
  } cases[] = {{0, false, kStone, 1.0f},   {1, false, kStone, 0.9125f}, {1, true, kStone, 0.5625f},
               {1, false, kGlass, 1.0f},   {8, false, kStone, 0.3f},    {9, false, kStone, 0.3f},
               {9, true, kStone, 0.3f}};
  const core::Vec3 eye{0.5f, 0.5f, -0.5f};
  for (const Case& c : cases) {
    for (int z = -2; z >= -10; --z) set(0, 0, z, kAir);
    for (int k = 0; k < c.walls; ++k) set(0, 0, -2 - k, c.id);
    p.flag = c.sneaking ? 1 : 0;
    app::NameTagView v = tagView();
    v.eye = eye;
    ASSERT_GT(draw(&p, 1, v), 0);
    EXPECT_EQ(boxAlpha(), static_cast<uint8_t>(c.alpha * 128 + 0.5f)) << c.walls << " " << c.id;
    // The text's own colour carries the same alpha on 255.
    EXPECT_EQ(ctx.vertices.back().colour >> 24, static_cast<uint32_t>(c.alpha * 255 + 0.5f)) << c.walls;
  }
}

TEST_F(NameTagDraw, SeatedPlayersTagSitsLower) {
  client::PlayerFigureRecord p = playerAt(5);
  ASSERT_GT(draw(&p, 1, tagView()), 0);
  const float standing = ctx.vertices[0].y;
  p.riding = 1;
  ASSERT_GT(draw(&p, 1, tagView()), 0);
  EXPECT_GT(ctx.vertices[0].y, standing);
}

}  // namespace
