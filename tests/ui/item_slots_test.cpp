/*
 * Checks the slot widgets on their own: item counts, durability bars, slot grids, the inventory
 * layout and the stack at the pointer. The frame helper feeds pointer and buttons into a
 * UiContext, a widget call then adds vertices and may return SlotEvents, and quadsOf turns the
 * vertices of one layer back into rectangles. Drag tests reuse one context over several frames,
 * because the crossed slots are remembered there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/item_slots.h"
#include "ui_fixture.h"

namespace {

using uitest::monoFont;

struct Quad {
  float x0, y0, x1, y1;
  float layer;
  uint32_t colour;
};

// The vertices at i and i + 2 are opposite corners, which is enough for an upright rectangle.
std::vector<Quad> quadsOf(const ui::UiContext& ctx, float layer) {
  std::vector<Quad> out;
  for (size_t i = 0; i + 3 < ctx.vertices.size(); i += 4) {
    const ui::UiVertex& a = ctx.vertices[i];
    const ui::UiVertex& c = ctx.vertices[i + 2];
    if (a.layer == layer) out.push_back({a.x, a.y, c.x, c.y, a.layer, a.colour});
  }
  return out;
}

// The old vertices go, but the context keeps the button state and the crossed slots, so frames
// with the button held after a press count as one drag.
void frame(ui::UiContext& ctx, float x, float y, bool left, bool right = false) {
  ui::beginUiFrame(ctx, left, right, false, x, y, 1.0f);
}

TEST(ItemSlot, ShowsTheCountRightAlignedOnlyAboveOne) {
  const ui::UiFont font = monoFont();
  ui::UiContext ctx;
  frame(ctx, -1, -1, false);
  ui::itemSlot(ctx, font, 1, 7, 1, false, 100, 100, 40, 40, -1, 2, 1, -1, 15, 0xc00a0a0a);
  EXPECT_TRUE(quadsOf(ctx, ui::kLayerGlyph).empty());
  frame(ctx, -1, -1, false);
  ui::itemSlot(ctx, font, 1, 7, 64, false, 100, 100, 40, 40, -1, 2, 1, -1, 15, 0xc00a0a0a);
  const auto glyphs = quadsOf(ctx, ui::kLayerGlyph);
  ASSERT_EQ(glyphs.size(), 2u);
  // "64" is 20 units wide, ending 3 inside the right edge: the pens start at 117 and 127
  // and each box sits 1 right of its pen; the baseline is 3 above the bottom.
  EXPECT_FLOAT_EQ(glyphs[0].x0, 118);
  EXPECT_FLOAT_EQ(glyphs[1].x0, 128);
  EXPECT_FLOAT_EQ(glyphs[0].y0, 137 - 12);
}

TEST(DurabilityBar, ShowsOnlyPartialWearWithTheRampColour) {
  ui::UiContext ctx;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 1.0 is unworn and needs no bar; NaN and values outside 0 to 1 must draw nothing either.
  for (float none : {1.0f, -0.5f, nan, 2.0f}) {
    frame(ctx, -1, -1, false);
    ui::drawDurabilityBar(ctx, 0, 0, 40, 40, none);
    EXPECT_TRUE(ctx.vertices.empty()) << none;
  }
  struct Case {
    float fraction;
    uint32_t colour;
  };
  // The lowest byte is red: 0xff3c2fec reads as 0xec, 0x2f, 0x3c, that is 236, 47, 60.
  const Case cases[] = {
      {0.0f, 0xff3c2fec},   // 236, 47, 60
      {0.5f, 0xff44b4f5},   // 245, 180, 68
      {0.6f, 0xff7ac8f1},   // 40 % of the way to 235, 229, 203
      {0.8f, 0xffd4dbbd},   // a third of the way from 235, 229, 203 to 98, 200, 231
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::durabilityColour(c.fraction), c.colour) << c.fraction;
    frame(ctx, -1, -1, false);
    ui::drawDurabilityBar(ctx, 0, 0, 40, 40, c.fraction);
    const auto q = quadsOf(ctx, ui::kLayerFlat);
    ASSERT_EQ(q.size(), 3u);
    // Frame 3..37 × 33..37, the track one pixel inside, the fill from its left edge.
    EXPECT_FLOAT_EQ(q[0].x0, 3);
    EXPECT_FLOAT_EQ(q[0].x1, 37);
    EXPECT_FLOAT_EQ(q[0].y0, 33);
    EXPECT_FLOAT_EQ(q[0].y1, 37);
    EXPECT_EQ(q[1].colour, 0xff0e0c0cu);
    EXPECT_EQ(q[2].colour, c.colour);
    EXPECT_FLOAT_EQ(q[2].x0, 4);
    // The track is 32 wide: 0.6 gives 19.2, rounded to 19, and 0.8 gives 25.6, rounded to 26. At 0
    // a fill of 1 remains.
    EXPECT_FLOAT_EQ(q[2].x1 - q[2].x0, std::max(1.0f, std::round(c.fraction * 32)));
  }
}

TEST(SlotGrid, RightPressThenDragReportsEachSlotOnce) {
  const ui::UiFont font = monoFont();
  ui::UiContext ctx;
  ui::SlotGridLayout l;
  l.columns = 9;
  l.rows = 1;
  l.cellSize = 40;
  l.gap = 4;
  l.cornerCut = 2;
  // Cell j starts 4 + 44 * j inside the panel and its centre is 20 further, so cell 5 gives 244.
  auto centre = [&](int j) { return ui::UiPoint{l.x + 4 + 44.0f * float(j) + 20, l.y + 24}; };
  auto run = [&](int j, bool right) {
    const ui::UiPoint p = centre(j);
    frame(ctx, p.x, p.y, false, right);
    return ui::slotGrid(ctx, font, 1, 1, l, {}, 9, -1, true);
  };
  ui::SlotEvents e = run(5, true);
  EXPECT_EQ(e.eventSlot, 5);
  EXPECT_EQ(e.rightButton, 1);
  EXPECT_EQ(e.rightDrag, 0);
  EXPECT_EQ(e.hoveredSlot, 5);
  for (int j : {6, 7}) {
    e = run(j, true);
    EXPECT_EQ(e.eventSlot, j);
    EXPECT_EQ(e.rightButton, 1);
    EXPECT_EQ(e.rightDrag, 1);
    e = run(j, true);  // staying on the slot reports nothing more
    EXPECT_EQ(e.eventSlot, -1);
  }
  // The button was never released, so slot 6 still counts as crossed.
  e = run(6, true);  // back onto a slot already crossed
  EXPECT_EQ(e.eventSlot, -1);
}

TEST(SlotGridGroup, LeftDragCollectsCrossedSlotsAndStopsAtTheLastIndex) {
  const ui::UiFont font = monoFont();
  ui::UiContext ctx;
  ui::SlotGridLayout l[2];
  ui::layoutInventoryGrids(l, 0, -1, 0, 0, 40, 4);
  auto at = [&](const ui::SlotGridLayout& g, int j) {
    const ui::UiPoint p = ui::gridCellOrigin(g, j);
    return ui::UiPoint{p.x + 20, p.y + 20};
  };
  // Main grid slots 9 + j, hotbar slots j.
  const ui::UiPoint path[] = {at(l[0], 0), at(l[0], 1), at(l[0], 1), at(l[0], 10), at(l[1], 4), at(l[0], 0)};
  bool first = true;
  for (const ui::UiPoint& p : path) {
    frame(ctx, p.x, p.y, true);
    ui::slotGridGroup(ctx, font, 1, 100, l, 2, {});
    if (first) {
      EXPECT_EQ(ctx.leftDragCount, 1);
    }
    first = false;
  }
  ASSERT_EQ(ctx.leftDragCount, 4);
  EXPECT_EQ(ctx.leftDragSlots[0], 9);
  EXPECT_EQ(ctx.leftDragSlots[1], 10);
  EXPECT_EQ(ctx.leftDragSlots[2], 19);
  EXPECT_EQ(ctx.leftDragSlots[3], 4);
  frame(ctx, -1, -1, false);
  // No grid is drawn in these two frames: beginUiFrame alone clears the list.
  frame(ctx, -1, -1, true);  // a new press starts a new list
  EXPECT_EQ(ctx.leftDragCount, 0);

  // A grid running past slot 1335 keeps only the slots up to it.
  ctx = ui::UiContext{};
  ui::SlotGridLayout tail;
  tail.columns = 10;
  tail.rows = 1;
  tail.cellSize = 40;
  tail.gap = 4;
  tail.firstSlot = 1330;
  tail.slotCount = 10;
  // Cell 5 is slot 1330 + 5 = 1335 and still reacts; cell 6 would be 1336 and is not hovered.
  for (int j : {5, 6}) {
    const ui::UiPoint p = at(tail, j);
    frame(ctx, p.x, p.y, false);
    const ui::SlotEvents e = ui::slotGridGroup(ctx, font, 1, 100, &tail, 1, {});
    EXPECT_EQ(e.hoveredSlot, j == 5 ? 1335 : -1);
  }
}

TEST(InventoryLayout, PlacesTheHotbarBelowAndHighlightsTheSelectedSlot) {
  ui::SlotGridLayout l[2];
  EXPECT_EQ(ui::layoutInventoryGrids(l, 5, 3, 10, 20, 40, 4), 2);
  EXPECT_EQ(l[0].firstSlot, 14);
  EXPECT_EQ(l[0].slotCount, 27);
  EXPECT_EQ(l[0].rows, 3);
  EXPECT_EQ(l[1].firstSlot, 5);
  EXPECT_EQ(l[1].slotCount, 9);
  // The main grid is 3 * 44 + 4 = 136 high and a gap of 8 follows, so the hotbar starts at 164.
  EXPECT_FLOAT_EQ(l[1].y, 20 + 3 * 44 + 4 + 8);
  EXPECT_EQ(l[1].highlightSlot, 8);
  ui::layoutInventoryGrids(l, 5, -1, 10, 20, 40, 4);
  EXPECT_EQ(l[1].highlightSlot, -1);
}

TEST(ItemStack, FollowsThePointerAndSkipsAnEmptyStack) {
  const ui::UiFont font = monoFont();
  ui::UiContext ctx;
  frame(ctx, 200, 100, false);
  ui::drawItemStack(ctx, font, 1, 0, 40, -1, 1, -1);
  EXPECT_TRUE(ctx.vertices.empty());
  ui::drawItemStack(ctx, font, 1, 5, 40, 3, 0.5f, -1);
  const auto icons = quadsOf(ctx, 3);
  ASSERT_EQ(icons.size(), 1u);
  // The icon is 32 wide in a cell of 40 and centred on the pointer: 200 - 16 = 184.
  EXPECT_FLOAT_EQ(icons[0].x0, 184);
  EXPECT_FLOAT_EQ(icons[0].x1, 216);
  // Opacity 0.5 * 255 is 127.5, which becomes 128 in the top byte.
  EXPECT_EQ(icons[0].colour >> 24, 128u);
  EXPECT_EQ(quadsOf(ctx, ui::kLayerGlyph).size(), 1u);
}

}  // namespace
