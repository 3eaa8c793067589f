/*
 * Checks the smeltery's pattern matching, its amount texts and what its screens draw and request.
 * The matching and text functions are called directly with small tables. Drawing is judged from
 * the context's vertex list, where four vertices in a row form a quad, found by its layer. The
 * casting test plays a sequence of frames in which the screen state outlives each frame: a metal
 * is picked up, painted into the pattern and cast, and the recording bridge shows which requests
 * went out. Its steps build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "screen_fixture.h"
#include "ui/smeltery_screen.h"

namespace {

using uitest::ScreenDriver;
using uitest::ViewFixture;

// In every matching row but the first, the units are nine per filled cell: the chestplate fills 8
// cells and needs 72. The single cell is the exception, with 18 units for two ingots.
TEST(CastPattern, ShapesAndMetalsPickTheCast) {
  struct Case {
    const char* rows;  // 4 rows of 4, '.' empty, digits metals (A = 10)
    uint16_t item;
    uint32_t units;
    uint8_t count;
  };
  const Case cases[] = {
      {"1... .... .... ....", 266, 18, 2},   // one iron cell: two ingots
      {".... .111 .... ....", 306, 27, 1},   // iron pickaxe head, anywhere in the grid
      {".... .121 .... ....", 0, 0, 0},      // mixed metals
      {"A... .... .... ....", 0, 0, 0},      // carbon casts nothing
      {"22.. 2... .... ....", 412, 27, 1},   // axe head, 11 / 10
      {"..99 ...9 .... ....", 419, 27, 1},   // axe head, 11 / 01
      {"33.. .... .... ....", 313, 18, 1},   // hoe head
      {"4... 4... .... ....", 319, 18, 1},   // sword blade
      {"555. 5.5. .... ....", 354, 45, 1},   // helmet
      {"6.6. 666. 666. ....", 365, 72, 1},   // chestplate
      {"777. 7.7. 7.7. ....", 376, 63, 1},   // leggings
      {"8.8. 8.8. .... ....", 387, 36, 1},   // boots
      {"11.. 11.. .... ....", 0, 0, 0},      // a 2 × 2 block is no shape
      {".... .... .... ....", 0, 0, 0},
  };
  for (const Case& c : cases) {
    uint8_t cells[16] = {};
    // Counts cells only; the spaces between rows are skipped without advancing it, so each table
    // string must hold exactly 16 other characters.
    int i = 0;
    for (const char* p = c.rows; *p; ++p) {
      if (*p == ' ') continue;
      cells[i++] = *p == '.' ? 0 : *p == 'A' ? 10 : uint8_t(*p - '0');
    }
    const ui::CastMatch m = ui::matchCastPattern(cells);
    EXPECT_EQ(m.item, c.item) << c.rows;
    EXPECT_EQ(m.units, c.units) << c.rows;
    EXPECT_EQ(m.count, c.count) << c.rows;
  }
  // Metal 11 lies above the table's highest number, 10, and must match nothing although a lone
  // cell is otherwise a valid shape.
  uint8_t bad[16] = {11};
  EXPECT_EQ(ui::matchCastPattern(bad).item, 0);
}

TEST(SmelteryText, IngotsAndMillilitres) {
  // Nine nuggets make an ingot, so 20 is 2 × 9 + 2. A zero remainder is left out, except that an
  // amount of zero still reads as nuggets.
  const std::pair<uint32_t, const char*> ingots[] = {
      {0, "0 nuggets"}, {1, "1 nugget"}, {8, "8 nuggets"}, {9, "1 ingot"}, {10, "1 ingot, 1 nugget"},
      {20, "2 ingots, 2 nuggets"}, {27, "3 ingots"}};
  for (const auto& [units, text] : ingots) EXPECT_EQ(ui::formatIngots(units), text) << units;
  const std::pair<uint32_t, const char*> ml[] = {{0, "0 mL"},         {999, "999 mL"},
                                                 {8000, "8,000 mL"},  {1234567, "1,234,567 mL"},
                                                 {100000, "100,000 mL"}, {4294967295u, "4,294,967,295 mL"}};
  for (const auto& [amount, text] : ml) EXPECT_EQ(ui::formatMillilitres(amount), text) << amount;
  EXPECT_STREQ(ui::metalName(8), "Molten Blue Steel");
  EXPECT_STREQ(ui::metalName(11), "?");
}

// The heights of the molten bands, bottom first.
std::vector<float> bands(const ui::UiContext& ctx) {
  std::vector<float> out;
  for (size_t i = 0; i + 3 < ctx.vertices.size(); i += 4) {
    const ui::UiVertex& a = ctx.vertices[i];
    // The half steps keep exact float comparison out of it: whole layers from -11 down to -20
    // count as bands, and the frame's quads do not.
    if (a.layer < -10.5f && a.layer > -20.5f) out.push_back(ctx.vertices[i + 2].y - a.y);
  }
  return out;
}

TEST(MoltenColumn, BandsInProportionWithAFiveUnitFloor) {
  ui::UiContext ctx;
  ui::InventoryScreen state;
  ViewFixture f(4, 9);
  const ui::UiRect r{0, 0, 200, 123};  // inner height 120
  ui::beginUiFrame(ctx, false, false, false, -1, -1, 1);
  // -1 means no layer was pressed; the pointer is kept outside the column until the last step.
  EXPECT_EQ(ui::drawMoltenColumn(ctx, state, r, f.view), -1);
  EXPECT_EQ(ctx.vertices.size(), 8u) << "an empty pool draws only the frame";

  f.view.poolCapacity = 1296;
  f.view.layerCount = 2;
  f.view.layers[0] = {1, 9};
  f.view.layers[1] = {2, 81};
  ui::beginUiFrame(ctx, false, false, false, -1, -1, 1);
  ui::drawMoltenColumn(ctx, state, r, f.view);
  std::vector<float> h = bands(ctx);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_FLOAT_EQ(h[0], 5);  // 9 × 120 / 1296 is below the floor
  EXPECT_FLOAT_EQ(h[1], 81.0f * 120 / 1296);

  ui::ContainerView tall = f.view;
  // The two layers now fill the pool exactly, giving 9 × 120 / 90 = 12 and 108. Neither needs the
  // floor, so the true 1 : 9 ratio shows. The change is made on a copy because the next step needs
  // the capacity of 1296 again.
  tall.poolCapacity = 90;
  ui::beginUiFrame(ctx, false, false, false, -1, -1, 1);
  ui::drawMoltenColumn(ctx, state, r, tall);
  h = bands(ctx);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_NEAR(h[1] / h[0], 9.0f, 1e-4);
  EXPECT_NEAR(h[0] + h[1], 120.0f, 1e-3);

  f.view.layerCount = 1;
  f.view.layers[0] = {3, 1};
  ui::beginUiFrame(ctx, false, false, false, -1, -1, 1);
  ui::drawMoltenColumn(ctx, state, r, f.view);
  h = bands(ctx);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_FLOAT_EQ(h[0], 5);

  // A press on the layer picks it and names it.
  ui::beginUiFrame(ctx, true, false, false, 50, 118, 1);
  EXPECT_EQ(ui::drawMoltenColumn(ctx, state, r, f.view), 0);
  EXPECT_STREQ(state.panelText, "Molten Copper: 1 nugget");
}

// Runs at 1280 × 720 with a frame function of its own, since ScreenDriver's is fixed to 800 × 600.
// The layout call and both draw calls must agree on that size or the computed points miss their
// targets.
TEST(SmeltingTable, CarryPaintAndCastARow) {
  ScreenDriver d;
  ViewFixture f(5, 1);
  f.view.smelteryPresent = 1;
  f.view.layerCount = 1;
  f.view.layers[0] = {1, 90};
  f.view.itemIcon = [](uint16_t item) { return float(item); };
  const ui::ScreenLayout l = ui::layoutInventoryScreen(d.ctx, d.font, f.view, d.state, 1280, 720);
  const ui::UiRect box = ui::gridsBounds(l.grids, l.playerGrid, 2);
  // The table is 524 wide, centred over the slot grids: 256 up to the pattern, 180 for the
  // pattern, 40 of gap and a 48 wide result slot. The pattern's 180 is 4 + 4 × 44.
  const float x0 = box.x + (box.w - 524) / 2, y0 = box.y - 196;
  // Centre of pattern cell i, counted row by row at a 44 pitch. Cell 5 is column 1, row 1, so it
  // lies at x0 + 324, y0 + 68.
  auto cell = [&](int i) { return ui::UiPoint{x0 + 256 + 4 + 44.0f * float(i % 4) + 20, y0 + 4 + 44.0f * float(i / 4) + 20}; };
  auto frame = [&](ui::UiPoint p, bool left, bool right = false, bool shift = false) {
    ui::beginUiFrame(d.ctx, left, right, shift, p.x, p.y, 1);
    ui::drawInventoryScreen(d.ctx, d.font, d.bridge, d.state, f.view, 1280, 720, 1, {});
    ui::drawInventoryPointer(d.ctx, d.font, d.state, f.view, 1280, 720);
  };
  const ui::UiPoint layerSlot{x0 + 24, y0 + 88 + 24};
  frame(layerSlot, false);
  EXPECT_STREQ(d.state.panelText, "") << "shown and cleared within the frame";
  frame(layerSlot, true);
  frame(layerSlot, false);
  EXPECT_EQ(d.state.carriedMetal, 1);
  // Press on cell 4 and paint across 5 and 6.
  for (int i : {4, 5, 6}) frame(cell(i), true);
  // The release ends the stroke. Cell 7 was never under the pointer and must stay empty.
  frame(cell(6), false);
  EXPECT_EQ(d.state.painting, 0);
  EXPECT_EQ(d.state.pattern[4], 1);
  EXPECT_EQ(d.state.pattern[5], 1);
  EXPECT_EQ(d.state.pattern[6], 1);
  EXPECT_EQ(d.state.pattern[7], 0);
  // A press beside everything drops the carried metal; the result then casts.
  frame({5, 5}, true);
  frame({5, 5}, false);
  EXPECT_EQ(d.state.carriedMetal, 0);
  EXPECT_TRUE(d.bridge.clicks.empty()) << "nothing carried: no drop";
  const ui::UiPoint result{x0 + 256 + 180 + 40 + 24, y0 + (180 - 48) / 2 + 24};
  // A left press with shift sends flag 1 and the right press without shift sends flag 0. The
  // release between them must send nothing, hence two casts from three frames.
  frame(result, true, false, true);
  frame(result, false, false, true);
  frame(result, false, true);
  ASSERT_EQ(d.bridge.casts.size(), 2u);
  EXPECT_EQ(d.bridge.casts[0].flag, 1);
  EXPECT_EQ(d.bridge.casts[1].flag, 0);
  EXPECT_EQ(d.bridge.casts[0].pattern[5], 1);
  // A right press empties a cell.
  frame(cell(5), false);
  // The frame before lifted the right button, still down from the result slot, so this counts as a
  // new press.
  frame(cell(5), false, true);
  EXPECT_EQ(d.state.pattern[5], 0);
  // The layer pick from the column.
  frame({x0 + 20, y0 + 70}, true);
  // The whole list is compared, so the earlier presses on the layer slot must not have sent a
  // pick.
  EXPECT_EQ(d.bridge.picks, (std::vector<int32_t>{0}));
}

TEST(SmelteryScreen, GaugeFillsToTheLavaShare) {
  ScreenDriver d;
  ViewFixture f(4, 9);
  f.view.interior[0] = 3;
  f.view.interior[1] = 1;
  f.view.interior[2] = 3;
  // A quarter of the capacity, so the lava quad must take a quarter of the gauge's inner height.
  f.view.lavaAmount = 500;
  f.view.lavaCapacity = 2000;
  d.frame(f, -1, -1, false);
  const ui::ScreenLayout l = ui::layoutInventoryScreen(d.ctx, d.font, f.view, d.state, uitest::kScreenW,
                                                       uitest::kScreenH);
  const ui::UiRect box = ui::gridsBounds(l.grids, l.playerGrid, 2);
  bool lava = false;
  for (size_t i = 0; i + 3 < d.ctx.vertices.size(); i += 4) {
    const ui::UiVertex& a = d.ctx.vertices[i];
    if (a.layer != ui::kLayerLava) continue;
    lava = true;
    EXPECT_FLOAT_EQ(a.x, box.x - 82 + 3);
    EXPECT_NEAR(d.ctx.vertices[i + 2].y - a.y, (box.h - 3) / 4, 1e-3);
    // The texture coordinate follows the screen position, growing by 1 every 160 units, and not
    // the quad's own corner.
    EXPECT_FLOAT_EQ(a.u, 0.00625f * a.x);
  }
  // Without this the test would pass when no lava quad was drawn at all.
  EXPECT_TRUE(lava);
}

}  // namespace
