/*
 * Lowers a column's height where a river crosses it. carveRivers runs a chain of tests and returns
 * the old height as soon as one fails: nearestRiver turns the field value into a distance,
 * riverMeander shifts and scales the channel at the nearest point of the centre line, and reliefAt
 * measures the land around it before the cut is blended in. The lattice functions riverField,
 * meanderCell and reliefCorner take lattice indices, not blocks, and are read through this
 * thread's RiverCaches.
 */
#include "worldgen/rivers.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "worldgen/gen_blocks.h"
#include "worldgen/gen_cache.h"
#include "worldgen/noise.h"

namespace worldgen {
namespace {

constexpr double kRiverY = 16.5;
constexpr double kRiverWarpY = 53.5;

inline float noiseAt(uint32_t seed, double x, double z) { return gradientNoise3(seed, x, kRiverY, z); }

// Frequency noise at the 16.96 slice, the frequency widened from float.
inline float freqNoise(uint32_t seed, float f, double x, double z) {
  const double fd = wide(f);
  return gradientNoise3(seed, x * fd, kSliceY, z * fd);
}

inline float lerp(float a, float b, float t) { return a + (b - a) * t; }
inline float bilinear(float v00, float v10, float v01, float v11, float fx, float fz) {
  return lerp(lerp(v00, v10, fx), lerp(v01, v11, fx), fz);
}

// The field and meander lattices have a point every 4 blocks, the relief lattice one every 16.
struct RiverCaches {
  ThreadGenCache<float, 5> field;
  ThreadGenCache<MeanderCell, 6> meander;
  ThreadGenCache<float, 5> relief;
};

// On the heap, made on the thread's first use: threads that never generate pay nothing.
RiverCaches& riverCaches() {
  thread_local std::unique_ptr<RiverCaches> caches;
  if (!caches) caches = std::make_unique<RiverCaches>();
  return *caches;
}

// Height above the water level 64 of the land before carving. It calls terrainColumn and not
// carvedHeight, since carving itself asks for the relief and would otherwise recurse.
float reliefCorner(int32_t i, int32_t j) {
  TerrainColumn col;
  terrainColumn(col, i * 16, j * 16);
  return col.height - 64.0f;
}

// Values on a 4 x 4 window of a lattice around (i, j): w[a + 1][b + 1] = value(i + a, j + b)
// for a, b in -1..2 (the four outer corners are not needed).
template <class Get>
void window(Get&& get, int32_t i, int32_t j, float w[4][4]) {
  for (int a = -1; a <= 2; ++a)
    for (int b = -1; b <= 2; ++b)
      if ((a == -1 || a == 2) && (b == -1 || b == 2))
        w[a + 1][b + 1] = 0.0f;
      else
        w[a + 1][b + 1] = get(i + a, j + b);
}

// Central-difference gradient at the four cell corners, interpolated, per block.
void windowGradient(const float w[4][4], float fx, float fz, float& gx, float& gz) {
  // Indices are shifted by one, so dx(0, 0) is value(i + 1, j) - value(i - 1, j). That spans two
  // cells of 4 blocks, hence the factor 0.125; a lattice of another spacing would need another
  // factor.
  auto dx = [&](int a, int b) { return w[a + 2][b + 1] - w[a][b + 1]; };
  auto dz = [&](int a, int b) { return w[a + 1][b + 2] - w[a + 1][b]; };
  gx = bilinear(dx(0, 0), dx(1, 0), dx(0, 1), dx(1, 1), fx, fz) * 0.125f;
  gz = bilinear(dz(0, 0), dz(1, 0), dz(0, 1), dz(1, 1), fx, fz) * 0.125f;
}

}  // namespace

float riverField(int32_t i, int32_t j) {
  const double X = 4.0 * i, Z = 4.0 * j;
  float a = noiseAt(0xCAFEBDDFu, X / 180.0, Z / 180.0);
  float b = gradientNoise3(0xCAFEBDE0u, X / 180.0, kRiverWarpY, Z / 180.0);
  // The second warp is sampled at the already shifted point, so the small bends follow the large
  // ones.
  const double X1 = X + 24.0 * a, Z1 = Z + 24.0 * b;
  a = noiseAt(0xCAFEBDE1u, X1 / 60.0, Z1 / 60.0);
  b = gradientNoise3(0xCAFEBDE2u, X1 / 60.0, kRiverWarpY, Z1 / 60.0);
  const double X2 = X1 + 6.0 * a, Z2 = Z1 + 6.0 * b;
  constexpr double f1 = 1.0 / 1200.0, f2 = 1.0 / 600.0, f3 = 1.0 / 300.0;
  return (noiseAt(0xCAFEBDE8u, X2 * f1, Z2 * f1) + 0.5f * noiseAt(0xCAFEBE6Bu, X2 * f2, Z2 * f2) +
          0.25f * noiseAt(0xCAFEBEEEu, X2 * f3, Z2 * f3)) /
         1.75f;
}

bool nearestRiver(int32_t x, int32_t z, float maxDistance, RiverProbe& out) {
  // Shift and mask agree for negative coordinates: x = -1 gives cell -1 and fx = 0.75.
  const int32_t i = x >> 2, j = z >> 2;
  const float fx = static_cast<float>(x & 3) * 0.25f, fz = static_cast<float>(z & 3) * 0.25f;
  auto& cache = riverCaches().field;
  auto field = [&](int32_t a, int32_t b) { return cache.get(a, b, riverField); };
  const float v = bilinear(field(i, j), field(i + 1, j), field(i, j + 1), field(i + 1, j + 1), fx, fz);
  // The divisor below is clamped to at most this same factor, so a value this large would fail the
  // distance test anyway. Leaving here saves the window lookups; the two constants must stay
  // equal.
  if (std::fabs(v) >= 0.0026333334f * maxDistance) return false;
  float w[4][4];
  window(field, i, j, w);
  float gx, gz;
  windowGradient(w, fx, fz, gx, gz);
  const float len2 = gx * gx + gz * gz;
  const float len = std::sqrt(len2);
  // Value over gradient length estimates the distance in blocks and keeps the sign of the field.
  // The lower clamp, a sixteenth of the upper, keeps the division finite where the field is flat.
  const float distance = v / std::clamp(len, 0.00016458334f, 0.0026333334f);
  if (std::fabs(distance) >= maxDistance) return false;
  out.distance = distance;
  // A zero gradient has no direction, so the x axis stands in and dirX, dirZ stay a unit vector.
  if (len2 > 0.0f) {
    out.dirX = gx / len;
    out.dirZ = gz / len;
  } else {
    out.dirX = 1.0f;
    out.dirZ = 0.0f;
  }
  return true;
}

MeanderCell meanderCell(int32_t i, int32_t j) {
  const double X = 4.0 * i, Z = 4.0 * j;
  // Blends two meander styles: 0 up to a noise of -0.309, 1 from -0.209 on. The tests on k below
  // skip noise whose weight would be zero.
  const float k = smoothstep01((noiseAt(0xCAFEBE00u, X / 1800.0, Z / 1800.0) + 0.309f) / 0.1f);
  float offset = 9.0f * noiseAt(0xCAFEBDFDu, X / 40.0, Z / 40.0);
  if (k < 1.0f) offset += 30.0f * (1.0f - k) * noiseAt(0xCAFEBDFCu, X / 150.0, Z / 150.0);
  if (k > 0.0f) offset += k * (100.0f * coastDetailP(X, Z) + 25.0f * coastDetailQ(X, Z));
  // The floor of 0.35 keeps the width factor positive; u can then widen the channel up to three
  // times.
  const float s = std::max(1.0f + 1.4f * noiseAt(0xCAFEBDFEu, X / 160.0, Z / 160.0), 0.35f);
  const float u = smoothstep01((noiseAt(0xCAFEBDFFu, X / 280.0, Z / 280.0) - 0.25f) / 0.3f);
  return {offset, s * (1.0f + 2.0f * u)};
}

float riverMeander(double px, double pz, double tx, double tz, float& slope, float& widthFactor) {
  const double gx = px * 0.25, gz = pz * 0.25;
  const double fi = std::floor(gx), fj = std::floor(gz);
  const int32_t i = static_cast<int32_t>(fi), j = static_cast<int32_t>(fj);
  const float fx = static_cast<float>(gx - fi), fz = static_cast<float>(gz - fj);
  auto& cache = riverCaches().meander;
  auto cell = [&](int32_t a, int32_t b) -> const MeanderCell& { return cache.get(a, b, meanderCell); };
  // Copies: a later lookup may overwrite a slot that an earlier one returned.
  const MeanderCell c00 = cell(i, j), c10 = cell(i + 1, j), c01 = cell(i, j + 1), c11 = cell(i + 1, j + 1);
  widthFactor = bilinear(c00.widthFactor, c10.widthFactor, c01.widthFactor, c11.widthFactor, fx, fz);
  const float offset = bilinear(c00.offset, c10.offset, c01.offset, c11.offset, fx, fz);
  float w[4][4];
  window([&](int32_t a, int32_t b) { return cell(a, b).offset; }, i, j, w);
  float sx, sz;
  windowGradient(w, fx, fz, sx, sz);
  // Derivative of the offset along (tx, tz), in blocks of sideways shift per block travelled.
  slope = static_cast<float>(static_cast<double>(sx) * tx + static_cast<double>(sz) * tz);
  return offset;
}

float reliefAt(double x, double z) {
  const double gx = x * 0.0625, gz = z * 0.0625;
  const double fi = std::floor(gx), fj = std::floor(gz);
  const int32_t i = static_cast<int32_t>(fi), j = static_cast<int32_t>(fj);
  const float fx = static_cast<float>(gx - fi), fz = static_cast<float>(gz - fj);
  auto& cache = riverCaches().relief;
  auto r = [&](int32_t a, int32_t b) { return cache.get(a, b, reliefCorner); };
  const float v00 = r(i, j), v10 = r(i + 1, j), v01 = r(i, j + 1), v11 = r(i + 1, j + 1);
  return bilinear(v00, v10, v01, v11, fx, fz);
}

uint16_t riverBedBlock(int32_t x, int32_t z) {
  // About one column in 12000 gets kGrout; the rest alternate between sand and gravel in noise
  // patches.
  const float u = unitFloat(cellHash2(x, z, 0x83A9BFA6u));
  if (u < 8.333333e-5f) return kGrout;
  return noiseAt(0xCAFEBDF2u, x / 18.0, z / 18.0) > 0.0f ? kSand : kGravel;
}

// The new height is only returned, col.height keeps its value, so the caller has to store the
// result itself.
float carveRivers(TerrainColumn& col, int32_t x, int32_t z) {
  const float h = col.height;
  const float plains = col.weights[kPlains];
  // At a plains weight of 0.25 the factor k1 below is also 0, so this exit causes no step in the
  // terrain.
  if (h <= 60.0f || plains <= 0.25f) return h;

  RiverProbe probe;
  if (!nearestRiver(x, z, kRiverSearchDistance, probe)) return h;
  const float d = probe.distance, dirX = probe.dirX, dirZ = probe.dirZ;

  // Foot of the perpendicular on the centre line: with x = 100, d = 8 and dirX = 1, px is 92.
  // Taking the channel's noise from there gives columns across the river nearly the same width and
  // offset.
  const double px = static_cast<double>(x) - static_cast<double>(d * dirX);
  const double pz = static_cast<double>(z) - static_cast<double>(d * dirZ);
  float slope, wf;
  // (-dirZ, dirX) is the across vector turned by a right angle, so the slope is taken along the
  // river.
  const float off = riverMeander(px, pz, -dirZ, dirX, slope, wf);

  // The offset line runs at a slant to the centre line, so the sideways gap is shortened to the
  // perpendicular one: a gap of 10 at slope 0.75 becomes 10 / 1.25 = 8.
  const float dd = (d - off) / std::sqrt(slope * slope + 1.0f);
  const float ad = std::fabs(dd);
  // Added to several noise seeds below, so that the two banks vary independently.
  const uint32_t side = dd >= 0.0f ? 1u : 0u;
  // Early form of the e >= 34 test: 8.4 is the largest f * 6, and 11 covers the noise terms of 7
  // and 4 blocks as long as the noise stays within -1..1.
  if (ad >= wf * 8.4f + 11.0f + 34.0f) return h;

  const double xd = x, zd = z;
  const float size = 110.0f *
                     (freqNoise(0xCAFEBAC8u, 0.0012f, xd, zd) + 0.5f * freqNoise(0xCAFEBB4Bu, 0.0018f, xd, zd) +
                      0.25f * freqNoise(0xCAFEBBCEu, 0.0027f, xd, zd)) /
                     1.75f;
  const float t = (size - 10.0f) / -40.0f;

  // Size 10 gives 0.6, size -10 gives 1.0 and size -30 or less gives 1.4; both branches meet at
  // 0.6.
  const float f = t < 0.0f ? 0.6f : 1.0f + 0.4f * (2.0f * std::min(t, 1.0f) - 1.0f);
  // The minimum of 1.5 also keeps the division by hw below well defined.
  const float hw = std::max(f * 6.0f * wf + 7.0f * noiseAt(0xCAFEBE06u + side, px / 24.0, pz / 24.0), 1.5f);

  // Signed distance from the channel's edge, negative inside. The noise fades in over the first 4
  // blocks, so the profile does not jump at the edge.
  float e = ad - hw;
  if (e > 0.0f) e += smoothstep01(std::min(e * 0.25f, 1.0f)) * 4.0f * noiseAt(0xCAFEBE10u, xd / 20.0, zd / 20.0);
  if (e >= 34.0f) return h;

  const float c = smoothstep01(
      (((freqNoise(0xCAFEBACCu, 0.0009f, xd, zd) + 0.5f * freqNoise(0xCAFEBB4Fu, 0.0018f, xd, zd)) / 1.5f) - 0.09f) /
      0.22999999f);
  const float lo = 15.0f * smoothstep01((0.85f * c + 0.15f - 0.15f) / 0.29999998f) - 10.0f;
  const float k1 = smoothstep01((plains - 0.25f) / 0.35f);
  // Rivers fade out as size rises from lo to lo + 8, with lo between -10 and 5: at lo = -10 they
  // are gone from size -2 on.
  const float k2 = smoothstep01((size - lo) / ((lo + 8.0f) - lo));
  const float g = (1.0f - k2) * k1;
  if (g <= 0.0f) return h;

  const float r = 12.0f + hw;
  const double rx = static_cast<double>(r * dirX), rz = static_cast<double>(r * dirZ);
  // The highest of the centre and a point 12 blocks beyond each edge counts, so one high bank is
  // enough to stop the river. Placed late because a cache miss computes a whole terrain column.
  const float m = std::max({reliefAt(px - rx, pz - rz), reliefAt(px + rx, pz + rz), reliefAt(px, pz)});
  // Relief up to 6 leaves g as it is and relief from 8 removes it. The product must then exceed
  // 0.8, and reaches full strength at 0.95.
  const float q = smoothstep01((g * (1.0f - smoothstep01((m - 6.0f) * 0.5f)) - 0.8f) / 0.14999998f);
  if (q <= 0.0f) return h;

  const float bf = 0.157f - 0.085f * smoothstep01((size + 10.0f) / 23.0f);
  const float nb = noiseAt(0xCAFEBE1Au + side, px / 90.0, pz / 90.0);
  // Bank height is 0 below bf - 0.03, climbs to 2 at bf + 0.03 and to 3 at bf + 0.25.
  const float bank = smoothstep01((nb - (bf - 0.03f)) / ((bf + 0.03f) - (bf - 0.03f))) *
                     (2.0f + smoothstep01((nb - (bf + 0.03f)) / ((bf + 0.25f) - (bf + 0.03f))));

  float target;
  if (e < 0.0f) {
    const float rel = ad / hw;
    // A parabola: height 60 in the middle of the channel, 63 at its edge.
    target = 64.0f - (1.0f + 3.0f * (1.0f - rel * rel));
  } else {
    target = 64.0f + bank + 0.55f * e;
  }

  // The cut fades between e = 18 and e = 34, matching the exit above. Land already at or below the
  // target gives no positive cut, so carving never raises the ground.
  const float cut = q * (h - target) * (1.0f - smoothstep01((e - 18.0f) * 0.0625f));
  if (cut <= 0.0f) return h;
  const float carved = h - cut;

  if (carved < 64.0f) {
    col.bedBlock = riverBedBlock(x, z);
    const float a = clamp01(1.7f * noiseAt(0xCAFEBE24u + side, px / 10.0, pz / 10.0) + 0.5f);
    const float reach = a * (bank > 0.0f ? 3.0f : 0.0f) * smoothstep01(bank / 2.0f);
    // Here e is negative and -e is the distance in from the edge, so reach is positive in the
    // division below. With bank 3, reach 3, -e = 1 and h above 67, the ledge spans 65.33 to 67;
    // its underside rises toward the tip.
    if (reach > -e) {
      col.ledgeTop = std::min(64.0f + bank, h);
      col.ledgeBottom = 65.0f + std::max(col.ledgeTop - 66.0f, 0.0f) * (-e / reach);
    }
    return carved;
  }
  // Only heights from 64 up to but not including 65 qualify, the ground level with the water;
  // elsewhere bedBlock is left alone.
  if (std::floor(carved) == 64.0f) {
    if (noiseAt(0xCAFEBE2Eu + side, px / 70.0, pz / 70.0) > 0.072f) col.bedBlock = kSand;
  }
  return carved;
}

float carvedHeight(int32_t x, int32_t z) {
  // The column is local, so its bed block and ledge are dropped; whoever needs them calls
  // carveRivers directly.
  TerrainColumn col;
  terrainColumn(col, x, z);
  return carveRivers(col, x, z);
}

}  // namespace worldgen
