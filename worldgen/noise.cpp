#include "worldgen/noise.h"

#include <bit>

namespace worldgen {
namespace {

// Four lanes of the corner arithmetic. Lane order: (y0 z0, y1 z0, y0 z1, y1 z1); one vector
// holds the x0 corners, another the x1 corners. Each lane does exactly the scalar float
// operations, so the result equals the corner-by-corner evaluation bit for bit.
typedef uint32_t U4 __attribute__((vector_size(16)));
typedef float F4 __attribute__((vector_size(16)));

inline U4 finalise(U4 h) {
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// Improved-Perlin gradient dot products, selected by masks: u = dx when g < 8 else dy;
// v = dy when g < 4, else dx when g is 12 or 14, else dz; signs from bits 0 and 1.
inline F4 grad(U4 h, F4 dx, F4 dy, F4 dz) {
  const U4 g = h & 15u;
  const F4 u = g < 8u ? dx : dy;
  const F4 v = g < 4u ? dy : (((g == 12u) | (g == 14u)) ? dx : dz);
  const U4 su = (g & 1u) << 31, sv = ((g >> 1) & 1u) << 31;
  return std::bit_cast<F4>(std::bit_cast<U4>(u) ^ su) + std::bit_cast<F4>(std::bit_cast<U4>(v) ^ sv);
}

// floor for the generator's coordinates (well inside the i32 range), without a libm call.
inline int32_t floorToInt(double v) {
  const int32_t i = static_cast<int32_t>(v);
  return i - (v < static_cast<double>(i) ? 1 : 0);
}

inline float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

inline float lerp(float a, float b, float w) { return a + (b - a) * w; }

}  // namespace

float gradientNoise3(uint32_t seed, double x, double y, double z) {
  const int32_t ix = floorToInt(x);
  const int32_t iy = floorToInt(y);
  const int32_t iz = floorToInt(z);
  const float fx = static_cast<float>(x - ix);
  const float fy = static_cast<float>(y - iy);
  const float fz = static_cast<float>(z - iz);

  const uint32_t hx0 = static_cast<uint32_t>(ix) * 0x9E3779B1u;
  const uint32_t hx1 = (static_cast<uint32_t>(ix) + 1u) * 0x9E3779B1u;
  const uint32_t hy0 = static_cast<uint32_t>(iy) * 0x85EBCA77u;
  const uint32_t hy1 = (static_cast<uint32_t>(iy) + 1u) * 0x85EBCA77u;
  const uint32_t hz0 = static_cast<uint32_t>(iz) * 0xC2B2AE3Du;
  const uint32_t hz1 = (static_cast<uint32_t>(iz) + 1u) * 0xC2B2AE3Du;

  const U4 hyz = {hy0 ^ hz0, hy1 ^ hz0, hy0 ^ hz1, hy1 ^ hz1};
  const U4 h0 = finalise(hyz ^ (seed ^ hx0));
  const U4 h1 = finalise(hyz ^ (seed ^ hx1));
  const float gy1 = fy - 1.0f, gz1 = fz - 1.0f;
  const F4 dy = {fy, gy1, fy, gy1};
  const F4 dz = {fz, fz, gz1, gz1};
  const F4 c0 = grad(h0, F4{fx, fx, fx, fx}, dy, dz);
  const float gx1 = fx - 1.0f;
  const F4 c1 = grad(h1, F4{gx1, gx1, gx1, gx1}, dy, dz);

  const float sx = fade(fx), sy = fade(fy), sz = fade(fz);
  const F4 xl = c0 + (c1 - c0) * sx;  // (x00, x10, x01, x11): along x for each (y, z)
  const float y0 = lerp(xl[0], xl[1], sy);
  const float y1 = lerp(xl[2], xl[3], sy);
  return lerp(y0, y1, sz);
}

float fractalNoise(uint32_t seed, float frequency, float lacunarity, int octaves, double x, double y, double z) {
  const double f = wide(frequency);
  const double l = wide(lacunarity);
  double power = 1.0;
  float sum = 0.0f, weight = 1.0f, weights = 0.0f;
  for (int i = 0; i < octaves; ++i) {
    const double fi = f * power;
    sum += weight * gradientNoise3(seed + 131u * static_cast<uint32_t>(i), x * fi, y, z * fi);
    weights += weight;
    weight *= 0.5f;
    power *= l;
  }
  return sum / weights;
}

float fractalNoiseFreqs(uint32_t seed, const float* frequencies, int octaves, double x, double y, double z) {
  float sum = 0.0f, weight = 1.0f, weights = 0.0f;
  for (int i = 0; i < octaves; ++i) {
    const double fi = wide(frequencies[i]);
    sum += weight * gradientNoise3(seed + 131u * static_cast<uint32_t>(i), x * fi, y, z * fi);
    weights += weight;
    weight *= 0.5f;
  }
  return sum / weights;
}

}  // namespace worldgen
