// The geometry statistics panel from known counters: its text lines, and the panel, the
// bucket bars and their fills as the UI context records them (no font: L = 16).

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/client_settings.h"
#include "app/geometry_overlay.h"
#include "app/main_loop.h"
#include "app/pause_menu.h"
#include "client/render_bridge.h"
#include "ui/ui_context.h"
#include "ui/ui_font.h"

namespace {

// The counters agree with one another, so each expected text can be worked out by hand: the three
// filled buckets add up to 1,800,500 triangles, 53 draws and 53 pages, and the 300,000 in the
// second bucket is the whole of buriedTriangles. Fields not set here keep their defaults, among
// them viewMode and the culling switches.
mesh::GeometryStats knownStats() {
  mesh::GeometryStats s;
  s.buckets[0] = {1200000, 40, 40, 0};
  s.buckets[1] = {600000, 12, 12, 300000};
  s.buckets[10] = {500, 1, 1, 0};
  s.triangles = 1800500;
  s.draws = 53;
  s.pages = 53;
  // The saved and buried percentages are shares of this figure, not of the triangles drawn:
  // 300,000 of 3,000,000 gives 10%, where 1,800,500 would give 17%.
  s.loadedTriangles = 3000000;
  s.buriedTriangles = 300000;
  s.buriedPages = 7;
  s.cullTriangles = 900000;
  s.cullPages = 20;
  s.walkCells = 812;
  s.walkReach = 2197;
  s.rayGroups = 3;
  s.gpuMs = 4.256;
  return s;
}

TEST(GeometryOverlay, LinesFromKnownCounters) {
  mesh::GeometryStats s = knownStats();
  std::vector<app::OverlayLine> lines = app::geometryOverlayLines(s);
  // One heading, eleven buckets, then the buried, cull and cave lines. A view mode other than 0
  // appends a sixteenth.
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[0].text, "GEOMETRY   1.80M tris  53 draws  53 pages  gpu 4.26 ms");
  // Bucket shares are taken of the triangles drawn: 1,200,000 / 1,800,500 is 66.6%, shown as 67%.
  EXPECT_EQ(lines[1].text, "  1.20M   67%   40d");
  EXPECT_EQ(lines[2].text, "   600k   33%   12d");
  EXPECT_EQ(lines[3].text, "      0    0%    0d");  // an empty bucket
  EXPECT_EQ(lines[11].text, "    500    0%    1d");
  EXPECT_EQ(lines[12].text, "chunks from camera        buried  10% of tris, 7 pages");
  EXPECT_EQ(lines[12].colour, 0xff8080ffu);
  // The radius is the default one, given in blocks and in chunks of 16: 384 / 16 = 24.0.
  EXPECT_EQ(lines[13].text, "cull  384 blk (24.0 ch)   saved 900k tris  30%, 20 pages");
  EXPECT_EQ(lines[13].colour, 0xff5ce0ffu);
  EXPECT_EQ(lines[14].text, "cave   812/2197   walk  ray F12     3   saved 300k tris  10%, 7 pages");
  EXPECT_EQ(lines[14].colour, 0xff7cffa0u);

  // Switched off, and a view mode set; nothing loaded gives 0 %, not a division by zero.
  s = mesh::GeometryStats{};
  s.cullRadius = 0;
  s.caveCulling = false;
  s.viewMode = 1;
  lines = app::geometryOverlayLines(s);
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0].text, "GEOMETRY   0 tris  0 draws  0 pages  gpu 0.00 ms");
  EXPECT_EQ(lines[12].text, "chunks from camera        buried   0% of tris, 0 pages");
  EXPECT_EQ(lines[13].text, "cull  off (cube)          F7/F8 radius");
  EXPECT_EQ(lines[14].text, "cave  off                 F10 toggle");
  EXPECT_EQ(lines[15].text, "F1  VIEW: BURIED PAGES ONLY");
  EXPECT_EQ(lines[15].colour, 0xff5c5cffu);
  s.viewMode = 2;
  // The ray state is part of the cave line only while cave culling is on, so this has to be set
  // for "ray OFF" to appear.
  s.caveCulling = true;
  s.rayTest = false;
  lines = app::geometryOverlayLines(s);
  EXPECT_EQ(lines[15].text, "F1  VIEW: HIDING BURIED PAGES");
  EXPECT_NE(lines[14].text.find("ray OFF "), std::string::npos) << lines[14].text;
}

