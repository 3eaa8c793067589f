/*
 * Drives the inventory, chest, oven and smeltery screens frame by frame and checks what they
 * report and draw. A ViewFixture supplies the slots and the carried stack, while a ScreenDriver
 * keeps the UI context, the screen state and a recording bridge from frame to frame. Gestures
 * therefore depend on the order of the frames: press, held moves, release. The bridge collects
 * clicks as slot, action and a third value, and drags as lists of slots; layout and bars are
 * checked through ScreenLayout and the vertex list.
 */
#include <gtest/gtest.h>

#include "screen_fixture.h"
#include "ui/inventory_screen.h"
#include "ui/smeltery_screen.h"

namespace {

using Click = uitest::RecordingScreenBridge::Click;
using uitest::ScreenDriver;
using uitest::ViewFixture;

constexpr uint16_t kStone = 1, kPickaxe = 257;

TEST(InventoryGestures, DoubleClickWithinAQuarterSecond) {
  struct Case {
    float gap;
    uint8_t second;
  };
  // A gap of 0.2 s makes the second click send action 10, while 0.3 s sends a plain 0 again.
  for (const Case c : {Case{0.2f, 10}, Case{0.3f, 0}}) {
    ScreenDriver d;
    ViewFixture f(0, 5);
    // In the player's own screen five slots come before the hotbar, so 5 + 12 is the clicked slot
    // 17.
    f.set(5 + 12, kStone, 10);
    d.click(f, 17, 1.0f);
    d.click(f, 17, 1.0f + c.gap);
    ASSERT_EQ(d.bridge.clicks.size(), 2u) << c.gap;
    EXPECT_EQ(d.bridge.clicks[0], (Click{17, 0, 0}));
    EXPECT_EQ(d.bridge.clicks[1], (Click{17, c.second, 0})) << c.gap;
  }
}

TEST(InventoryGestures, RightPressThenRightDragPaintsFurtherSlots) {
  ScreenDriver d;
  ViewFixture f(0, 5);
  // The button stays down through all frames: the first slot gets action 1 for the press, the
  // later ones action 3 for the drag.
  for (int k : {20, 21, 22}) {
    const ui::UiPoint p = d.slotCentre(f, k);
    d.frame(f, p.x, p.y, false, true);
    d.frame(f, p.x + 1, p.y, false, true);  // moving inside the slot adds nothing
  }
  const std::vector<Click> want = {{20, 1, 0}, {21, 3, 0}, {22, 3, 0}};
  EXPECT_EQ(d.bridge.clicks, want);
}

TEST(InventoryGestures, ShiftDoubleClickGathersTheHotbarRowOnly) {
  ScreenDriver d;
  ViewFixture f(2, 0);  // no container
  f.set(0, kStone, 5);
  f.set(3, kStone, 7);
  f.set(4, 2, 1);
  f.set(20, kStone, 9);  // main inventory: not gathered
  d.click(f, 3, 1.0f, true);
  d.click(f, 3, 1.1f, true);
  // The first click shifts slot 3; the second sends a shift click for the hotbar slots holding
  // stone, 0 and 3. Nothing removes the stack in between, so slot 3 appears twice, and slot 4 is
  // left out as it holds another item.
  const std::vector<Click> want = {{3, 2, 0}, {0, 2, 0}, {3, 2, 0}};
  EXPECT_EQ(d.bridge.clicks, want);
  // In a chest, a shift double click on a chest slot asks for the first chest slot
  // holding the item.
  ScreenDriver chest;
  ViewFixture c(2, 27);
  c.set(4, kStone, 1);
  c.set(9, kStone, 1);
  chest.click(c, 9, 1.0f, true);
  chest.click(c, 9, 1.1f, true);
  const std::vector<Click> chestWant = {{9, 2, 0}, {4, 9, 0}};
  EXPECT_EQ(chest.bridge.clicks, chestWant);
}

TEST(InventoryGestures, LeftDragSpreadsTheCarriedStackOnRelease) {
  struct Case {
    int slots;
    bool posted;
  };
  // Ten items over 3 slots give 3 each with 1 left on the pointer. Over 11 slots the share would
  // be 0, so the preview leaves the stack whole and the release posts nothing.
  for (const Case c : {Case{3, true}, Case{11, false}}) {
    ScreenDriver d;
    ViewFixture f(2, 0);
    f.carry(kStone, 10);
    std::vector<int> path;
    for (int j = 0; j < c.slots; ++j) path.push_back(9 + j);
    for (int k : path) {
      const ui::UiPoint p = d.slotCentre(f, k);
      d.frame(f, p.x, p.y, true);
    }
    const ui::UiPoint last = d.slotCentre(f, path.back());
    d.frame(f, last.x, last.y, true);  // the preview uses the list of the frame before
    if (c.posted) {
      for (int k : path) EXPECT_EQ(d.state.previewCounts[k], 3) << k;
      EXPECT_EQ(d.state.carriedShown, 1u);
    } else {
      EXPECT_EQ(d.state.carriedShown, 10u);
    }
    d.frame(f, last.x, last.y, false);
    EXPECT_TRUE(d.bridge.clicks.empty()) << "a drag release is not a click";
    if (c.posted) {
      ASSERT_EQ(d.bridge.drags.size(), 1u);
      EXPECT_EQ(d.bridge.drags[0], (std::vector<uint16_t>{9, 10, 11}));
    } else {
      EXPECT_TRUE(d.bridge.drags.empty());
    }
  }
}

TEST(InventoryGestures, DragSkipsTheCraftingResultArmourAndFullSlots) {
  ScreenDriver d;
  ViewFixture f(0, 5);
  f.carry(kStone, 8);
  f.set(5 + 1, kStone, 128);  // a full hotbar slot
  f.set(5 + 2, 2, 1);        // another item
  // Slot 4 is the crafting result, 6 is full, 7 holds another item and 41 is armour; 0, 1 and 8
  // remain, in the order they were crossed.
  for (int k : {0, 4, 1, 6, 7, 5 + 36, 5 + 3}) {
    const ui::UiPoint p = d.slotCentre(f, k);
    d.frame(f, p.x, p.y, true);
  }
  const ui::UiPoint p = d.slotCentre(f, 8);
  d.frame(f, p.x, p.y, true);
  d.frame(f, p.x, p.y, false);
  ASSERT_EQ(d.bridge.drags.size(), 1u);
  EXPECT_EQ(d.bridge.drags[0], (std::vector<uint16_t>{0, 1, 8}));
}

TEST(InventoryGestures, SmelteryAcceptsOneMeltableItemPerMeltingSlot) {
  ScreenDriver d;
  ViewFixture f(4, 9);
  // An interior of 3 by 1 by 3 gives the melting slots 0 to 8, so the player's slots start at 9
  // and 18 is the first one of the main grid.
  f.view.interior[0] = 3;
  f.view.interior[1] = 1;
  f.view.interior[2] = 3;
  f.carry(kStone, 4);  // stone does not melt
  for (int k : {0, 1, 9 + 9}) {
    const ui::UiPoint p = d.slotCentre(f, k);
    d.frame(f, p.x, p.y, true);
  }
  // Leaving the grids with the button down keeps the drag; the release outside still posts the
  // list.
  d.frame(f, -1, -1, true);
  d.frame(f, -1, -1, false);
  ASSERT_EQ(d.bridge.drags.size(), 1u);
  EXPECT_EQ(d.bridge.drags[0], (std::vector<uint16_t>{18})) << "stone cannot go into the melting slots";

  // Iron ingots melt: one each into the melting slots, the player slot takes its share.
  ScreenDriver m;
  f.carry(266, 9);
  f.set(1, 266, 1);  // already holding one: full for a melting slot
  for (int k : {0, 1, 2, 9 + 9}) {
    const ui::UiPoint p = m.slotCentre(f, k);
    m.frame(f, p.x, p.y, true);
  }
  m.frame(f, -1, -1, true);
  // Three slots share 9 ingots, 3 each, but a melting slot takes just one. 1 + 1 + 3 are placed,
  // which leaves 4 on the pointer.
  EXPECT_EQ(m.state.previewCounts[0], 1);
  EXPECT_EQ(m.state.previewCounts[2], 1);
  EXPECT_EQ(m.state.previewCounts[18], 3);
  EXPECT_EQ(m.state.carriedShown, 4u);
  m.frame(f, -1, -1, false);
  ASSERT_EQ(m.bridge.drags.size(), 1u);
  EXPECT_EQ(m.bridge.drags[0], (std::vector<uint16_t>{0, 2, 18}));
}

TEST(InventoryGestures, DropsOutsideTheScreenButNotOnTheMoltenColumn) {
  ScreenDriver d;
  ViewFixture f(2, 0);
  f.carry(kStone, 3);
  d.frame(f, 5, 5, true);
  d.frame(f, 5, 5, true);  // held: no second drop
  d.frame(f, 5, 5, false);
  d.frame(f, 5, 5, false, true);
  // Outside the screen a left press sends action 4 and a right press action 5, both with slot 0.
  const std::vector<Click> want = {{0, 4, 0}, {0, 5, 0}};
  EXPECT_EQ(d.bridge.clicks, want);

  ScreenDriver s;
  ViewFixture m(4, 9);
  m.view.interior[0] = m.view.interior[1] = m.view.interior[2] = 1;
  m.carry(kStone, 3);
  const ui::ScreenLayout l = ui::layoutInventoryScreen(s.ctx, s.font, m.view, s.state, uitest::kScreenW,
                                                       uitest::kScreenH);
  const ui::UiRect player = ui::gridsBounds(l.grids, l.playerGrid, 2);
  // This point lies 76 above the player's grids, on the molten column, where a press must not drop
  // the carried stack.
  s.frame(m, player.x + 10, player.y - 16 - 60, true);
  EXPECT_TRUE(s.bridge.clicks.empty());
}

TEST(InventoryScreen, EmptyArmourSlotsShowTheirOutline) {
  ScreenDriver d;
  ViewFixture f(0, 5);
  f.set(5 + 36, 350, 1);  // a helmet worn; the chestplate slot is empty
  d.frame(f, -1, -1, false);
  const ui::ScreenLayout l = ui::layoutInventoryScreen(d.ctx, d.font, f.view, d.state, uitest::kScreenW,
                                                       uitest::kScreenH);
  const ui::SlotGridLayout& armour = l.grids[2];
  auto outlineIn = [&](int piece) {
    const ui::UiPoint p = ui::gridCellOrigin(armour, piece);
    int n = 0;
    for (const ui::UiVertex& v : d.ctx.vertices) {
      // Counts vertices of the outline colour inside the 40 wide cell, with a margin of 3 that
      // keeps its border out. Four vertices make a quad, so 36 * 4 asks for at least 36 quads.
      n += v.colour == 0xff4a4a4a && v.x > p.x + 3 && v.x < p.x + 37 && v.y > p.y + 3 && v.y < p.y + 37;
    }
    return n;
  };
  EXPECT_EQ(outlineIn(0), 0);
  EXPECT_GE(outlineIn(1), 36 * 4);
  EXPECT_GE(outlineIn(3), 16 * 4);
}

TEST(InventoryScreen, ChestRowsAndOvenBars) {
  ScreenDriver d;
  ViewFixture chest(2, 10);
  const ui::ScreenLayout l = ui::layoutInventoryScreen(d.ctx, d.font, chest.view, d.state, 800, 600);
  EXPECT_EQ(l.grids[0].columns, 9);
  EXPECT_EQ(l.grids[0].rows, 2);
  // Ten slots need two rows of nine: 2 * 44 + 4 = 92 high, then a gap of 16 to the player's grid.
  EXPECT_FLOAT_EQ(l.grids[l.playerGrid].y - l.grids[0].y, 92 + 16);

  ViewFixture oven(3, 3);
  oven.view.cookProgress = 150;
  oven.view.fuelLeft = 1;
  oven.view.fuelMax = 4;
  d.frame(oven, -1, -1, false);
  const ui::ScreenLayout o = ui::layoutInventoryScreen(d.ctx, d.font, oven.view, d.state, 800, 600);
  const float trackX = o.grids[0].x + 48, trackLen = o.grids[2].x - trackX;
  bool track = false, fill = false, fuel = false;
  for (size_t i = 0; i + 3 < d.ctx.vertices.size(); i += 4) {
    const ui::UiVertex& a = d.ctx.vertices[i];
    const float w = d.ctx.vertices[i + 1].x - a.x;
    track |= a.colour == 0xff5a5a5a && a.x == trackX && w == trackLen;
    // Progress 150 fills half of the track, and fuel 1 of 4 gives a bar of 48 / 4 = 12.
    fill |= a.colour == 0xffd8d8d8 && a.x == trackX && w == trackLen / 2;
    fuel |= a.colour == 0xffd87f2a && w == 12 && a.y == o.grids[1].y + 48 + 2;
  }
  EXPECT_TRUE(track);
  EXPECT_TRUE(fill);
  EXPECT_TRUE(fuel);
}

TEST(InventoryScreen, TooltipShowsDurability) {
  struct Case {
    uint16_t max, wear;
    int shown;
  };
  // The percentage is cut down, not rounded: 996 of 1000 left shows 99. A fully worn tool still
  // shows 1, and an item without a maximum shows 100.
  for (const Case c : {Case{100, 1, 99}, Case{100, 100, 1}, Case{100, 0, 100}, Case{1000, 4, 99}, Case{0, 0, 100}}) {
    EXPECT_EQ(ui::durabilityPercent(c.max, c.wear), c.shown) << c.max << " " << c.wear;
  }
  ScreenDriver d;
  ViewFixture f(0, 5);
  f.set(5, kPickaxe, 1, 3);
  const ui::UiPoint p = d.slotCentre(f, 5);
  d.frame(f, p.x, p.y, false);
  EXPECT_EQ(d.state.hoveredSlot, 5);
  EXPECT_TRUE(uitest::quadsIn(d.ctx, ui::kLayerFlat, p.x + 14, p.y + 18, 1, 1) > 0 ||
              uitest::flatColourAt(d.ctx, p.x + 14, p.y + 18) == 0xe8101014);
  // The hovered slot outlives the frame, so closing has to reset it.
  ui::inventoryScreenClosed(d.state);
  EXPECT_EQ(d.state.hoveredSlot, -1);
}

TEST(SmelteryScreen, MeltingGridPagesWithTheWheel) {
  ScreenDriver d;
  ViewFixture f(4, 40);
  f.view.interior[0] = 3;
  f.view.interior[1] = 2;
  f.view.interior[2] = 3;
  ui::ScreenLayout l = ui::layoutInventoryScreen(d.ctx, d.font, f.view, d.state, 1280, 720);
  ASSERT_GE(l.meltGrid, 0);
  // The count comes from the interior, 3 * 2 * 3 = 18, and not from the 40 slots of the container.
  EXPECT_EQ(l.meltSlots, 18);
  EXPECT_EQ(l.grids[l.meltGrid].columns, 9);
  EXPECT_EQ(l.grids[l.meltGrid].rows, 2);
  EXPECT_EQ(l.meltRows, l.meltVisible) << "no scroll bar";

  ViewFixture big(4, 100);
  big.view.interior[0] = big.view.interior[1] = 5;
  big.view.interior[2] = 4;
  l = ui::layoutInventoryScreen(d.ctx, d.font, big.view, d.state, 1280, 720);
  // 100 slots in 9 columns need 12 rows and 4 are visible, so the last page row is 12 - 4 = 8,
  // where the wheel of -100 stops.
  EXPECT_EQ(l.meltRows, 12);
  EXPECT_EQ(l.meltVisible, 4);
  const ui::SlotGridLayout m = l.grids[l.meltGrid];
  const float cx = m.x + 30, cy = m.y + 30;
  d.wheel = -3;
  ui::beginUiFrame(d.ctx, false, false, false, cx, cy, 1);
  // The wheel goes in by pointer and the screen takes out what it used, so -3 moves three rows and
  // leaves 0.
  ui::drawInventoryScreen(d.ctx, d.font, d.bridge, d.state, big.view, 1280, 720, 1, {&d.wheel, false});
  EXPECT_EQ(d.state.pageRow, 3);
  EXPECT_FLOAT_EQ(d.wheel, 0);
  // The thumb is a third of the grid's height, a quarter of the way down.
  const float h = ui::gridPanelHeight(m), tx = m.x + ui::gridPanelWidth(m) + 4;
  bool thumb = false;
  for (size_t i = 0; i + 3 < d.ctx.vertices.size(); i += 4) {
    const ui::UiVertex& a = d.ctx.vertices[i];
    const float qh = d.ctx.vertices[i + 2].y - a.y;
    thumb |= a.colour == 0xff8a8a8a && a.x == tx && std::abs(qh - h / 3) < 0.01f && std::abs(a.y - m.y - h / 4) < 0.01f;
  }
  EXPECT_TRUE(thumb);
  d.wheel = -100;
  ui::beginUiFrame(d.ctx, false, false, false, cx, cy, 1);
  ui::drawInventoryScreen(d.ctx, d.font, d.bridge, d.state, big.view, 1280, 720, 1, {&d.wheel, false});
  EXPECT_EQ(d.state.pageRow, 8);
  // Fractional wheels step by 2.5: 2.0 makes no step, 2.6 one and keeps the rest.
  d.wheel = 2.0f;
  ui::beginUiFrame(d.ctx, false, false, false, cx, cy, 1);
  ui::drawInventoryScreen(d.ctx, d.font, d.bridge, d.state, big.view, 1280, 720, 1, {&d.wheel, true});
  EXPECT_EQ(d.state.pageRow, 8);
  d.wheel = 2.6f;
  ui::beginUiFrame(d.ctx, false, false, false, cx, cy, 1);
  ui::drawInventoryScreen(d.ctx, d.font, d.bridge, d.state, big.view, 1280, 720, 1, {&d.wheel, true});
  EXPECT_EQ(d.state.pageRow, 7);
  EXPECT_NEAR(d.wheel, 0.1f, 1e-5);
  // Elsewhere the wheel is dropped.
  d.wheel = 5;
  ui::beginUiFrame(d.ctx, false, false, false, 1, 1, 1);
  ui::drawInventoryScreen(d.ctx, d.font, d.bridge, d.state, big.view, 1280, 720, 1, {&d.wheel, false});
  EXPECT_EQ(d.state.pageRow, 7);
  EXPECT_FLOAT_EQ(d.wheel, 0);
}

TEST(SmelteryScreen, ShiftRightPressOnTheInputGridAsksForAction9) {
  ScreenDriver d;
  ViewFixture f(4, 9);
  f.view.interior[0] = 3;
  f.view.interior[1] = 1;
  f.view.interior[2] = 3;
  // Slot 2 is a melting slot and gets action 9; slot 13 belongs to the player and gets the usual
  // shift click 2. The release frame in between makes the second a fresh press and not a drag.
  for (int k : {2, 9 + 4}) {
    const ui::UiPoint p = d.slotCentre(f, k);
    d.frame(f, p.x, p.y, false, true, true);
    d.frame(f, p.x, p.y, false, false, true);
  }
  const std::vector<Click> want = {{2, 9, 0}, {13, 2, 0}};
  EXPECT_EQ(d.bridge.clicks, want);
}

}  // namespace
