/*
 * Checks the generator's number functions from the bottom up: integer hashes, the random stream,
 * gradient noise, then the octaves summed from that noise. Exact comparisons catch changes in
 * hashing, rounding or float-to-double widening that a tolerance would hide, while sampled tests
 * cover range, continuity and equal results across threads. The tests share no state, so they can
 * run in any order.
 */
#include "worldgen/noise.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <thread>
#include <vector>

namespace worldgen {
namespace {

// Known answers worked out independently of this code, with every float step rounded
// to single precision.
TEST(GenHash, KnownAnswers) {
  EXPECT_EQ(hashMix(0), 0u);
  EXPECT_EQ(hashMix(1), 0xED345605u);
  EXPECT_EQ(hashMix(0xCAFEBABEu), 0x8E1589C3u);
  EXPECT_EQ(cellHash2(-7, 12, 0x5AF2023Fu), 0x24877A0Eu);
  EXPECT_EQ(cellHash3(3, -4, 5, 0x83A9BFA6u), 0x69E757CEu);
}

TEST(GenRandom, SeedZeroStartsFromOneAndStepsBeforeTheFirstDraw) {
  GenRandom r(0);
  EXPECT_EQ(r.state(), 1u);
  EXPECT_EQ(r.next(), 0x42021u);
  EXPECT_EQ(r.next(), 0x4080601u);
  EXPECT_EQ(r.next(), 0x9DCCA8C5u);
  GenRandom s(cellHash2(1, 2, 3));
  EXPECT_EQ(s.next(), 0xF6B52B9Au);
  EXPECT_EQ(s.nextUnit(), unitFloat(0x2B0E0D59u));
}

TEST(GenRandom, UnitFloatStaysBelowOne) {
  EXPECT_EQ(unitFloat(0), 0.0f);
  // The low 24 bits are 0xFFFFFF, and 0xFFFFFF / 2^24 is 1 - 2^-24, which a float holds exactly,
  // so the largest draw cannot round up to 1.
  EXPECT_EQ(unitFloat(0xFFFFFFFFu), 1.0f - std::ldexp(1.0f, -24));
  EXPECT_LT(unitFloat(0xFFFFFFFFu), 1.0f);
  EXPECT_EQ(unitFloat(0xFF000000u), 0.0f);  // only the low 24 bits count
}

TEST(GradientNoise, KnownAnswers) {
  struct Case {
    uint32_t seed;
    double x, y, z;
    uint32_t bits;
  } cases[] = {
      {0xCAFEBABEu, 0.3, 16.96, -0.25, 0x3BB96E00u},
      {0xCAFEBD84u, -123.456, kSliceY, 789.01, 0xBE469E0Eu},
      {7u, 1e4 + 0.5, -3.75, -2e5 + 0.125, 0xBEA79980u},
      {0x12345678u, -0.25, 2.0, 3.0, 0x3E9A8000u},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::bit_cast<uint32_t>(gradientNoise3(c.seed, c.x, c.y, c.z)), c.bits) << c.x << " " << c.z;
}

// EXPECT_EQ on floats accepts -0.0f as 0.0f, so the sign of the zero is left open here, unlike in
// the bit comparisons above.
TEST(GradientNoise, ZeroAtLatticePointsForEverySeed) {
  for (uint32_t seed : {0u, 0xCAFEBABEu, 0xFFFFFFFFu})
    for (int x = -3; x <= 3; ++x)
      for (int z = -3; z <= 3; ++z) EXPECT_EQ(gradientNoise3(seed, x, -16.0, z), 0.0f);
}

// Negative coordinates use floor: just above -1 the point lies in cell -1 next to its
// lattice corner, so the value is close to 0 (a truncated cell would extrapolate).
TEST(GradientNoise, NegativeCoordinatesFloorIntoTheLowerCell) {
  // These bits are about 1e-6, the same size as the distance from the corner at x = -1.
  EXPECT_EQ(std::bit_cast<uint32_t>(gradientNoise3(0x12345678u, -1 + 1e-6, 2.0, 3.0)), 0x358637BDu);
  for (uint32_t seed = 0; seed < 50; ++seed) EXPECT_LT(std::fabs(gradientNoise3(seed, -1 + 1e-6, 2, 3)), 1e-4f);
}

TEST(GradientNoise, StaysInRangeAndIsContinuous) {
  float lo = 0, hi = 0;
  for (int i = 0; i < 20000; ++i) {
    const double x = i * 0.377 - 3000.0, y = i * 0.0131, z = -i * 0.251;
    const float v = gradientNoise3(0xCAFEBABEu + i % 7, x, y, z);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    // A step of 1e-4 may change the value by less than 2e-3, which allows a slope of up to 20 but
    // no jump at cell borders.
    EXPECT_LT(std::fabs(v - gradientNoise3(0xCAFEBABEu + i % 7, x + 1e-4, y, z)), 2e-3f);
  }
  EXPECT_GT(lo, -1.1f);
  EXPECT_LT(hi, 1.1f);
  // The inner limits are needed because noise stuck at 0 would pass both the continuity check and
  // the outer limits.
  EXPECT_LT(lo, -0.5f);
  EXPECT_GT(hi, 0.5f);
}

TEST(GradientNoise, SameBitsOnEveryThread) {
  auto sample = [] {
    std::vector<float> v;
    for (int i = 0; i < 2000; ++i) v.push_back(fractalNoise(0xCAFEBD84u, 0.0036f, 2.0f, 4, i * 13.7, kSliceY, -i * 5.3));
    return v;
  };
  const std::vector<float> here = sample();
  std::vector<float> there;
  // The join must come before the comparison: it ends the write to there.
  std::thread([&] { there = sample(); }).join();
  EXPECT_EQ(here, there);
}

TEST(FractalNoise, OctavesStepSeedAndFrequency) {
  const double x = 1234.5, z = -987.25;
  // Each octave adds 131 to the seed (100, 231, 362), doubles the frequency and halves the weight.
  // Dividing by 1 + 0.5 + 0.25 = 1.75 normalises the sum, and y is the same in every octave.
  const float expected =
      (gradientNoise3(100, x * wide(0.01f), kSliceY, z * wide(0.01f)) +
       0.5f * gradientNoise3(231, x * (wide(0.01f) * 2.0), kSliceY, z * (wide(0.01f) * 2.0)) +
       0.25f * gradientNoise3(362, x * (wide(0.01f) * 4.0), kSliceY, z * (wide(0.01f) * 4.0))) /
      1.75f;
  EXPECT_EQ(fractalNoise(100, 0.01f, 2.0f, 3, x, kSliceY, z), expected);
  // Doubling a float is exact, so 0.02f and 0.04f equal 2 and 4 times 0.01f and the result can
  // match to the bit.
  const float freqs[3] = {0.01f, 0.02f, 0.04f};
  EXPECT_EQ(fractalNoiseFreqs(100, freqs, 3, x, kSliceY, z), expected);
}

TEST(GenMath, WideningAndSmoothstep) {
  // Widening keeps the float's rounding error, so the result is not the double 16.96.
  EXPECT_EQ(wide(16.96f), 16.959999084472656);
  EXPECT_EQ(wide(0.0036f), 0.003599999938160181);
  EXPECT_EQ(smoothstep01(-2.0f), 0.0f);
  EXPECT_EQ(smoothstep01(0.5f), 0.5f);
  EXPECT_EQ(smoothstep01(3.0f), 1.0f);
  EXPECT_EQ(clamp01(1.5f), 1.0f);
}

}  // namespace
}  // namespace worldgen