struct Quad {
  float x, y, w, h;
};
// Reads the recorded vertices four at a time, which relies on everything in the context being a
// quad. Only the first corner's colour and layer are tested; the flat layer keeps out glyphs of
// the same colour.
std::vector<Quad> quadsOf(const ui::UiContext& ctx, uint32_t colour) {
  std::vector<Quad> out;
  for (size_t i = 0; i + 3 < ctx.vertices.size(); i += 4) {
    const ui::UiVertex* v = &ctx.vertices[i];
    if (v[0].colour != colour || v[0].layer != ui::kLayerFlat) continue;
    // The box is taken over all four corners, so the result doesn't depend on their order.
    float x0 = v[0].x, y0 = v[0].y, x1 = v[0].x, y1 = v[0].y;
    for (int k = 1; k < 4; ++k) {
      x0 = std::min(x0, v[k].x), y0 = std::min(y0, v[k].y);
      x1 = std::max(x1, v[k].x), y1 = std::max(y1, v[k].y);
    }
    out.push_back({x0, y0, x1 - x0, y1 - y0});
  }
  return out;
}

class GeometryPanel : public ::testing::Test {
 protected:
  // Without a font whatever an earlier test baked: the layout then rests on L = 16.
  void SetUp() override {
    // The font is shared by the whole process, so it is kept before the next line clears it and
    // put back in TearDown.
    savedFont_ = ui::liveUiFont();
    ui::liveUiFont() = ui::UiFont{};
    ui::uiContext() = ui::UiContext{};
    ui::beginUiFrame(ui::uiContext(), false, false, false, -1, -1, 1);
    app::geometryStats() = knownStats();
  }
  void TearDown() override {
    app::geometryStats() = mesh::GeometryStats{};
    ui::liveUiFont() = savedFont_;
  }

 private:
  ui::UiFont savedFont_;
};

TEST_F(GeometryPanel, PanelAndBarsFollowTheCounters) {
  app::drawGeometryOverlay(1000);
  const ui::UiContext& ctx = ui::uiContext();
  const std::vector<Quad> panel = quadsOf(ctx, 0xb0181410);
  ASSERT_EQ(panel.size(), 1u);
  // The right edge stays 10 short of the given width: 1000 - 10 - 380 = 610.
  EXPECT_FLOAT_EQ(panel[0].x, 610);
  EXPECT_FLOAT_EQ(panel[0].y, 78);  // top 88 without a font, less 10
  EXPECT_FLOAT_EQ(panel[0].w, 380);
  EXPECT_NEAR(panel[0].h, 16.4f * 16 + 20, 1e-3);

  const std::vector<Quad> backs = quadsOf(ctx, 0x60403830);
  ASSERT_EQ(backs.size(), 11u);
  for (const Quad& q : backs) {
    EXPECT_FLOAT_EQ(q.x, 680);
    EXPECT_FLOAT_EQ(q.w, 150);
    EXPECT_NEAR(q.h, 9.6f, 1e-4);
  }
  // Fills against the largest bucket: full, half, and a sliver; empty buckets have none.
  const std::vector<Quad> fills = quadsOf(ctx, 0xffffc85a);
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_FLOAT_EQ(fills[0].w, 150);
  EXPECT_FLOAT_EQ(fills[1].w, 75);
  // 500 of 1,200,000 leaves 0.0625 of the 150, so a tiny bucket's fill isn't widened to a minimum.
  EXPECT_NEAR(fills[2].w, 150 * 500 / 1.2e6, 1e-4);
  EXPECT_FLOAT_EQ(fills[0].y, backs[0].y);
  // Fills skip empty buckets while backs don't, so the third fill lies on the eleventh back.
  EXPECT_FLOAT_EQ(fills[2].y, backs[10].y);
  EXPECT_FLOAT_EQ(backs[1].y - backs[0].y, 16);  // one bucket a line

  // A view mode makes the panel one line taller.
  ui::beginUiFrame(ui::uiContext(), false, false, false, -1, -1, 1);
  app::geometryStats().viewMode = 2;
  app::drawGeometryOverlay(1000);
  // One more line adds 16, from 282.4 to 298.4. Index 0 is the new panel because beginning a frame
  // drops the earlier quads.
  EXPECT_NEAR(quadsOf(ui::uiContext(), 0xb0181410).at(0).h, 17.4f * 16 + 20, 1e-3);
}

TEST_F(GeometryPanel, TheSettingsScreenShowsItAndThePauseListDoesNot) {
  client::RenderBridge bridge;
  // Settings, loop state and menu state outlive a test, so all three are reset before the first
  // draw.
  app::resetSettings();
  app::resetMainLoopState();
  app::pauseMenuClosed();
  app::drawPauseMenu(bridge, 800, 600);
  EXPECT_TRUE(quadsOf(ui::uiContext(), 0xb0181410).empty());
  app::clientSettings().screenOpen = 1;
  ui::beginUiFrame(ui::uiContext(), false, false, false, -1, -1, 1);
  app::drawPauseMenu(bridge, 800, 600);
  const std::vector<Quad> panel = quadsOf(ui::uiContext(), 0xb0181410);
  ASSERT_EQ(panel.size(), 1u);
  EXPECT_FLOAT_EQ(panel[0].x, 800 - 390);
  app::pauseMenuClosed();
  app::resetSettings();
}

}  // namespace
