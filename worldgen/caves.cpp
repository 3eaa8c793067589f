/*
 * Grows cave systems from hashed seeds as lists of spheres, then removes the blocks they cover.
 * buildCaveCell runs the worm and cavern seeders over eight sub-cells of 48 blocks; their walks
 * append spheres, and closeSphereGroup puts a box around each run. Finished cells are read through
 * a per-thread cache in front of the shared one. For a chunk, gatherCaves picks the spheres near
 * it and carveCaves applies them. The walks draw from one random stream in a fixed order, so
 * adding, dropping or moving a draw changes what is generated after it.
 */
#include "worldgen/caves.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/vec.h"
#include "worldgen/gen_blocks.h"
#include "worldgen/gen_cache.h"
#include "worldgen/rivers.h"
#include "worldgen/shared_caches.h"

namespace worldgen {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 2.0f * kPi;
constexpr float kHalfPi = 0.5f * kPi;

// Width profile along a walk: thin at both ends, widest in the middle.
inline float widthProfile(int32_t i, int32_t n) {
  // The profile is 0 at i = 0, about 0.64 at a quarter of the walk and 1 at the midpoint. i must
  // stay within 0 to n - 1: past the end the sine turns negative and pow returns NaN.
  return std::pow(std::sin(kPi * static_cast<float>(i) / static_cast<float>(n)), 1.3f);
}

inline void appendSphere(CaveCell& cell, float x, float y, float z, float rh, float rv, float margin) {
  cell.spheres.push_back({x, y, z, rh, rv, margin});
}

// Cave cells of this thread's recent chunks: a region and its reach in 8 x 8 x 8 cells.
// A region's chunks reach at most 8 cells in x and z and 7 in y, so its cells never
// share a slot.
using CaveFront = ThreadRecordCache<CaveCell, 3, 3, 3>;

std::unique_ptr<CaveFront>& caveFront() {
  thread_local std::unique_ptr<CaveFront> cache;
  return cache;
}

const CaveCell& threadCaveCell(int32_t cx, int32_t cy, int32_t cz) {
  std::unique_ptr<CaveFront>& cache = caveFront();
  if (!cache) cache = std::make_unique<CaveFront>();
  return cache->get(cx, cy, cz, [&] { return caveCellFor(cx, cy, cz); });
}

inline bool carvable(uint16_t id) { return id == kStone || id == kGrass || id == kDirt; }

// Touching counts as meeting.
inline bool meets(float lo, float hi, float boxLo, float boxHi) { return lo <= boxHi && hi >= boxLo; }

}  // namespace

float caveDepthFactor(int32_t sy) {
  if (sy >= 0) return 1.0f;
  // sy = -5 starts 240 blocks down, so t is about 0.47 and the factor 0.59. The cap on t keeps the
  // factor at 0.125 or more, so the radius scale cbrt(1 / g) stays at 2 or less.
  const float t = std::min(1.0f, static_cast<float>(48 * -sy) / 512.0f);
  return 0.125f * t + (1.0f - t);
}

void closeSphereGroup(CaveCell& cell, uint32_t first) {
  if (cell.spheres.size() <= first) return;
  SphereGroup g;
  g.first = first;
  g.count = static_cast<uint32_t>(cell.spheres.size()) - first;
  g.minX = g.minY = g.minZ = 1e30f;
  g.maxX = g.maxY = g.maxZ = -1e30f;
  for (size_t i = first; i < cell.spheres.size(); ++i) {
    const CaveSphere& s = cell.spheres[i];
    g.minX = std::min(g.minX, s.x - s.radiusH);
    g.minY = std::min(g.minY, s.y - s.radiusV);
    g.minZ = std::min(g.minZ, s.z - s.radiusH);
    g.maxX = std::max(g.maxX, s.x + s.radiusH);
    g.maxY = std::max(g.maxY, s.y + s.radiusV);
    g.maxZ = std::max(g.maxZ, s.z + s.radiusH);
  }
  cell.groups.push_back(g);
}

