/*
 * Turns world columns into ground heights, biome weights and surface features from seeded noise
 * and hashes. Continentalness comes first: warped noise, raised by ocean islands and roughened
 * near the coast value 0.145. terrainColumn maps it to an ocean floor, a blended biome height or a
 * mix of the two. computeGenFeatures then has rivers carved into each column before it picks
 * surface, overhang and plants, because these depend on the carved height. Island cells are cached
 * per thread, which works because islandCell depends on the cell coordinates alone.
 */
#include "worldgen/terrain.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/vec.h"
#include "worldgen/gen_blocks.h"
#include "worldgen/gen_cache.h"
#include "worldgen/noise.h"
#include "worldgen/rivers.h"

namespace worldgen {
namespace {

// n(seed, f): the noise at (x f, 16.96, z f), f widened from float.
inline float n2(uint32_t seed, float f, double x, double z) {
  const double fd = wide(f);
  return gradientNoise3(seed, x * fd, kSliceY, z * fd);
}

// Dividing by the sum of the octave weights, 1 + 0.5, keeps the result in the range of a single
// n2.
inline float sum2(uint32_t s0, float f0, uint32_t s1, float f1, double x, double z) {
  return (n2(s0, f0, x, z) + 0.5f * n2(s1, f1, x, z)) / 1.5f;
}

inline float sum3(uint32_t s0, float f0, uint32_t s1, float f1, uint32_t s2, float f2, double x, double z) {
  return (n2(s0, f0, x, z) + 0.5f * n2(s1, f1, x, z) + 0.25f * n2(s2, f2, x, z)) / 1.75f;
}

// Peaks at 1 where s crosses 0, passes 0 at |s| = 1/6 and stays at -1 from |s| = 1/3 on.
inline float ridge(float s) {
  const float v = std::fabs(s * 3.0f);
  return std::max(1.0f - 2.0f * v, -1.0f);
}

ThreadGenCache<OceanIsland, 3>& islandCache() {
  thread_local std::unique_ptr<ThreadGenCache<OceanIsland, 3>> cache;
  if (!cache) cache = std::make_unique<ThreadGenCache<OceanIsland, 3>>();
  return *cache;
}

// Shared shape of temperature and humidity.
struct ClimateDef {
  uint32_t warpA, warpB;
  float warpFrequency, warpAmount;
  uint32_t seedA;
  // Four octaves, each 2.3 times the frequency of the one before.
  float freqA[4];
  uint32_t seedB;
};

constexpr ClimateDef kTemperature = {0xCAFEBD8Eu, 0xCAFEBD8Fu, 0.00035f, 900.0f,
                                     0xCAFEBD8Fu, {0.000125f, 0.0002875f, 0.00066125f, 0.0015208749f},
                                     0xCAFEBD90u};
constexpr ClimateDef kHumidity = {0xCAFEBD98u, 0xCAFEBD99u, 0.0005f, 700.0f,
                                  0xCAFEBD99u, {0.0002f, 0.00046f, 0.001058f, 0.0024333998f},
                                  0xCAFEBD9Au};

// A is read at a point shifted by two warp noises, which bends its broad zones; B is read at the
// unshifted point and adds finer detail. The sum is 0.5 + 1.55 A + 0.2 B, clamped to 0..1, so A =
// 0.2 with B = 0 gives 0.81.
float climate(const ClimateDef& c, int32_t xi, int32_t zi) {
  const double x = xi, z = zi;
  const double wf = wide(c.warpFrequency);
  const float a = gradientNoise3(c.warpA, x * wf, kSliceY, z * wf);
  const float b = gradientNoise3(c.warpB, x * wf, kWarpSliceY, z * wf);
  const double X = x + wide(c.warpAmount) * a;
  const double Z = z + wide(c.warpAmount) * b;
  const float A = fractalNoiseFreqs(c.seedA, c.freqA, 4, X, kSliceY, Z);
  const float B = fractalNoise(c.seedB, 0.0026f, 2.0f, 4, x, kSliceY, z);
  return clamp01(A * 3.1f * 0.5f + 0.5f + B * 0.2f);
}

}  // namespace

float continentBase(double x, double z) {
  const float a = n2(0xCAFEBD7Au, 0.00008f, x, z);
  const double wf = wide(0.00008f);
  const float b = gradientNoise3(0xCAFEBD7Bu, x * wf, kWarpSliceY, z * wf);
  const double X = x + 1300.0 * a;
  const double Z = z + 1300.0 * b;
  const float A = sum2(0xCAFEBD7Bu, 0.00012f, 0xCAFEBDFEu, 0.000228f, X, Z);
  const float B = sum3(0xCAFEBD7Cu, 0.0006f, 0xCAFEBDFFu, 0.0012f, 0xCAFEBE82u, 0.0024f, X, Z);
  const float C = sum2(0xCAFEBD7Du, 0.00006f, 0xCAFEBE00u, 0.00012f, x, z);
  const float D = sum2(0xCAFEBD7Eu, 0.00005f, 0xCAFEBE01u, 0.0001f, x, z);
  const float E = sum2(0xCAFEBDC0u, 0.00052f, 0xCAFEBE43u, 0.00104f, X, Z);
  const float F = sum2(0xCAFEBDCAu, 0.00036f, 0xCAFEBE4Du, 0.00072f, X, Z);
  // D varies the strength of B by region: m is 0.28 for D below about -0.385 and 1 above 0.385, so
  // B counts for 0.154 to 0.55.
  const float m = 0.28f + 0.72f * clamp01(D * 2.6f * 0.5f + 0.5f);
  // Where E crosses 0 the ridge adds 0.1, and where F crosses 0 it takes 0.17 away; far from those
  // lines both terms change sign.
  return A + B * 0.55f * m + C * 0.13f + 0.1f * ridge(E) - 0.17f * ridge(F);
}

OceanIsland islandCell(int32_t cellX, int32_t cellZ) {
  OceanIsland island;
  auto unit = [&](uint32_t salt) { return unitFloat(cellHash2(cellX, cellZ, salt)); };
  const float u = unit(0x69363477u);
  // Early exit before any noise is sampled: with w at most 1, the later test against w * 0.715
  // would reject these cells too.
  if (u >= 0.715f) return island;
  const double cx = static_cast<double>(cellX) * 800.0 + 800.0 * static_cast<double>(unit(0x076DAE30u));
  const double cz = static_cast<double>(cellZ) * 800.0 + 800.0 * static_cast<double>(unit(0xA5A527E9u));
  if (continentBase(cx, cz) > 0.044999994f) return island;
  const float w =
      smoothstep01((sum2(0xCAFEBD81u, 0.00024f, 0xCAFEBE04u, 0.00048f, cx, cz) - 0.03f) / 0.13f);
  // The same draw u meets a threshold scaled by regional noise: w = 0.5 keeps cells with u below
  // 0.3575, and w = 0 keeps none.
  if (u >= w * 0.715f) return island;
  island.centreX = cx;
  island.centreZ = cz;
  island.radius = 140.0f + 200.0f * unit(0x43DCA1A2u);
  island.peak = 0.09f + 0.13f * unit(0xE2141B5Bu);
  island.seed = cellHash2(cellX, cellZ, 0x804B9514u);
  island.present = 1;
  return island;
}

float oceanIslands(double x, double z, float base) {
  // An island's peak is at most 0.09 + 0.13 = 0.22, so none could raise a base this high.
  if (base >= 0.22f) return base;
  float result = base;
  const int32_t cellX = core::floorDiv(static_cast<int32_t>(std::floor(x)), 800);
  const int32_t cellZ = core::floorDiv(static_cast<int32_t>(std::floor(z)), 800);
  auto& cache = islandCache();
  // The neighbouring cells suffice: a centre lies inside its own 800-block cell, and the longest
  // reach is 340 * 1.34, about 456 blocks.
  for (int dz = -1; dz <= 1; ++dz) {
    for (int dx = -1; dx <= 1; ++dx) {
      const OceanIsland& is = cache.get(cellX + dx, cellZ + dz, islandCell);
      if (!is.present) continue;
      const double ox = x - is.centreX, oz = z - is.centreZ;
      const double d2 = ox * ox + oz * oz;
      // The outline noise shortens the distance by at most 0.34 radius while it stays within
      // -1..1, so columns beyond 1.34 radius can skip it.
      const float reach = is.radius * 1.34f;
      if (d2 > static_cast<double>(reach * reach)) continue;
      const float k = 2.2f / is.radius;
      const float e = static_cast<float>(std::sqrt(d2)) +
                      is.radius * 0.34f * gradientNoise3(is.seed, x * k, kSliceY, z * k);
      if (e > is.radius) continue;
      // Full peak out to 0.3 radius, then a smooth fall to base at the rim. With radius 200, e =
      // 60 gives the peak and e = 130 gives t = 0.5, halfway down.
      const float t = clamp01((e / is.radius - 0.3f) / 0.7f);
      const float candidate = base + (1.0f - smoothstep01(t)) * (is.peak - base);
      // Starting from base and taking the maximum means that overlapping islands do not add up,
      // and that a peak lower than base never digs a hollow.
      result = std::max(result, candidate);
    }
  }
  return result;
}

float coastDetailP(double x, double z) {
  static constexpr float kF[4] = {0.0036f, 0.0072f, 0.0144f, 0.0288f};
  return fractalNoiseFreqs(0xCAFEBD84u, kF, 4, x, kSliceY, z);
}

float coastDetailQ(double x, double z) {
  static constexpr float kF[3] = {0.018f, 0.036f, 0.072f};
  return fractalNoiseFreqs(0xCAFEBD85u, kF, 3, x, kSliceY, z);
}

// Coarse detail fades out 0.16 away from the coast value, fine detail 0.045 away. The second fade
// measures from c1, not c0, so that the fine detail follows the coast where the coarse detail has
// moved it.
float continentalness(double x, double z) {
  const float c0 = oceanIslands(x, z, continentBase(x, z));
  const float c1 = c0 + (1.0f - smoothstep01(std::fabs(c0 - 0.145f) / 0.16f)) * coastDetailP(x, z) * 0.085f;
  return c1 + (1.0f - smoothstep01(std::fabs(c1 - 0.145f) / 0.045f)) * coastDetailQ(x, z) * 0.022f;
}

float temperatureAt(int32_t x, int32_t z) { return climate(kTemperature, x, z); }
float humidityAt(int32_t x, int32_t z) { return climate(kHumidity, x, z); }

void biomeWeightsAt(int32_t x, int32_t z, float weights[kBiomeCount]) {
  const float t = temperatureAt(x, z), hum = humidityAt(x, z);
  float d[kBiomeCount];
  float dmin = 1e30f;
  for (int i = 0; i < kBiomeCount; ++i) {
    const float dt = t - kBiomes[i].temperature, dh = hum - kBiomes[i].humidity;
    d[i] = std::sqrt(dt * dt + dh * dh);
    dmin = std::min(dmin, d[i]);
  }
  float sum = 0.0f;
  for (int i = 0; i < kBiomeCount; ++i) {
    // The nearest biome gets 1 before scaling, so sum is never 0; the others fade out at 0.22
    // beyond its distance. Distances 0.10 and 0.21 give 1 and 0.5, which become 2/3 and 1/3.
    weights[i] = smoothstep01(1.0f - (d[i] - dmin) / 0.22f);
    sum += weights[i];
  }
  for (int i = 0; i < kBiomeCount; ++i) weights[i] /= sum;
}

float oceanFloor(float s) {
  if (s < 0.1f) return 64.0f - 10.0f * s / 0.1f;
  if (s < 0.3f) return 54.0f - 14.0f * (s - 0.1f) / 0.20000002f;
  if (s < 0.72f) return 40.0f - 20.0f * (s - 0.3f) / 0.42000002f;
  if (s < 0.92f) return 20.0f - 148.0f * (s - 0.72f) / 0.19999999f;
  return -128.0f;
}

float blendBiomeHeight(const float weights[kBiomeCount], int32_t x, int32_t z) {
  // Biomes sharing one height function run it once with their summed weight.
  HeightFunction fns[kBiomeCount];
  float ws[kBiomeCount];
  int count = 0;
  for (int i = 0; i < kBiomeCount; ++i) {
    if (!(weights[i] > 0.0f)) continue;
    int j = 0;
    while (j < count && fns[j] != kBiomes[i].heightFunction) ++j;
    if (j == count) {
      fns[count] = kBiomes[i].heightFunction;
      ws[count++] = weights[i];
    } else {
      ws[j] += weights[i];
    }
  }
  float s = 0.0f;
  for (int j = 0; j < count; ++j) s += ws[j] * fns[j](x, z, ws[j]);
  // A soft lower bound keeps blended land from sinking under 65.5: s = 45.5 becomes about 66.8 and
  // s = 65.5 about 72.4, while high ground is almost unchanged. Above v = 20 the curve equals v
  // for practical purposes, and skipping exp avoids its overflow.
  const float v = (s - 65.5f) / 10.0f;
  const float softplus = v > 20.0f ? v : std::log(1.0f + std::exp(v));
  return 65.5f + 10.0f * softplus;
}

void terrainColumn(TerrainColumn& out, int32_t x, int32_t z) {
  const float c = continentalness(x, z);
  const float s = clamp01((0.145f - c) / 0.55f);
  const float land = smoothstep01((c - 0.133f) / 0.023999989f);
  const float floorHeight = oceanFloor(s);
  out.continentalness = c;
  // Cleared for each column, since callers may reuse one TerrainColumn and would otherwise carry
  // over the previous column's bed and ledge.
  out.bedBlock = 0;
  out.ledgeBottom = 0.0f;
  out.ledgeTop = 0.0f;
  // Open ocean needs no climate or biome heights. Its weights are all 0 and do not sum to 1, which
  // code reading them must allow for.
  if (land <= 0.0f) {
    out.height = floorHeight;
    for (float& w : out.weights) w = 0.0f;
    return;
  }
  biomeWeightsAt(x, z, out.weights);
  const float h = blendBiomeHeight(out.weights, x, z);
  // The shore blends over c from 0.133 to 0.157. At c = 0.145 the floor is 64 and land is 0.5, so
  // a biome height of 80 gives 72.
  out.height = land >= 1.0f ? h : floorHeight + (h - floorHeight) * land;
}

float overhangDepthAt(int32_t x, int32_t z, float height, float overhang) {
  const float r = height - 64.0f;
  // No overhang up to height 86, full strength from 144.
  const float t = smoothstep01((r - 22.0f) / 58.0f);
  if (!(t > 0.0f)) return 0.0f;
  const double ox = wide(static_cast<float>(x) / 180.0f), oz = wide(static_cast<float>(z) / 180.0f);
  const float g = 0.3f + 0.7f * smoothstep01((gradientNoise3(0xCAFEBDA3u, ox, wide(73.96f), oz) + 0.05f) * 4.0f);
  const float amp = overhang * 32.0f * t * g;
  // The cap at r - 6 keeps height minus depth at 70 or more.
  return amp < r - 6.0f ? amp : std::max(r - 6.0f, 0.0f);
}

void computeGenFeatures(world::GenFeatures& out, int32_t regionX, int32_t regionZ, int32_t cx, int32_t cz) {
  out.maxFloorY = -1e30f;
  out.minFloorY = 1e30f;
  out.maxTop = -1e30f;
  out.minHeight = 1e30f;
  out.maxOverhang = 0.0f;
  const int32_t bx = regionX * 256 + cx * 16, bz = regionZ * 256 + cz * 16;
  TerrainColumn col;
  for (int lx = 0; lx < 16; ++lx) {
    for (int lz = 0; lz < 16; ++lz) {
      const int32_t x = bx + lx, z = bz + lz;
      const int i = lx * 16 + lz;
      terrainColumn(col, x, z);
      // Must follow terrainColumn and precede every use of height, bedBlock or the ledge fields
      // below.
      const float h = carveRivers(col, x, z);
      col.height = h;

      uint16_t surface;
      if (col.bedBlock != 0) {
        surface = col.bedBlock;
      } else {
        const double sx = wide(static_cast<float>(x) * 0.09f), sz = wide(static_cast<float>(z) * 0.09f);
        // Jitters the height by noise so that sand and gravel borders wander instead of following
        // a contour. The switch to biome surfaces tests the plain h, so it stays at exactly 64.
        const float k = h + 1.7f * gradientNoise3(0xCAFEBADCu, sx, kSliceY, sz);
        if (k >= 59.0f && std::fabs(col.continentalness - 0.145f) <= 0.012f && k <= 67.5f)
          surface = kSand;
        else if (h >= 64.0f)
          surface = kBiomes[dominantBiome(col.weights)].surfaceBlock;
        else
          surface = k < 52.0f ? kGravel : kDirt;
      }
      out.surfaceBlock[i] = surface;

      const float o = blendOverhang(col.weights);
      const float overhang = o > 0.0f ? overhangDepthAt(x, z, h, o) : 0.0f;
      out.overhangDepth[i] = overhang;

      uint8_t plant = 0;
      if (surface == kGrass) {
        const float p = blendPlantChance(col.weights);
        if (p > 0.0f) {
          const float g1 = n2(0xCAFEBDACu, 0.045f, x, z);
          const float g2 = n2(0xCAFEBE2Fu, 0.09f, x, z);
          // erf turns the roughly bell-shaped noise into a nearly even spread over 0..1, so that p
          // acts as the share of ground with dense plants.
          const float q = (std::erf(((g1 + 0.5f * g2) / 1.5f) / 0.25597265f) + 1.0f) * 0.5f;
          const float lo = 1.0f - p - 0.15f, hi = 1.0f - p + 0.15f;
          // The chance per column rises from 0.02 to 0.4 across a band around 1 - p. With p = 0.3
          // the band is 0.55 to 0.85, and q = 0.7 gives 0.21.
          const float threshold = 0.02f + 0.38f * smoothstep01((q - lo) / (hi - lo));
          plant = threshold > unitFloat(cellHash2(x, z, 0x5AF2023Fu)) ? 1 : 0;
        }
      }
      out.plantFlag[i] = plant;

      out.ledgeBottom[i] = col.ledgeBottom;
      out.ledgeTop[i] = col.ledgeTop;
      out.height[i] = h;
      out.floorY[i] = -512.0f;

      out.maxOverhang = std::max(out.maxOverhang, overhang);
      out.maxFloorY = std::max(out.maxFloorY, -512.0f);
      out.minFloorY = std::min(out.minFloorY, -512.0f);
      // Ledges count too, so that maxTop also covers one standing above the carved ground.
      out.maxTop = std::max({out.maxTop, h, col.ledgeTop});
      out.minHeight = std::min(out.minHeight, h);
    }
  }
}

}  // namespace worldgen
