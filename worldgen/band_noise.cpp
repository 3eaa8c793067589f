/*
 * Sums two octaves of gradient noise at lattice points and leaves the interpolation to bandGridAt,
 * so the single-block query and the chunk grid go through the same two functions and agree.
 */
#include "worldgen/band_noise.h"

#include <algorithm>

#include "worldgen/noise.h"

namespace worldgen {

float bandLatticeSample(int32_t x, int32_t y, int32_t z, int layer) {
  const uint32_t l = static_cast<uint32_t>(layer);
  const double u = static_cast<double>(x) / 44.0;
  const double v = static_cast<double>(y) / 24.0;
  const double w = static_cast<double>(z) / 44.0;
  const float a = gradientNoise3(l + 0xCAFEBD98u, u, v, w);
  const float b = gradientNoise3(l + 0xCAFEBE1Bu, 2.0 * u, 2.0 * v, 2.0 * w);
  return std::clamp(1.9f * (a + 0.5f * b), -1.0f, 1.0f);
}

float bandNoise(int32_t x, int32_t y, int32_t z, int layer) {
  // Masking also rounds down for negatives: x = -5 gives corner -8 and offset 3. With offsets of 0
  // to 3 bandGridAt reads only indices 0 and 1 on each axis, so the rest of the grid can stay
  // unset.
  const int32_t x0 = x & ~3, y0 = y & ~3, z0 = z & ~3;
  BandNoiseGrid corners;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k)
        corners.samples[i][j][k] = bandLatticeSample(x0 + 4 * i, y0 + 4 * j, z0 + 4 * k, layer);
  return bandGridAt(corners, x & 3, y & 3, z & 3);
}

void fillBandNoiseGrid(BandNoiseGrid& grid, int layer, int32_t baseX, int32_t baseY, int32_t baseZ) {
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 8; ++j)
      for (int k = 0; k < 5; ++k)
        grid.samples[i][j][k] =
            bandLatticeSample((baseX + 4 * i) & ~3, (baseY & ~3) - 4 + 4 * j, (baseZ & ~3) + 4 * k, layer);
  grid.filled = 1;
}

}  // namespace worldgen
