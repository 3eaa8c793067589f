/*
 * Pins the band noise down in stages: lattice samples against fixed bit patterns, values between
 * lattice points against a linear blend of those samples, and the grid lookup against the point
 * function, which must agree exactly.
 */
#include "worldgen/band_noise.h"

#include <gtest/gtest.h>

#include <bit>

namespace worldgen {
namespace {

TEST(BandNoise, LatticePointsReturnTheirSampleExactly) {
  struct Case {
    int32_t x, y, z;
    int layer;
    uint32_t bits;  // worked out independently
  } cases[] = {
      {4, 8, 12, -1, 0xBF693E4Eu},
      {-4, 1024, 8, 0, 0x3F139666u},
      {100, -508, -36, -1, 0x3F598107u},
      {16, 1028, -32, 1, 0xBF800000u},  // clamped at -1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::bit_cast<uint32_t>(bandLatticeSample(c.x, c.y, c.z, c.layer)), c.bits);
    // Every case coordinate is a multiple of 4, the lattice spacing, so no blending may alter the
    // sample.
    EXPECT_EQ(bandNoise(c.x, c.y, c.z, c.layer), bandLatticeSample(c.x, c.y, c.z, c.layer));
  }
}

TEST(BandNoise, NegativeCoordinatesInterpolateFromTheLowerLatticePoint) {
  // x = -1 lies between the lattice points -4 and 0 with fraction 0.75.
  const float a = bandLatticeSample(-4, 8, 12, -1), b = bandLatticeSample(0, 8, 12, -1);
  EXPECT_FLOAT_EQ(bandNoise(-1, 8, 12, -1), a + (b - a) * 0.75f);
  // Here y = -3 gives (-3 + 4) / 4 = 0.25; division rounding toward zero would wrongly start from
  // 0.
  const float c = bandLatticeSample(8, -4, 12, -1), d = bandLatticeSample(8, 0, 12, -1);
  EXPECT_FLOAT_EQ(bandNoise(8, -3, 12, -1), c + (d - c) * 0.25f);
}

TEST(BandNoise, StaysInRangeAndLayersAreUnrelated) {
  int equal = 0, saturated = 0;
  for (int i = 0; i < 3000; ++i) {
    const int32_t x = i * 7 - 9000, y = i % 1500 - 512, z = -i * 3;
    const float g = bandNoise(x, y, z, -1), s0 = bandNoise(x, y, z, 0), s1 = bandNoise(x, y, z, 1);
    for (float v : {g, s0, s1}) {
      EXPECT_GE(v, -1.0f);
      EXPECT_LE(v, 1.0f);
      saturated += v == 1.0f || v == -1.0f;
    }
    // Counts a position at most once, so the bound of 300 below is a tenth of the 3000 positions.
    equal += g == s0 || s0 == s1;
  }
  EXPECT_LT(equal, 300);  // only where two fields saturate together
  EXPECT_GT(saturated, 300);  // the factor 1.9 makes the clamp bite often
}

TEST(BandNoiseGrid, GridLookupEqualsBandNoiseOverTheWholeWindow) {
  BandNoiseGrid grid;
  fillBandNoiseGrid(grid, 1, 16, 1024, -32);
  EXPECT_EQ(grid.filled, 1);
  // Index h starts 4 below the given y: 1024 - 4 + 9 = 1029, while x and z have no such offset.
  EXPECT_EQ(bandGridAt(grid, 5, 9, 14), bandNoise(21, 1029, -18, 1));
  for (int layer : {-1, 0}) {
    // Refills the same grid, so values left from the previous layer would fail the comparison.
    fillBandNoiseGrid(grid, layer, -48, -512, 160);
    for (int x = 0; x < 16; ++x)
      for (int h = 0; h < 28; ++h)
        for (int z = 0; z < 16; ++z)
          ASSERT_EQ(bandGridAt(grid, x, h, z), bandNoise(-48 + x, -512 - 4 + h, 160 + z, layer)) << x << h << z;
  }
}

}  // namespace
}  // namespace worldgen
