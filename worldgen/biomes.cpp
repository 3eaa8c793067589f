/*
 * Turns a block column into a land height for each biome by adding scaled noise fields to a base
 * level. W bends the sample position, FS and RS sum octaves of noise, and shore fades the finest
 * relief near height 64. No state is kept here between calls, so columns can be asked for in any
 * order. kBiomes binds the height functions to the other biome data.
 */
#include "worldgen/biomes.h"

#include <cmath>

#include "worldgen/gen_blocks.h"
#include "worldgen/noise.h"

namespace worldgen {
namespace {

constexpr uint32_t kBase = 0xCAFEBABEu;

inline float N(uint32_t n, double u, double y, double v) { return gradientNoise3(kBase + n, u, y, v); }

inline float FS(uint32_t n, float f, int k, float l, double u, double v) {
  return fractalNoise(kBase + n, f, l, k, u, kSliceY, v);
}

// Ridged octave sum: each octave contributes (1 - |N|)^2.
float RS(uint32_t n, float f, int k, float l, double u, double v) {
  const double fd = wide(f), ld = wide(l);
  double power = 1.0;
  float sum = 0.0f, weight = 1.0f, weights = 0.0f;
  for (int i = 0; i < k; ++i) {
    const double fi = fd * power;
    const float r = 1.0f - std::fabs(N(n + 131u * static_cast<uint32_t>(i), u * fi, kSliceY, v * fi));
    sum += weight * (r * r);
    weights += weight;
    weight *= 0.5f;
    power *= ld;
  }
  // Dividing by the weight total keeps the result within 0 to 1 for noise in [-1, 1], however many
  // octaves are summed. k must be at least 1, since no octaves would give 0 / 0.
  return sum / weights;
}

struct Point {
  double u, v;
};

inline Point W(uint32_t n, float f, float a, Point p) {
  const double fd = wide(f), ad = wide(a);
  const double nu = N(n, p.u * fd, kSliceY, p.v * fd);
  const double nv = N(n + 1u, p.u * fd, kWarpSliceY, p.v * fd);
  return {p.u + ad * nu, p.v + ad * nv};
}

inline float ramp(float lo, float hi, float t) { return clamp01((t - lo) / (hi - lo)); }
inline float smooth(float lo, float hi, float t) { return smoothstep01((t - lo) / (hi - lo)); }
// The factor is 0.15 at height 64 and rises to 1 at 12 or more blocks above or below it.
inline float shore(float h) { return 1.0f - 0.85f * (1.0f - smooth(0.0f, 12.0f, std::fabs(h - 64.0f))); }

}  // namespace

float seacliffHeight(int32_t x, int32_t z, float) {
  const Point p{static_cast<double>(x), static_cast<double>(z)};
  const Point q = W(5, 0.007f, 26.0f, p);
  const float b = FS(1, 0.0016f, 5, 2.0f, p.u, p.v);
  const float r = RS(2, 0.0055f, 5, 2.0f, q.u, q.v);
  const float d = FS(3, 0.03f, 3, 2.0f, q.u, q.v);
  const float s = smooth(-0.05f, 0.2f, b);
  // Blends by s between a gentle 64 + 94b and a steep 64 + b(450r + 200). With b = 0.2 and r =
  // 0.5, s is 1 and the height 149, where the gentle form would give about 83.
  const float h = 64.0f + 94.0f * b + s * (b * (450.0f * r + 200.0f) - 94.0f * b);
  return h + 3.5f * d * shore(h);
}

float plainsHeight(int32_t x, int32_t z, float) {
  const Point p{static_cast<double>(x), static_cast<double>(z)};
  const Point q = W(13, 0.007f, 26.0f, p);
  const float large = FS(10, 0.0012f, 3, 1.5f, p.u, p.v) * 110.0f;
  const float rolling = FS(11, 0.0016f, 2, 2.0f, q.u, q.v) * 48.0f;
  const float hills = FS(15, 0.0065f, 2, 2.0f, q.u, q.v) * 22.0f;
  const float detail = FS(12, 0.042f, 2, 2.0f, q.u, q.v) * 10.5f;
  const float pf = FS(14, 0.0009f, 2, 2.0f, p.u, p.v);
  const float flat = 0.15f + 0.85f * smooth(0.09f, 0.32f, pf);
  const float h = 73.0f + large + rolling * (0.45f + 0.55f * std::pow(flat, 1.6f)) + hills * (0.55f + 0.45f * flat);
  // Only negative detail is kept, so it digs hollows and adds no bumps.
  const float dip = detail < 0.0f ? detail : 0.0f;
  return h + shore(h) * (0.55f + 0.45f * flat) * dip;
}

float forestHeight(int32_t x, int32_t z, float) {
  const Point p{static_cast<double>(x), static_cast<double>(z)};
  const Point q = W(43, 0.007f, 26.0f, p);
  const float base = FS(40, 0.0011f, 4, 2.0f, p.u, p.v) * 68.0f;
  const float hills = FS(41, 0.01f, 3, 2.0f, q.u, q.v) * 23.0f;
  const float detail = FS(42, 0.05f, 2, 2.0f, q.u, q.v) * 11.0f;
  const float pf = FS(44, 0.0009f, 2, 2.0f, p.u, p.v);
  const float amp = 0.45f + 0.55f * (0.15f + 0.85f * smooth(0.09f, 0.32f, pf));
  const float h = 76.0f + base + hills * amp;
  return h + shore(h) * amp * detail;
}

float desertHeight(int32_t x, int32_t z, float w) {
  const Point p{static_cast<double>(x), static_cast<double>(z)};
  const Point b = W(56, 0.04f, 2.0f, W(55, 0.0125f, 13.0f, p));
  const float h = 71.0f + FS(50, 0.0008f, 3, 1.6f, b.u, b.v) * 76.0f;
  // Dunes only where the desert's own weight exceeds 0.55: skip the dune field noise
  // entirely elsewhere, the product is 0 either way.
  const float mw = smooth(0.55f, 0.8f, w);
  if (mw <= 0.0f) return h;
  const float m = mw * smooth(0.02f, 0.26f, FS(51, 0.00055f, 2, 2.0f, p.u, p.v));
  if (m <= 0.0f) return h;
  const Point q = W(53, 0.007f, 26.0f, p);
  // Turns the axes by about 28 degrees and squeezes v by 7, which stretches the dunes sevenfold
  // along that direction.
  const double u = wide(0.8829f) * q.u + wide(0.4695f) * q.v;
  const double v = (wide(0.8829f) * q.v - wide(0.4695f) * q.u) / 7.0;
  float k[3];
  double f = wide(0.0045333332f);
  for (int i = 0; i < 3; ++i, f *= 2.0) {
    const float r = 1.0f - std::fabs(N(54u + 131u * static_cast<uint32_t>(i), u * f, kSliceY, v * f));
    k[i] = r * r;
  }
  // The floor limits how far the smallest octave can cut into a crest. For k = 0.9, 0.8, 0.5 the
  // last becomes 0.665, kk about 0.84 and the dune about 35.5 blocks at m = 1.
  if (k[2] < 0.665f) k[2] = 0.665f;
  const float kk = (k[0] + 0.5f * k[1] + 0.25f * k[2]) / 1.75f;
  const float dune = 51.0f * ramp(0.58f, 0.95f, kk) * m;
  return h + shore(h) * dune;
}

// Rows must follow the BiomeIndex order, because the blend functions pair w[i] with row i.
const BiomeDef kBiomes[kBiomeCount] = {
    {"seacliff", 0.18f, 0.5f, seacliffHeight, kGrass, 0.0f, 1.0f, 0.1f},
    {"plains", 0.5f, 0.4f, plainsHeight, kGrass, 0.055f, 0.0f, 0.35f},
    {"forest", 0.58f, 0.85f, forestHeight, kGrass, 0.78f, 0.0f, 0.15f},
    {"desert", 0.92f, 0.12f, desertHeight, kSand, 0.0f, 0.0f, 0.0f},
};

int dominantBiome(const float weights[kBiomeCount]) {
  int best = 0;
  for (int i = 1; i < kBiomeCount; ++i)
    if (weights[i] > weights[best]) best = i;
  return best;
}

}  // namespace worldgen
