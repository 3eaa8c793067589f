// Clouds: the equalised cell texture, the cover cycle on an injected wall clock, and
// which layers are drawn with what values.
#include "scene/clouds.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

double g_now = 0;
double fakeClock() { return g_now; }

class Clouds : public ::testing::Test {
 protected:
  void SetUp() override {
    scene::setCloudClock(fakeClock);
    scene::resetCloudDrift();
  }
  void TearDown() override {
    scene::setCloudClock(nullptr);
    scene::resetCloudDrift();
  }
  // The middle of a period whose state is s (0 clear, 1 cloudy).
  static double middleOfA(float s) {
    for (int64_t n = 2900000; n < 2901000; ++n)
      if (scene::cloudCycleAt(double(n) * 600 + 300) == s) return double(n) * 600 + 300;
    return -1;
  }
};

TEST_F(Clouds, CellTextureIsHistogramEqualised) {
  const std::vector<uint8_t> t = scene::cloudCellTexture();
  ASSERT_EQ(t.size(), 65536u);
  std::array<int, 256> counts{};
  for (uint8_t v : t) ++counts[v];
  for (int v = 0; v < 256; ++v) ASSERT_EQ(counts[v], 256) << v;
  // Full cover: the texels 0..46 are cloud, 47 x 256 cells (about 18.4 %).
  const float threshold = scene::cloudThreshold(1.0f);
  EXPECT_FLOAT_EQ(threshold, 46.5f / 255);
  int cloudy = 0;
  for (uint8_t v : t) cloudy += float(v) / 255.0f < threshold;
  EXPECT_EQ(cloudy, 47 * 256);
  // Neighbouring texels are alike (a noise field, not a shuffle): mean step well below random's 85.
  double step = 0;
  for (int z = 0; z < 256; ++z)
    for (int x = 0; x < 255; ++x) step += std::abs(int(t[z * 256 + x + 1]) - int(t[z * 256 + x]));
  EXPECT_LT(step / (256.0 * 255.0), 20.0);
  EXPECT_EQ(scene::cloudCellTexture(), t);
}

TEST_F(Clouds, CoverFollowsTenMinutePeriodsAndFadesAcrossTheirEdges) {
  int clear = 0;
  const int periods = 5000;
  for (int n = 0; n < periods; ++n) {
    const float m = scene::cloudCycleAt(double(n) * 600 + 300);
    ASSERT_TRUE(m == 0.0f || m == 1.0f);
    clear += m == 0.0f;
  }
  EXPECT_NEAR(double(clear) / periods, 0.2, 0.03);
  // Across every boundary the cover moves smoothly, and at the boundary itself it is halfway.
  for (int n = 1; n < 300; ++n) {
    const double b = double(n) * 600;
    const float before = scene::cloudCycleAt(b - 61), after = scene::cloudCycleAt(b + 61);
    EXPECT_NEAR(scene::cloudCycleAt(b), 0.5f * (before + after), 1e-4f);
    EXPECT_NEAR(scene::cloudCycleAt(b - 0.5), scene::cloudCycleAt(b + 0.5), 0.013f);  // steepest: 1.5 per 120 s
    EXPECT_EQ(scene::cloudCycleAt(b - 60.1), scene::cloudCycleAt(b - 121));  // the fade is two minutes wide
  }
  // The injected clock is the one read.
  g_now = middleOfA(0);
  ASSERT_GT(g_now, 0);
  EXPECT_EQ(scene::cloudCycle(), 0.0f);
  g_now = middleOfA(1);
  EXPECT_EQ(scene::cloudCycle(), 1.0f);
}

TEST_F(Clouds, LayersDrawnByDistanceFartherFirst) {
  g_now = middleOfA(1);
  // At y 302, inside layer 0: both layers, layer 1 (722 away) first.
  std::vector<scene::CloudDraw> d = scene::planClouds({5, 302 - 256, 7}, {0, 256, 0}, 198, 0);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].layer, 1);
  EXPECT_FLOAT_EQ(d[0].d, 1024 - 302);
  EXPECT_EQ(d[1].layer, 0);
  EXPECT_EQ(d[1].d, 0.0f);
  // Layer 0's values: the eye in layer space, the slab, the threshold, the alpha; a box of
  // 2R x 4 x 2R around the camera with R = 1025.
  const float* u = d[1].uniforms;
  EXPECT_FLOAT_EQ(u[0], 5);
  EXPECT_FLOAT_EQ(u[1], 302);
  EXPECT_FLOAT_EQ(u[2], 7);
  EXPECT_EQ(u[3], 12);
  EXPECT_EQ(u[4], 300);
  EXPECT_EQ(u[5], 304);
  EXPECT_FLOAT_EQ(u[6], 46.5f / 255);
  EXPECT_FLOAT_EQ(u[7], 0.28f);
  EXPECT_FLOAT_EQ(d[1].model[0], 2050);
  EXPECT_FLOAT_EQ(d[1].model[5], 4);
  EXPECT_FLOAT_EQ(d[1].model[12], 5 - 1025);
  EXPECT_FLOAT_EQ(d[1].model[13], 300 - 256);
  // Layer 1's cell offset shifts its pattern by (97, 41) cells.
  EXPECT_FLOAT_EQ(d[0].uniforms[0], 97 * 12 + 5);
  EXPECT_FLOAT_EQ(d[0].uniforms[2], 41 * 12 + 7);

  // At y 1400: layer 0 is 1,096 below, only layer 1 (372 above) is drawn.
  d = scene::planClouds({0, 1400, 0}, {0, 0, 0}, 198, 0);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].layer, 1);
  EXPECT_FLOAT_EQ(d[0].d, 372);

  // A clear period draws nothing, but the drift still moves.
  g_now = middleOfA(0);
  EXPECT_TRUE(scene::planClouds({0, 100, 0}, {0, 0, 0}, 198, 10).empty());
  EXPECT_NEAR(scene::cloudDrift(0)[0], 6.0, 1e-9);
}

TEST_F(Clouds, DriftWrapsWithThePatternPeriod) {
  g_now = middleOfA(1);
  // 5,120 seconds of drift (3,072 / 0.6) bring the sky back where it started.
  // From y 100 layer 1 is farther, so it comes first; layer 0 is the second draw.
  const float x0 = scene::planClouds({10, 100, 20}, {0, 0, 0}, 198, 0)[1].uniforms[0];
  for (int i = 0; i < 512; ++i) scene::planClouds({10, 100, 20}, {0, 0, 0}, 198, 10);
  EXPECT_NEAR(scene::cloudDrift(0)[0], 0.0, 1e-6);
  EXPECT_NEAR(scene::planClouds({10, 100, 20}, {0, 0, 0}, 198, 0)[1].uniforms[0], x0, 1e-3);
  // Half-way through, the layer has moved 1,536 blocks along +x (the eye is further back in it).
  for (int i = 0; i < 256; ++i) scene::planClouds({10, 100, 20}, {0, 0, 0}, 198, 10);
  EXPECT_NEAR(scene::planClouds({10, 100, 20}, {0, 0, 0}, 198, 0)[1].uniforms[0], 10 + 3072 - 1536, 1e-2);
  // Negative time steps are ignored.
  scene::planClouds({10, 100, 20}, {0, 0, 0}, 198, -50);
  EXPECT_NEAR(scene::cloudDrift(0)[0], 1536, 1e-6);
}

}  // namespace