void traceWorm(GenRandom& s, CaveCell& cell, int32_t start, int32_t length, float x, float y, float z, float width,
               float yaw, float pitch, float verticalRatio, float scale, float margin) {
  // One pass per walk; the split restarts the pass with the walk's second arm.
  for (;;) {
    // A length of 0 or less draws 85 to 112 steps. A negative start asks for a room: one sphere at
    // n / 2, where the profile is widest.
    const int32_t n = length > 0 ? length : static_cast<int32_t>(112u - s.next() % 28u);
    const bool branching = start >= 0;
    int32_t i = branching ? start : n / 2;
    int32_t split = 0;
    // The guard avoids a remainder by n / 2 = 0. With the n / 4 added below, the split falls in
    // the middle half of the walk: for n = 100 at step 25 to 74.
    if (n != 1) split = static_cast<int32_t>(s.next() % static_cast<uint32_t>(n / 2));
    const uint32_t r = s.next();
    if (i >= n) return;
    split += n / 4;
    const float damp = r % 6u == 0 ? 0.92f : 0.7f;
    float dyaw = 0.0f, dpitch = 0.0f;
    bool splitNow = false;
    for (;;) {
      const float w = widthProfile(i, n) * width + 1.4f;
      const float cosPitch = std::cos(pitch);
      x += std::cos(yaw) * cosPitch;
      y += std::sin(pitch);
      z += std::sin(yaw) * cosPitch;
      pitch = pitch * damp + 0.1f * dpitch;
      yaw += 0.1f * dyaw;
      // Each draw gets its own variable, because C++ leaves the order of calls inside one
      // expression open and the result depends on that order.
      const float d1 = s.nextUnit(), d2 = s.nextUnit(), d3 = s.nextUnit();
      const float d4 = s.nextUnit(), d5 = s.nextUnit(), d6 = s.nextUnit();
      dyaw = 0.7f * dyaw + 2.5f * d6 * (d4 - d5);
      dpitch = 0.9f * dpitch + 2.0f * d3 * (d1 - d2);
      bool sphere = true;
      if (branching) {
        const uint32_t q = s.next();
        // Both arms get a width of at most 1, so they fail this test and do not split again. The
        // first arm is traced to its end before the second draws its width, so their random
        // numbers do not interleave.
        if (width > 1.0f && i == split) {
          traceWorm(s, cell, split, n, x, y, z, 0.5f + 0.5f * unitFloat(q), yaw - kHalfPi, pitch / 3.0f, 1.0f, scale,
                    margin);
          width = 0.5f + 0.5f * s.nextUnit();
          yaw += kHalfPi;
          verticalRatio = 1.0f;
          start = split;
          length = n;
          splitNow = true;
          break;
        }
        // One step in four leaves no sphere, which roughens the walls. A single gap does not close
        // the tunnel, as the neighbouring centres are at most 2 blocks apart and their radii 1.4
        // or more.
        sphere = q % 4u != 0;
      }
      if (sphere) appendSphere(cell, x, y, z, w * scale, w * scale * verticalRatio, margin);
      if (!branching || i + 1 == n) return;
      ++i;
    }
    if (!splitNow) return;
  }
}

