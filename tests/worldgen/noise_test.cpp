#include "worldgen/noise.h"

#include <gtest/gtest.h>

namespace worldgen {
namespace {

TEST(GradientNoise, ZeroAtLatticePoints) {
  for (uint32_t seed : {0u, 0xCAFEBABEu, 0xFFFFFFFFu})
    for (int x = -3; x <= 3; ++x)
      for (int z = -3; z <= 3; ++z) EXPECT_EQ(gradientNoise3(seed, x, 16.0, z), 0.0f);
}

}  // namespace
}  // namespace worldgen
