/*
 * Checks the vertices that the health bar, armour bar, hotbar and overlay items leave in a
 * UiContext. A test opens a frame with beginUiFrame, makes one draw call and reads the vertex
 * list, in which four vertices in a row form one quad. rowOf sorts the quads of an icon row by
 * layer and width, for both bar tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ui/hud_bars.h"
#include "ui_fixture.h"

namespace {

struct Row {
  int empty = 0, full = 0, half = 0;
};

// The two layers tell background icons from filled ones: health 17 gives 15 empty quads plus 8
// full and 1 half.
Row rowOf(const ui::UiContext& ctx, float emptyLayer, float fullLayer) {
  Row r;
  for (size_t i = 0; i + 3 < ctx.vertices.size(); i += 4) {
    const ui::UiVertex& a = ctx.vertices[i];
    const float w = ctx.vertices[i + 1].x - a.x;
    if (a.layer == emptyLayer) ++r.empty;
    if (a.layer == fullLayer) {
      // A half icon is 10 wide and its right edge samples u = 0.5, so the picture is cut in the
      // middle and not squeezed.
      if (w == 10) {
        ++r.half;
        EXPECT_FLOAT_EQ(ctx.vertices[i + 1].u, 0.5f);
      } else {
        ++r.full;
      }
    }
  }
  return r;
}

TEST(HudBars, HeartsPerHealth) {
  struct Case {
    int32_t health;
    int full, half;
  };
  // A heart stands for two health: 17 / 2 gives 8 full and a remainder of 1 for the half. Values
  // over 30 stop at 15 hearts and negative ones count as zero.
  const Case cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 1, 0}, {17, 8, 1}, {30, 15, 0}, {45, 15, 0}, {-4, 0, 0}};
  for (const Case& c : cases) {
    ui::UiContext ctx;
    ui::beginUiFrame(ctx, false, false, false, -1, -1, 1);
    ui::drawHealthBar(ctx, c.health, 100, 500);
    const Row r = rowOf(ctx, ui::kLayerHeartEmpty, ui::kLayerHeartFull);
    EXPECT_EQ(r.empty, 15) << c.health;
    EXPECT_EQ(r.full, c.full) << c.health;
    EXPECT_EQ(r.half, c.half) << c.health;
    EXPECT_FLOAT_EQ(ctx.vertices[0].y, 478);
    EXPECT_FLOAT_EQ(ctx.vertices[4].x, 118);
  }
}

TEST(HudBars, ArmourIconsPerPoints) {
  struct Case {
    float armour;
    int empty, full, half;
  };
  // The scale differs from the hearts: 27 points fill the 15 icons, so 13.5 gives 7.5 icons, drawn
  // as 7 full and 1 half. Zero or less draws nothing, not even empty icons.
  const Case cases[] = {{0, 0, 0, 0}, {-1, 0, 0, 0}, {0.5f, 15, 0, 1}, {13.5f, 15, 7, 1}, {27, 15, 15, 0},
                        {40, 15, 15, 0}};
  for (const Case& c : cases) {
    ui::UiContext ctx;
    ui::beginUiFrame(ctx, false, false, false, -1, -1, 1);
    ui::drawArmorBar(ctx, c.armour, 100, 500);
    const Row r = rowOf(ctx, ui::kLayerArmourEmpty, ui::kLayerArmourFull);
    EXPECT_EQ(r.empty, c.empty) << c.armour;
    EXPECT_EQ(r.full, c.full) << c.armour;
    EXPECT_EQ(r.half, c.half) << c.armour;
    if (!ctx.vertices.empty()) {
      EXPECT_FLOAT_EQ(ctx.vertices[0].y, 458);
    }
  }
}

TEST(HudBars, HotbarMarksTheSelectedSlotAndSitsAtTheBottom) {
  const ui::UiFont font = uitest::monoFont();
  ui::UiContext ctx;
  ui::beginUiFrame(ctx, false, false, false, -1, -1, 1);
  // Nine cells at a step of 44 plus a border of 4 make 400 by 48, so the bar starts at (800 - 400)
  // / 2 = 200 and 600 - 48 = 552.
  const ui::UiPoint at = ui::drawHotbar(ctx, font, {}, 5, 3, 800, 600);
  EXPECT_FLOAT_EQ(at.x, 200);
  EXPECT_FLOAT_EQ(at.y, 552);
  // The highlight ring (0xff787878) around the fourth cell.
  bool ring = false;
  for (const ui::UiVertex& v : ctx.vertices) ring |= v.colour == 0xff787878 && v.x == 200 + 4 + 3 * 44 - 6;
  EXPECT_TRUE(ring);
}

TEST(ModOverlay, DrawsTheFirst128AndSkipsBadItemsWithoutStopping) {
  const ui::UiFont font = uitest::monoFont();
  std::vector<ui::OverlayItem> items(500);
  for (auto& it : items) {
    it.kind = 2;
    it.x2 = 4;
    it.y2 = 4;
    it.colour = 0xff00ff00;
  }
  ui::UiContext ctx;
  ui::beginUiFrame(ctx, false, false, false, -1, -1, 1);
  ui::drawOverlayItems(ctx, font, items.data(), 500, 800, 600);
  EXPECT_EQ(ctx.vertices.size(), 128u * 4);

  const char pool[] = "hi\tthere";
  std::vector<ui::OverlayItem> mixed;
  auto text = [&](uint32_t length) {
    ui::OverlayItem t;
    t.kind = 0;
    t.size = 15;
    t.colour = 0xffffffff;
    t.text = pool;
    t.textLength = length;
    return t;
  };
  mixed.push_back(text(0));    // empty
  // The length goes far beyond the pool, so this item must be dropped before its text is read.
  mixed.push_back(text(257));  // too long
  ui::OverlayItem line;
  line.kind = 1;
  line.x = line.x2 = 10;
  line.y = line.y2 = 10;  // zero length
  line.size = 3;
  mixed.push_back(line);
  ui::OverlayItem far = items[0];
  far.anchor = 9;
  mixed.push_back(far);
  ui::OverlayItem odd = items[0];
  odd.kind = 3;
  mixed.push_back(odd);
  // The two drawable items come last, so they appear only if the five bad ones before them are
  // skipped one by one.
  ui::OverlayItem anchored = items[0];
  anchored.anchor = 3;  // bottom right
  anchored.x = -10;
  anchored.y = -10;
  mixed.push_back(anchored);
  ui::OverlayItem centred = text(8);
  centred.anchor = 4;
  mixed.push_back(centred);
  ui::beginUiFrame(ctx, false, false, false, -1, -1, 1);
  ui::drawOverlayItems(ctx, font, mixed.data(), uint32_t(mixed.size()), 800, 600);
  // The rectangle and the text's 7 glyphs (the tab becomes a blank) with shadows.
  int rects = 0, glyphs = 0;
  for (size_t i = 0; i < ctx.vertices.size(); i += 4) {
    const ui::UiVertex& a = ctx.vertices[i];
    if (a.layer == ui::kLayerFlat) {
      ++rects;
      EXPECT_FLOAT_EQ(a.x, 790);
      EXPECT_FLOAT_EQ(a.y, 590);
    }
    if (a.layer == ui::kLayerGlyph) {
      if (glyphs == 0) {
        // "hi there" is 80 wide and 16 high, centred on (400, 300).
        EXPECT_FLOAT_EQ(a.x, 361);
        EXPECT_FLOAT_EQ(a.y, 292 + 0);
      }
      ++glyphs;
    }
  }
  EXPECT_EQ(rects, 1);
  EXPECT_EQ(glyphs, 7);

  // A line is a quad of its thickness around the segment.
  ui::OverlayItem seg;
  seg.kind = 1;
  seg.x = 10;
  seg.y = 20;
  seg.x2 = 50;
  seg.y2 = 20;
  seg.size = 4;
  ui::beginUiFrame(ctx, false, false, false, -1, -1, 1);
  ui::drawOverlayItems(ctx, font, &seg, 1, 800, 600);
  ASSERT_EQ(ctx.vertices.size(), 4u);
  // Half of the thickness 4 lies on each side of y = 20, which gives 22 and 18.
  EXPECT_FLOAT_EQ(ctx.vertices[0].y, 22);
  EXPECT_FLOAT_EQ(ctx.vertices[2].y, 18);
}

}  // namespace
