// Anti-aliasing without pixels: the compiled-in SMAA tables answer the lookups the
// weight pass makes of them, and a frame submits the three passes with their inputs
// (or none of them while the menu blur runs).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/client_assets.h"
#include "app/display.h"
#include "app/frame_phases.h"
#include "app/render_view.h"
#include "app/smaa_tables.h"
#include "gfx/gfx.h"
#include "gfx/recording.h"
#include "tests/app/recording_assets.h"

namespace {

// The four edges one bilinear fetch of a search reads, a quarter pixel back in x and an
// eighth back in y: [0] back in x and y, [1] back in y, [2] back in x, [3] this pixel.
// The fetch mixes them 0.25 / 0.75 across x and 0.125 / 0.875 across y.
float fetched(unsigned bits) {
  auto e = [&](int i) { return float((bits >> i) & 1u); };
  const float backRow = 0.25f * e(0) + 0.75f * e(1), row = 0.25f * e(2) + 0.75f * e(3);
  return 0.125f * backRow + 0.875f * row;
}
bool bit(unsigned bits, int i) { return (bits >> i) & 1u; }

// How many more pixels the line goes on past the last fetch (0, 1 or 2), as the search
// method defines it: on while this pixel's edge along the line is set, one further while
// the pixel before it has one too, never through a crossing edge.
int backDelta(unsigned crossing, unsigned along) {
  int d = 0;
  if (bit(along, 3)) d = 1;
  if (d == 1 && bit(along, 2) && !bit(crossing, 1) && !bit(crossing, 3)) d = 2;
  return d;
}
int forwardDelta(unsigned crossing, unsigned along) {
  int d = 0;
  if (bit(along, 3) && !bit(crossing, 1) && !bit(crossing, 3)) d = 1;
  if (d == 1 && bit(along, 2) && !bit(crossing, 0) && !bit(crossing, 2)) d = 2;
  return d;
}

// The weight pass's read of the search table (texel coordinates of the uncropped 66 x 33
// layout, flipped, on the 64 x 16 crop), nearest texel and clamped as the sampler does.
int searchTable(float crossing, float along, float side) {
  const float x = 32.0f * crossing + 66.0f * side + 0.5f, y = 32.5f - 32.0f * along;
  const int ix = std::clamp(int(std::floor(x)), 0, app::kSmaaSearchW - 1);
  const int iy = std::clamp(int(std::floor(y)), 0, app::kSmaaSearchH - 1);
  return app::kSmaaSearchTable[iy * app::kSmaaSearchW + ix];
}

TEST(SmaaTables, SearchTableAnswersEveryEndingOfASearch) {
  for (unsigned crossing = 0; crossing < 16; ++crossing)
    for (unsigned along = 0; along < 16; ++along) {
      const float c = fetched(crossing), a = fetched(along);
      EXPECT_EQ(searchTable(c, a, 0.0f), 127 * backDelta(crossing, along)) << "back, crossing " << crossing << " along " << along;
      EXPECT_EQ(searchTable(c, a, 0.5f), 127 * forwardDelta(crossing, along))
          << "forward, crossing " << crossing << " along " << along;
    }
}

// Orthogonal area of cell (e1, e2) (crossing-edge codes 0..4) at the root distances (l, r).
std::pair<int, int> orthogonalArea(int e1, int e2, int l, int r) {
  const size_t i = (size_t(16 * e2 + r) * app::kSmaaAreaW + size_t(16 * e1 + l)) * 2;
  return {app::kSmaaAreaTable[i], app::kSmaaAreaTable[i + 1]};
}

TEST(SmaaTables, AreaTableHasTheShapesOfTheMethod) {
  int covered = 0;
  for (int e1 = 0; e1 <= 4; ++e1)
    for (int e2 = 0; e2 <= 4; ++e2)
      for (int l = 0; l < 16; ++l)
        for (int r = 0; r < 16; ++r) {
          const auto a = orthogonalArea(e1, e2, l, r);
          // A line without crossing edges at its ends, and the codes a fetch never gives (2), cover nothing.
          if ((e1 == 0 && e2 == 0) || e1 == 2 || e2 == 2) {
            EXPECT_EQ(a, std::make_pair(0, 0)) << e1 << " " << e2 << " at " << l << " " << r;
          }
          // The same shape seen from its other end: rows are the forward distance, columns the back one.
          EXPECT_EQ(a, orthogonalArea(e2, e1, r, l)) << e1 << " " << e2 << " at " << l << " " << r;
          covered += a.first + a.second > 0;
        }
  EXPECT_GT(covered, 1000);
  // A one-step staircase (crossing edge below at the back end) covers the pixel next to that end most.
  EXPECT_GT(orthogonalArea(1, 0, 0, 8).second, orthogonalArea(1, 0, 3, 8).second);
}

class SmaaFrame : public apptest::RecordingAssets {
 protected:
  void SetUp() override {
    RecordingAssets::SetUp();
    app::loadClientAssets();
  }
  // One frame's draws on the three anti-aliasing views.
  std::vector<gfx::TracedItem> frameDraws(client::RenderBridge& bridge) {
    client::Camera camera;
    camera.init(160, 90);
    camera.setPosition({0.5f, 70, 0.5f});
    gfx::setFrameTrace(true);
    app::renderFrame(camera, bridge);
    gfx::frame();
    std::vector<gfx::TracedItem> out;
    for (const gfx::TracedItem& item : gfx::lastFrameTrace().items)
      if (item.kind == gfx::TracedItem::Draw && item.view >= app::kViewSmaaEdge && item.view <= app::kViewSmaaBlend)
        out.push_back(item);
    gfx::setFrameTrace(false);
    return out;
  }
};

TEST_F(SmaaFrame, EdgesWeightsAndBlendEachReadTheirInputs) {
  client::RenderBridge bridge;
  bridge.sessionState.set(3);
  const std::vector<gfx::TracedItem> draws = frameDraws(bridge);
  ASSERT_EQ(draws.size(), 3u);
  const app::ClientAssets& a = app::clientAssets();
  const app::RenderTargets& t = app::renderTargets();
  struct Want {
    gfx::ViewId view;
    int program;
    std::vector<gfx::TextureHandle> textures;
  };
  const Want want[3] = {{app::kViewSmaaEdge, 30, {t.sceneColor}},
                        {app::kViewSmaaWeight, 31, {t.smaaEdge, a.smaaArea, a.smaaSearch}},
                        {app::kViewSmaaBlend, 32, {t.sceneColor, t.smaaWeight}}};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(draws[size_t(k)].view, want[k].view);
    EXPECT_EQ(draws[size_t(k)].program, a.programs[size_t(want[k].program)].idx);
    for (size_t s = 0; s < want[k].textures.size(); ++s) EXPECT_EQ(draws[size_t(k)].textures[s], want[k].textures[s].idx) << s;
    EXPECT_EQ(draws[size_t(k)].numIndices, 6u);
  }

  // The menu's blur takes the place of the anti-aliasing.
  bridge.pauseMenuOpen.set(1);
  EXPECT_TRUE(frameDraws(bridge).empty());
}

}  // namespace