void seedWormCaves(CaveCell& cell, int32_t sx, int32_t sy, int32_t sz) {
  if (sy > 5) return;
  GenRandom s(cellHash3(sx, sy, sz, 0x1aa8911cu));
  const float g = caveDepthFactor(sy);
  const float m = g / 2.25f;
  const float whole = std::floor(m);
  uint32_t systems = static_cast<uint32_t>(whole);
  // Rounds at random so that the mean is kept: at g = 1, m is about 0.44, which gives one system
  // in 44 % of the sub-cells and none in the others.
  if (m - whole > s.nextUnit()) ++systems;
  if (systems > 0) {
    const uint32_t a = s.next();
    const uint32_t b = s.next();
    systems *= 1u + b % (1u + a % 6u);
  }
  // At g = 0.125 the scale is 2, so a sphere's volume grows eightfold while m above falls to an
  // eighth.
  const float scale = std::cbrt(1.0f / g);
  for (uint32_t k = 0; k < systems; ++k) {
    const uint32_t first = static_cast<uint32_t>(cell.spheres.size());
    const int32_t ix = 48 * sx + static_cast<int32_t>(s.next() % 48u);
    const int32_t iy = 48 * sy + static_cast<int32_t>(s.next() % 48u);
    const int32_t iz = 48 * sz + static_cast<int32_t>(s.next() % 48u);
    const float x = static_cast<float>(ix), y = static_cast<float>(iy), z = static_cast<float>(iz);
    // Systems under low land break through to the surface more often.
    const float h = carvedHeight(ix, iz);
    // The chance of margin 0 is 0.18 up to height 72, 0.10 at 88 and 0.02 from 104 up. The other
    // systems stop 6 blocks below the surface on land.
    const float p = 0.18f - 0.16f * std::clamp((h - 72.0f) / 32.0f, 0.0f, 1.0f);
    const float margin = s.nextUnit() < p ? 0.0f : 6.0f;
    uint32_t tunnels = 1;
    // One system in four has a room, and its 1 to 4 tunnels start at the room's centre, so they
    // connect. Without a room there is one tunnel.
    if (s.next() % 4u == 0) {
      const float roomWidth = 1.0f + 6.0f * s.nextUnit();
      traceWorm(s, cell, -1, -1, x, y, z, roomWidth, 0.0f, 0.0f, 0.5f, scale, margin);
      tunnels = s.next() % 4u + 1u;
    }
    for (uint32_t t = 0; t < tunnels; ++t) {
      const float yaw = kTwoPi * s.nextUnit();
      const float pitch = 0.25f * (s.nextUnit() - 0.5f);
      const float t3 = s.nextUnit(), t4 = s.nextUnit();
      float width = 2.0f * t3 + t4;
      if (s.next() % 10u == 0) {
        const float t6 = s.nextUnit(), t7 = s.nextUnit();
        width *= 1.0f + 3.0f * t6 * t7;
      }
      traceWorm(s, cell, 0, 0, x, y, z, width, yaw, pitch, 1.0f, scale, margin);
    }
    closeSphereGroup(cell, first);
  }
}

void traceCavern(GenRandom& s, CaveCell& cell, float x, float y, float z, float width, float yaw, float pitch,
                 float scale) {
  const int32_t n = static_cast<int32_t>(112u - s.next() % 28u);
  // Wall factors by layer: the factor changes on about one layer in three, so the walls
  // form ledges.
  float wall[64];
  float f;
  {
    const float k1 = s.nextUnit(), k2 = s.nextUnit();
    f = 1.0f + k1 * k2;
  }
  // f lies in 1 to 2 and its square divides v below, so after the root the radius is divided by f:
  // a layer keeps between half and all of its width.
  wall[0] = f * f;
  for (int j = 1; j < 64; ++j) {
    if (s.next() % 3u == 0) {
      const float k1 = s.nextUnit(), k2 = s.nextUnit();
      f = 1.0f + k1 * k2;
    }
    wall[j] = f * f;
  }
  float dyaw = 0.0f, dpitch = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    const float w = (widthProfile(i, n) * width + 1.4f) * scale;
    const float cosPitch = std::cos(pitch);
    x += std::cos(yaw) * cosPitch;
    y += std::sin(pitch);
    z += std::sin(yaw) * cosPitch;
    const float d1 = s.nextUnit(), d2 = s.nextUnit(), d3 = s.nextUnit();
    const float d4 = s.nextUnit(), d5 = s.nextUnit(), d6 = s.nextUnit();
    const uint32_t q = s.next();
    yaw += 0.1f * dyaw;
    pitch = 0.8f * pitch + 0.1f * dpitch;
    dyaw = 0.9f * dyaw + 2.0f * d6 * (d4 - d5);
    dpitch = 0.9f * dpitch + 2.0f * d3 * (d1 - d2);
    if (q % 4u == 0) continue;
    // A stack of discs, one per layer, each carving exactly its own layer.
    const float H = 3.0f * w;
    // The stack reaches three radii up and down. At both ends t is about 1 and the disc still has
    // about 91 % of its width before the wall factor, which gives steep walls and a flat roof.
    const int32_t lo = static_cast<int32_t>(std::floor(y - H)), hi = static_cast<int32_t>(std::floor(y + H));
    for (int32_t L = lo; L <= hi; ++L) {
      const float t = (static_cast<float>(L) + 0.5f - y) / H;
      // The mask picks one of the 64 factors by world layer, also for negative L, so the discs of
      // different steps share ledges at the same height.
      const float v = (1.0f - t * t / 6.0f) / wall[L & 63];
      // The centre is mid-block, so d is 0 in this layer and 1.33 in the next one up or down,
      // outside the disc.
      appendSphere(cell, x, static_cast<float>(L) + 0.5f, z, w * std::sqrt(v), 0.75f, 0.0f);
    }
  }
}

