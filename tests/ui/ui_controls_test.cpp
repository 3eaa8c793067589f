// Controls: button colours and clicks, the slider's value, the tooltip's placement and
// the list panel's columns.

#include <gtest/gtest.h>

#include <cmath>

#include "ui/ui_controls.h"
#include "ui_fixture.h"

namespace {

using uitest::flatColourAt;

// The context lives as long as one test, so the held button and the active control carry over from
// frame to frame. Clicks and drags are therefore written as a series of calls.
class Controls : public ::testing::Test {
 protected:
  ui::UiFont font = uitest::monoFont();
  ui::UiContext ctx;
  // Runs one whole frame with a single button covering x 10 to 110. The pointer's y of 15 is
  // always inside, so px alone decides whether it is hovered.
  bool button(bool left, float px, bool enabled = true) {
    ui::beginUiFrame(ctx, left, false, false, px, 15, 1);
    return ui::uiButton(ctx, font, 0, 9001, "Go", enabled, 10, 10, 100, 20);
  }
};

// One press is followed off the button and back: it loses the held colour outside, regains it
// inside, and clicks only in the frame of the release. The last row shows that the click is not
// repeated.
TEST_F(Controls, ButtonColoursAndOneClickOnRelease) {
  const struct {
    bool left;
    float x;
    uint32_t colour;
    bool clicked;
  } script[] = {{false, 0, ui::kButtonNormal, false},  {false, 50, ui::kButtonHover, false},
                {true, 50, ui::kButtonHeld, false},    {true, 200, ui::kButtonNormal, false},
                {true, 50, ui::kButtonHeld, false},    {false, 50, ui::kButtonHover, true},
                {false, 50, ui::kButtonHover, false}};
  int clicks = 0;
  for (const auto& s : script) {
    const bool c = button(s.left, s.x);
    EXPECT_EQ(flatColourAt(ctx, 10, 10), s.colour) << s.x;
    EXPECT_EQ(c, s.clicked);
    clicks += c;
  }
  EXPECT_EQ(clicks, 1);
  // Label centred, white, with shadow.
  button(false, 0);
  EXPECT_EQ(uitest::quadsIn(ctx, ui::kLayerGlyph, 10, 10, 100, 20), 2);
  // Shadow quads are grown by the font's 14 pixel padding on each side, so they may begin outside
  // the button and need the wider search area.
  EXPECT_EQ(uitest::quadsIn(ctx, ui::kLayerGlyphShadow, -100, -100, 400, 400), 2);
}

TEST_F(Controls, DisabledButtonNeverClicksNorBecomesActive) {
  // Press, hold and release in turn, all over the button.
  for (bool left : {false, true, true, false}) {
    EXPECT_FALSE(button(left, 50, false));
    EXPECT_EQ(flatColourAt(ctx, 10, 10), ui::kButtonDisabled);
    EXPECT_EQ(ctx.activeId, 0u);
  }
  EXPECT_EQ(ctx.vertices[4].colour, 0xff9a9a9au);  // the label's shadow pass, grey
}

TEST_F(Controls, SliderJumpsFollowsAndClamps) {
  float v = 0.1f;
  // Runs one frame and returns whether the value changed, not whether the slider is held.
  auto slide = [&](bool left, float px, float mn = 0, float mx = 1) {
    ui::beginUiFrame(ctx, left, false, false, px, 15, 1);
    return ui::uiSlider(ctx, font, 0, 9110, "Volume", v, 0, 10, 112, 20, mn, mx, ui::kMenuNormal, ui::kMenuHover,
                        ui::kSliderKnob);
  };
  // Inner x 3, width 106: t = (px - 9) / 94.
  EXPECT_TRUE(slide(true, 9 + 47));
  EXPECT_FLOAT_EQ(v, 0.5f + 0.0f);
  EXPECT_TRUE(slide(true, 9 + 94 * 0.25f));
  EXPECT_FLOAT_EQ(v, 0.25f);
  // The button has been down since the first call, so the slider keeps following a pointer that is
  // far outside it.
  EXPECT_TRUE(slide(true, -500));  // far outside on the left: exactly min
  EXPECT_EQ(v, 0.0f);
  // Still held, but the value is already at the minimum, so nothing changes.
  EXPECT_FALSE(slide(true, -400));
  EXPECT_TRUE(slide(true, 900));
  EXPECT_EQ(v, 1.0f);
  slide(false, 900);
  EXPECT_FALSE(slide(false, 50));  // not active: no change
  // Starts outside the empty range, so the first press has something to correct and the second
  // does not.
  v = 5;
  EXPECT_TRUE(slide(true, 50, 2, 2));  // min = max: stores min...
  EXPECT_FALSE(slide(true, 60, 2, 2));
  EXPECT_EQ(v, 2.0f);
  slide(false, 60, 2, 2);
  // ... and the knob stays at the left of the inner rectangle.
  bool knobLeft = false;
  for (const ui::UiVertex& x : ctx.vertices) knobLeft = knobLeft || (x.colour == ui::kSliderKnob && std::fabs(x.x - 5) < 1e-4f);
  EXPECT_TRUE(knobLeft);
}

TEST_F(Controls, MenuButtonFrameAndFill) {
  ui::beginUiFrame(ctx, false, false, false, 50, 15, 1);
  EXPECT_FALSE(ui::menuButton(ctx, font, 0, 9101, "Back", ui::kMenuNormal, 0, 0, 100, 30, ui::kMenuHover,
                              ui::kMenuPressed));
  bool hover = false, frame = false;
  for (const ui::UiVertex& v : ctx.vertices) {
    hover = hover || v.colour == ui::kMenuHover;
    frame = frame || v.colour == ui::kMenuFrameColour;
  }
  EXPECT_TRUE(hover);
  EXPECT_TRUE(frame);
  // The frame takes 3 on every side, which leaves 100 - 6 by 30 - 6.
  const ui::UiRect in = ui::drawMenuFrame(ctx, 0xff000000, 0, 0, 100, 30);
  EXPECT_EQ(in.x, 3.0f);
  EXPECT_EQ(in.w, 94.0f);
  EXPECT_EQ(in.h, 24.0f);
}

TEST_F(Controls, TooltipFlipsNearTheCornerAndStaysOnScreen) {
  const struct {
    float px, py;
    float x, y;
  } cases[] = {{100, 100, 114, 118},     // room: below right
               {790, 590, 790 - 7 - 32, 590 - 9 - 22},  // near the corner: up and left
               {5, 590, 19, 590 - 9 - 22},
               {20, 20, 34, 38}};
  for (const auto& c : cases) {
    ui::beginUiFrame(ctx, false, false, false, c.px, c.py, 1);
    ui::drawTooltip(ctx, font, 0, "ab", "c", 800, 600);  // 32 × 38? two lines: 2 × 16 + 6
    ASSERT_FALSE(ctx.vertices.empty());
    EXPECT_EQ(ctx.vertices[0].colour, 0xe8101014u);
    EXPECT_EQ(ctx.vertices[0].x, c.x) << c.px;
    const float h = ctx.vertices[2].y - ctx.vertices[0].y;
    EXPECT_EQ(h, 38.0f);
    // The tooltip must end 4 short of the screen's bottom. At y = 590 it would reach 646, past
    // 596, so it goes above the pointer, to 543.
    const float wantY = c.py + 18 + 38 > 596 ? c.py - 9 - 38 : c.py + 18;
    EXPECT_EQ(ctx.vertices[0].y, std::max(wantY, 4.0f));
  }
  ui::beginUiFrame(ctx, false, false, false, 2, 2, 1);
  ui::drawTooltip(ctx, font, 0, "", "sub", 10, 10);
  // An empty title suppresses the tooltip even when there is a second line.
  EXPECT_TRUE(ctx.vertices.empty());
  // At 112 × 22 it has to flip on both axes, which would put it at -117 and -29; the 4 unit margin
  // wins. Nothing was drawn before it in this frame, so vertex 0 is its own.
  ui::drawTooltip(ctx, font, 0, "abcdefghij", nullptr, 50, 30);  // too big both ways
  EXPECT_EQ(ctx.vertices[0].x, 4.0f);
  EXPECT_EQ(ctx.vertices[0].y, 4.0f);
}

TEST_F(Controls, ListPanelColumnsFooterAndCut) {
  std::vector<std::string> names(128);
  std::vector<const char*> ptrs;
  for (int i = 0; i < 128; ++i) names[i] = "n" + std::to_string(i % 10);
  // The pointers refer into names, which must not be changed or resized from here on.
  for (auto& n : names) ptrs.push_back(n.c_str());
  // Returns width and height of the first quad drawn, the panel's background. The count is the
  // number of names passed and the total is the number that exist; a difference adds the footer.
  auto panelWidth = [&](int count, int total) {
    ui::beginUiFrame(ctx, false, false, false, -1, -1, 1);
    ui::listPanel(ctx, font, 0, ptrs.data(), count, total, 2000);
    return std::pair(ctx.vertices[1].x - ctx.vertices[0].x, ctx.vertices[2].y - ctx.vertices[0].y);
  };
  // 45 names: 3 columns of 15 rows, columns 40 wide (names are 20).
  auto [w45, h45] = panelWidth(45, 45);
  // 120 for the columns, 32 for the two gaps between them and 16 for the outer margins: 168.
  EXPECT_EQ(w45, 3 * 40 + 2 * 16 + 16);
  EXPECT_EQ(h45, 15 * 16 + 16);
  // 128 of 130: 7 columns of 19 rows and a footer line "+2 more".
  auto [w128, h128] = panelWidth(128, 130);
  // 128 names in rows of 19 need a seventh, partly filled column, since six hold only 114.
  EXPECT_EQ(w128, 7 * 40 + 6 * 16 + 16);
  EXPECT_EQ(h128, 19 * 16 + 16 + 16);
  // A name wider than its column is cut at the column width.
  const std::string longName(200, 'w');
  const char* one[] = {longName.c_str()};
  ui::beginUiFrame(ctx, false, false, false, -1, -1, 1);
  ui::listPanel(ctx, font, 0, one, 1, 1, 300);  // column (300 - 48) = 252 wide
  // At 10 per glyph, 252 holds 25 whole glyphs; the search area is large enough to count them all.
  EXPECT_EQ(uitest::quadsIn(ctx, ui::kLayerGlyph, -1000, -1000, 5000, 5000), 25);
}

}  // namespace
