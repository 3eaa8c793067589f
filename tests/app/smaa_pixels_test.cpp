// Anti-aliasing on the software rasteriser: a black and white picture with one straight
// edge goes into the scene colour target, the three passes run, and the anti-aliased
// output is read back. Along the edge the output takes values between black and white
// that the picture did not have; away from it every pixel is as it was.

#include <cmath>
#include <cstdio>
#include <string>

#include "app/frame_phases.h"
#include "app/post_process.h"
#include "tests/app/pixel_scene.h"
#include "tests/support/reference_image.h"

namespace {

constexpr int kW = 96, kH = 64;

class SmaaPixels : public apptest::AssetFrame {
 protected:
  SmaaPixels() : AssetFrame(kW, kH) {}

  // The picture through the passes alone (views 5, 6 and 7 into the anti-aliased output).
  std::vector<uint8_t> antiAliased(const std::vector<uint8_t>& picture) {
    const app::RenderTargets& t = app::renderTargets();
    gfx::updateTexture2D(t.sceneColor, 0, 0, 0, 0, kW, kH, gfx::copy(picture.data(), uint32_t(picture.size())));
    gfx::setViewFrameBuffer(app::kViewSmaaEdge, t.smaaEdgeFb);
    gfx::setViewFrameBuffer(app::kViewSmaaWeight, t.smaaWeightFb);
    gfx::setViewFrameBuffer(app::kViewSmaaBlend, t.aaOutputFb);
    for (gfx::ViewId v : {app::kViewSmaaEdge, app::kViewSmaaWeight, app::kViewSmaaBlend}) gfx::setViewRect(v, 0, 0, kW, kH);
    for (gfx::ViewId v : {app::kViewSmaaEdge, app::kViewSmaaWeight}) gfx::setViewClear(v, gfx::kClearColor, 0);
    app::frameValues().blurActive = false;
    const app::PostProcessPlan plan = app::postProcess();
    EXPECT_TRUE(plan.antiAliasing);
    gfx::frame();
    return readBack(t.aaOutput);
  }
};

struct Edge {
  const char* name;
  float slope, offset;  // white below y = slope x + offset (texture rows)
};

TEST_F(SmaaPixels, AStraightEdgeGetsInBetweenValuesAndTheRestStays) {
  const Edge edges[] = {{"shallow", 0.4f, 12.0f}, {"diagonal", 1.0f, -20.0f}, {"steep", 2.5f, -90.0f}};
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.name);
    std::vector<uint8_t> picture(size_t(kW) * kH * 4, 255);
    auto distance = [&](int x, int y) {
      return (float(y) + 0.5f - e.slope * (float(x) + 0.5f) - e.offset) / std::sqrt(1 + e.slope * e.slope);
    };
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint8_t v = distance(x, y) < 0 ? 255 : 0;
        uint8_t* p = &picture[(size_t(y) * kW + x) * 4];
        p[0] = p[1] = p[2] = v;
      }
    const std::vector<uint8_t> out = antiAliased(picture);
    ASSERT_EQ(out.size(), picture.size());
    testsupport::writeRgbaPng(std::string("smaa_") + e.name + ".png", kW, kH, out);

    int nearEdge = 0, between = 0, flatChanged = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const size_t i = (size_t(y) * kW + x) * 4;
        const float d = std::fabs(distance(x, y));
        if (d > 2.0f) {
          for (int c = 0; c < 3; ++c) flatChanged += std::abs(int(out[i + c]) - int(picture[i + c])) > 1;
        } else if (d < 1.0f) {
          ++nearEdge;
          between += out[i] > 24 && out[i] < 231;
        }
      }
    // Across the edge (columns for a shallow one, rows for a steep one) the sums of each
    // line away from the picture's borders.
    const bool shallow = e.slope <= 1.0f;
    long drift = 0;
    for (int a = 2; a < (shallow ? kW : kH) - 2; ++a) {
      long before = 0, after = 0;
      for (int b = 0; b < (shallow ? kH : kW); ++b) {
        const size_t i = shallow ? (size_t(b) * kW + size_t(a)) * 4 : (size_t(a) * kW + size_t(b)) * 4;
        before += picture[i], after += out[i];
      }
      drift = std::max(drift, std::labs(after - before));
    }
    std::printf("%-8s %d pixels at the edge, %d in between, drift across %ld\n", e.name, nearEdge, between, drift);
    EXPECT_EQ(flatChanged, 0) << "pixels away from the edge changed";
    EXPECT_GT(between, nearEdge / 3) << "too few blended pixels along the edge";
    // Blending moves light across the edge, it neither makes nor loses it: each line
    // across keeps its sum within a pixel's worth.
    EXPECT_LT(drift, 255);
  }
}

}  // namespace