void placeCaveWater(CaveCell& cell, uint32_t first, int32_t sx, int32_t sy, int32_t sz) {
  const uint32_t total = static_cast<uint32_t>(cell.spheres.size());
  if (total <= first) return;
  GenRandom s(cellHash3(sx, sy, sz, 0x317aff65u));
  if (s.nextUnit() >= 0.38f) return;
  const uint32_t attempts = 1u + s.next() % 3u;
  float lowest = 1e30f, highest = -1e30f;
  for (uint32_t i = first; i < total; ++i) {
    lowest = std::min(lowest, cell.spheres[i].y);
    highest = std::max(highest, cell.spheres[i].y);
  }
  const float mid = (lowest + highest) / 2.0f;
  const uint32_t span = total - first;
  std::vector<uint32_t> level;
  for (uint32_t a = 0; a < attempts; ++a) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      const uint32_t c = span > 0 ? first + s.next() % span : first;
      const float angle = kTwoPi * s.nextUnit();
      const CaveSphere disc = cell.spheres[c];
      if (disc.y < mid) continue;
      const int32_t layer = static_cast<int32_t>(std::floor(disc.y));
      level.clear();
      for (uint32_t i = first; i < total; ++i)
        if (static_cast<int32_t>(std::floor(cell.spheres[i].y)) == layer) level.push_back(i);
      auto insideLevel = [&](int32_t px, int32_t pz) {
        for (uint32_t i : level) {
          const CaveSphere& d = cell.spheres[i];
          const float dx = (static_cast<float>(px) + 0.5f - d.x) / d.radiusH;
          const float dz = (static_cast<float>(pz) + 0.5f - d.z) / d.radiusH;
          if (dx * dx + dz * dz < 1.0f) return true;
        }
        return false;
      };
      const float ca = std::cos(angle), sa = std::sin(angle);
      float t = 0.0f;
      int32_t px = 0, pz = 0;
      bool outside = false;
      while (t < 32.0f) {
        px = static_cast<int32_t>(std::floor(disc.x + ca * t));
        pz = static_cast<int32_t>(std::floor(disc.z + sa * t));
        if (!insideLevel(px, pz)) {
          outside = true;
          break;
        }
        t += 0.5f;
      }
      if (!outside) continue;
      // A diagonal step can land on a block that touches the opening only at an edge. One side
      // must face the opening for water to get in.
      if (!insideLevel(px + 1, pz) && !insideLevel(px - 1, pz) && !insideLevel(px, pz + 1) &&
          !insideLevel(px, pz - 1))
        continue;
      const float h = carvedHeight(px, pz);
      // Needs a column above sea level and 6 blocks of cover: at h = 80 the layer may be 74 at
      // most.
      if (h < 65.0f || static_cast<float>(layer) > h - 6.0f) continue;
      cell.waterCells.push_back({px, layer, pz});
      break;
    }
  }
}

void seedCaverns(CaveCell& cell, int32_t sx, int32_t sy, int32_t sz) {
  if (sy < -11 || sy > 1) return;
  const float g = caveDepthFactor(sy);
  // Compared with 24 hash bits, this lets through about 6 % of the sub-cells at g = 1 and 0.75 %
  // at g = 0.125.
  const uint32_t threshold = static_cast<uint32_t>(std::floor(0.06f * g * 16777216.0f));
  if ((cellHash3(sx, sy, sz, 0xe1d12907u) & 0xffffffu) >= threshold) return;
  GenRandom s(cellHash3(sx, sy, sz, 0x9a61436u));
  const int32_t ix = 48 * sx + static_cast<int32_t>(s.next() % 48u);
  const int32_t iy = 48 * sy + static_cast<int32_t>(s.next() % 48u);
  if (iy < -496 || iy > 77) return;
  const int32_t iz = 48 * sz + static_cast<int32_t>(s.next() % 48u);
  const float yaw = kTwoPi * s.nextUnit();
  const float pitch = 0.25f * (s.nextUnit() - 0.5f);
  const float t6 = s.nextUnit(), t7 = s.nextUnit();
  const float width = 2.0f * (2.0f * t6 + t7);
  const uint32_t first = static_cast<uint32_t>(cell.spheres.size());
  traceCavern(s, cell, static_cast<float>(ix), static_cast<float>(iy), static_cast<float>(iz), width, yaw, pitch,
              std::cbrt(1.0f / g));
  placeCaveWater(cell, first, sx, sy, sz);
}

