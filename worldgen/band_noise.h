#pragma once
// The 3D noise that decides solidity near a surface, inside a band whose half-width
// the caller chooses. Sampled on a 4-block lattice and interpolated, either at one block
// or from a lattice filled once per chunk; both give the same value for the same block.
// Layer -1 is the ground, layers 0 and 1 the two sky layers.

#include <cstdint>

namespace worldgen {

// Lattice samples around one chunk: block x = (baseX + 4i) & ~3,
// y = (baseY & ~3) - 4 + 4j, z = (baseZ & ~3) + 4k. The window spans the chunk's 16
// columns and the 28 heights from 4 below its base to 8 above its top.
struct BandNoiseGrid {
  float samples[5][8][5];
  uint8_t filled = 0;
};

// The lattice sample at a lattice point (multiples of 4), in [-1, 1].
float bandLatticeSample(int32_t x, int32_t y, int32_t z, int layer);

float bandNoise(int32_t x, int32_t y, int32_t z, int layer);

void fillBandNoiseGrid(BandNoiseGrid& grid, int layer, int32_t baseX, int32_t baseY, int32_t baseZ);

// The grid value of chunk-local column (x, z) at height baseY - 4 + h, 0 <= h < 28.
inline float bandGridAt(const BandNoiseGrid& g, int x, int h, int z) {
  const int i = x >> 2, j = h >> 2, k = z >> 2;
  const float fx = static_cast<float>(x & 3) * 0.25f;
  const float fy = static_cast<float>(h & 3) * 0.25f;
  const float fz = static_cast<float>(z & 3) * 0.25f;
  auto lerp = [](float p, float q, float f) { return p + (q - p) * f; };
  const float x00 = lerp(g.samples[i][j][k], g.samples[i + 1][j][k], fx);
  const float x10 = lerp(g.samples[i][j + 1][k], g.samples[i + 1][j + 1][k], fx);
  const float x01 = lerp(g.samples[i][j][k + 1], g.samples[i + 1][j][k + 1], fx);
  const float x11 = lerp(g.samples[i][j + 1][k + 1], g.samples[i + 1][j + 1][k + 1], fx);
  return lerp(lerp(x00, x10, fy), lerp(x01, x11, fy), fz);
}

}  // namespace worldgen
