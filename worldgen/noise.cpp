#include "worldgen/noise.h"

#include <cstring>

namespace worldgen {
namespace {

inline uint32_t cornerHash(uint32_t base, uint32_t kz) {
  uint32_t h = base ^ kz;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

inline float flipSign(float v, uint32_t bit) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  u ^= bit << 31;
  std::memcpy(&v, &u, 4);
  return v;
}

// Improved-Perlin gradient dot product, selected without branches.
inline float grad(uint32_t h, float dx, float dy, float dz) {
  const uint32_t g = h & 15u;
  const float u = g < 8u ? dx : dy;
  const float v = g < 4u ? dy : ((g == 12u || g == 14u) ? dx : dz);
  return flipSign(u, g & 1u) + flipSign(v, (g >> 1) & 1u);
}

inline float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

inline float lerp(float a, float b, float w) { return a + (b - a) * w; }

}  // namespace

float gradientNoise3(uint32_t seed, double x, double y, double z) {
  const int32_t ix = static_cast<int32_t>(std::floor(x));
  const int32_t iy = static_cast<int32_t>(std::floor(y));
  const int32_t iz = static_cast<int32_t>(std::floor(z));
  const float fx = static_cast<float>(x - ix);
  const float fy = static_cast<float>(y - iy);
  const float fz = static_cast<float>(z - iz);

  const uint32_t hx0 = static_cast<uint32_t>(ix) * 0x9E3779B1u;
  const uint32_t hx1 = (static_cast<uint32_t>(ix) + 1u) * 0x9E3779B1u;
  const uint32_t hy0 = static_cast<uint32_t>(iy) * 0x85EBCA77u;
  const uint32_t hy1 = (static_cast<uint32_t>(iy) + 1u) * 0x85EBCA77u;
  const uint32_t hz0 = static_cast<uint32_t>(iz) * 0xC2B2AE3Du;
  const uint32_t hz1 = (static_cast<uint32_t>(iz) + 1u) * 0xC2B2AE3Du;

  const float gx0 = fx, gx1 = fx - 1.0f;
  const float gy0 = fy, gy1 = fy - 1.0f;
  const float gz0 = fz, gz1 = fz - 1.0f;

  // The four (x, y) pairs, each with its two z corners.
  const uint32_t b00 = seed ^ hx0 ^ hy0, b10 = seed ^ hx1 ^ hy0;
  const uint32_t b01 = seed ^ hx0 ^ hy1, b11 = seed ^ hx1 ^ hy1;
  const float c000 = grad(cornerHash(b00, hz0), gx0, gy0, gz0);
  const float c001 = grad(cornerHash(b00, hz1), gx0, gy0, gz1);
  const float c100 = grad(cornerHash(b10, hz0), gx1, gy0, gz0);
  const float c101 = grad(cornerHash(b10, hz1), gx1, gy0, gz1);
  const float c010 = grad(cornerHash(b01, hz0), gx0, gy1, gz0);
  const float c011 = grad(cornerHash(b01, hz1), gx0, gy1, gz1);
  const float c110 = grad(cornerHash(b11, hz0), gx1, gy1, gz0);
  const float c111 = grad(cornerHash(b11, hz1), gx1, gy1, gz1);

  const float sx = fade(fx), sy = fade(fy), sz = fade(fz);
  const float x00 = lerp(c000, c100, sx);  // y0 z0
  const float x10 = lerp(c010, c110, sx);  // y1 z0
  const float x01 = lerp(c001, c101, sx);  // y0 z1
  const float x11 = lerp(c011, c111, sx);  // y1 z1
  const float y0 = lerp(x00, x10, sy);
  const float y1 = lerp(x01, x11, sy);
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