void buildCaveCell(CaveCell& cell, int32_t cx, int32_t cy, int32_t cz) {
  cell = CaveCell{};
  for (int dy = 0; dy < 2; ++dy)
    for (int dz = 0; dz < 2; ++dz)
      for (int dx = 0; dx < 2; ++dx) {
        const int32_t sx = 2 * cx + dx, sy = 2 * cy + dy, sz = 2 * cz + dz;
        seedWormCaves(cell, sx, sy, sz);
        // Taken after seedWormCaves, which has closed its own groups; an earlier mark would put
        // the worm spheres into a second group.
        const uint32_t first = static_cast<uint32_t>(cell.spheres.size());
        seedCaverns(cell, sx, sy, sz);
        closeSphereGroup(cell, first);
      }
  // Without spheres the bounds must stay 0 and not take the inverted start values below. Otherwise
  // each sphere belongs to a group, so the group boxes are enough.
  if (cell.spheres.empty()) return;
  float b[6] = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
  for (const SphereGroup& g : cell.groups) {
    b[0] = std::min(b[0], g.minX);
    b[1] = std::min(b[1], g.minY);
    b[2] = std::min(b[2], g.minZ);
    b[3] = std::max(b[3], g.maxX);
    b[4] = std::max(b[4], g.maxY);
    b[5] = std::max(b[5], g.maxZ);
  }
  std::copy(b, b + 6, cell.bounds);
}

std::shared_ptr<const CaveCell> caveCellFor(int32_t cx, int32_t cy, int32_t cz) {
  return caveCache().getOrCompute({cx, cy, cz}, [&](CaveCell& cell) {
    buildCaveCell(cell, cx, cy, cz);
    cell.spheres.shrink_to_fit();
    cell.groups.shrink_to_fit();
    cell.waterCells.shrink_to_fit();
  });
}

void releaseThreadCaveCells() {
  if (std::unique_ptr<CaveFront>& cache = caveFront()) cache->release();
}

void gatherCaves(std::vector<CaveSphere>& spheres, std::vector<CaveWaterCell>& water, int32_t x, int32_t y,
                 int32_t z) {
  spheres.clear();
  water.clear();
  // Sub-cells above 5 seed nothing, so walks start at y 287 or lower. Chunks from 352 up get empty
  // lists without a lookup.
  if (y > 351) return;
  const float bx0 = static_cast<float>(x - 3), bx1 = static_cast<float>(x + 19);
  const float by0 = static_cast<float>(y - 16), by1 = static_cast<float>(y + 16);
  const float bz0 = static_cast<float>(z - 3), bz1 = static_cast<float>(z + 19);
  // Walks run far past their own cell, so the search is wider than the chunk: a chunk at 0, 0, 0
  // looks at cells -2 to 1 in y and -3 to 1 in x and z.
  const int32_t cy0 = core::floorDiv(y - 192, 96), cy1 = core::floorDiv(y + 112, 96);
  const int32_t cz0 = core::floorDiv(z - 224, 96), cz1 = core::floorDiv(z + 144, 96);
  const int32_t cx0 = core::floorDiv(x - 224, 96), cx1 = core::floorDiv(x + 144, 96);
  for (int32_t cy = cy0; cy <= cy1; ++cy)
    for (int32_t cz = cz0; cz <= cz1; ++cz)
      for (int32_t cx = cx0; cx <= cx1; ++cx) {
        const CaveCell& cell = threadCaveCell(cx, cy, cz);
        if (cell.spheres.empty()) continue;
        // Water cells sit in the wall, outside the discs of their layer, so the sphere bounds need
        // not cover them. They are tested before those bounds can skip the cell.
        for (const CaveWaterCell& w : cell.waterCells)
          if (w.x >= x && w.x < x + 16 && w.y >= y && w.y < y + 16 && w.z >= z && w.z < z + 16) water.push_back(w);
        const float* b = cell.bounds;
        if (!meets(b[0], b[3], bx0, bx1) || !meets(b[1], b[4], by0, by1) || !meets(b[2], b[5], bz0, bz1)) continue;
        for (const SphereGroup& g : cell.groups) {
          if (!meets(g.minX, g.maxX, bx0, bx1) || !meets(g.minY, g.maxY, by0, by1) || !meets(g.minZ, g.maxZ, bz0, bz1))
            continue;
          for (uint32_t i = g.first; i < g.first + g.count; ++i) {
            const CaveSphere& s = cell.spheres[i];
            if (meets(s.x - s.radiusH, s.x + s.radiusH, bx0, bx1) && meets(s.y - s.radiusV, s.y + s.radiusV, by0, by1) &&
                meets(s.z - s.radiusH, s.z + s.radiusH, bz0, bz1))
              spheres.push_back(s);
          }
        }
      }
}

// Tests the block's centre. carveCaves repeats this rule in its loops, so both must change
// together, or a caller asking here gets an answer that differs from the carved blocks.
bool sphereCarves(const CaveSphere& s, int32_t x, int32_t y, int32_t z, float columnHeight) {
  const float ax = (static_cast<float>(x) + 0.5f - s.x) / s.radiusH;
  const float az = (static_cast<float>(z) + 0.5f - s.z) / s.radiusH;
  const float A = ax * ax, B = az * az;
  if (A + B >= 1.0f) return false;
  const float ceiling = columnHeight < 64.0f ? columnHeight - 4.0f : columnHeight - s.surfaceMargin;
  if (static_cast<float>(y) > ceiling) return false;
  const float d = (static_cast<float>(y) + 0.5f - s.y) / s.radiusV;
  return d > -0.7f && d * d + A + B < 1.0f;
}

void carveCaves(world::ChunkBlocks& blocks, const world::GenFeatures& features,
                const std::vector<CaveSphere>& spheres, int32_t x, int32_t y, int32_t z) {
  for (const CaveSphere& s : spheres) {
    // floor comes before the subtraction so that negative coordinates round down: an edge at -5.2
    // in a chunk at -16 gives local 10, where plain truncation would give 11.
    const int32_t lx0 = std::max(0, static_cast<int32_t>(std::floor(s.x - s.radiusH)) - x);
    const int32_t lx1 = std::min(15, static_cast<int32_t>(std::floor(s.x + s.radiusH)) - x);
    const int32_t lz0 = std::max(0, static_cast<int32_t>(std::floor(s.z - s.radiusH)) - z);
    const int32_t lz1 = std::min(15, static_cast<int32_t>(std::floor(s.z + s.radiusH)) - z);
    const int32_t ly0 = std::max(0, static_cast<int32_t>(std::floor(s.y - s.radiusV)) - y);
    const int32_t ly1 = std::min(15, static_cast<int32_t>(std::floor(s.y + s.radiusV)) - y);
    if (lx0 > lx1 || lz0 > lz1 || ly0 > ly1) continue;
    for (int32_t lx = lx0; lx <= lx1; ++lx) {
      const float ax = (static_cast<float>(x + lx) + 0.5f - s.x) / s.radiusH;
      const float A = ax * ax;
      for (int32_t lz = lz0; lz <= lz1; ++lz) {
        const float az = (static_cast<float>(z + lz) + 0.5f - s.z) / s.radiusH;
        const float B = az * az;
        if (A + B >= 1.0f) continue;
        const float top = features.height[lx * 16 + lz];
        // Under the sea the top four cells stay, so the sea does not drain into caves.
        const float ceiling = top < 64.0f ? top - 4.0f : top - s.surfaceMargin;
        for (int32_t ly = ly0; ly <= ly1; ++ly) {
          const float cy = static_cast<float>(y + ly);
          // Blocks are visited upwards, so the rest of the column is above the ceiling too. The
          // test on d below has to continue instead, as a higher block can still be inside.
          if (cy > ceiling) break;
          const float d = (cy + 0.5f - s.y) / s.radiusV;
          if (d <= -0.7f || d * d + A + B >= 1.0f) continue;
          uint16_t& cell = blocks[world::cellIndex(lx, ly, lz)];
          // Blocks other than stone, grass and dirt stay as they are, and a second sphere over the
          // same place finds air and leaves it.
          if (carvable(cell)) cell = kAir;
        }
      }
    }
  }
}

}  // namespace worldgen
