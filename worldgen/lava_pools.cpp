/*
 * Carves lava basins into a chunk's block array. Both entry points seed a random stream from chunk
 * coordinates, draw a circle that fits inside the chunk, find a floor level and hand the shape to
 * one shared routine. That routine records a depth per column, tests the marked columns for leaks
 * and writes blocks after the last test has passed. Draws share one stream, so adding or
 * reordering one changes what later draws produce.
 */
#include "worldgen/lava_pools.h"

#include <algorithm>
#include <cmath>

#include "worldgen/gen_blocks.h"
#include "worldgen/noise.h"
#include "worldgen/trees.h"

namespace worldgen {
namespace {


inline bool openOrWater(uint16_t id) { return id == kAir || id == kWater || (id >= 40 && id <= 46); }

inline bool inChunk(int32_t v) { return static_cast<uint32_t>(v) <= 15; }

}  // namespace

bool placeLavaPool(world::ChunkBlocks& blocks, const LavaPoolShape& shape, int32_t floorY, int32_t minCells) {
  const float R = shape.radius, a = shape.edgeNoise;
  // The noise can push the rim out by a * R, so the scanned box has to grow with it: R 4 with a
  // 0.35 gives 5.4 blocks either side of the centre.
  const float reach = (1.0f + a) * R;
  const int32_t x0 = static_cast<int32_t>(std::floor(shape.centreX - reach));
  const int32_t x1 = static_cast<int32_t>(std::floor(shape.centreX + reach));
  const int32_t z0 = static_cast<int32_t>(std::floor(shape.centreZ - reach));
  const int32_t z1 = static_cast<int32_t>(std::floor(shape.centreZ + reach));
  if (x0 > x1 || z0 > z1) return minCells < 1;
  auto at = [&](int32_t x, int32_t y, int32_t z) -> uint16_t& { return blocks[world::cellIndex(x, y, z)]; };

  // Depth of every pool column, 0 elsewhere. Columns outside the chunk never qualify: a
  // pool is always written by one chunk.
  uint8_t depth[16][16] = {};
  int32_t cells = 0;
  const bool surfaceInChunk = inChunk(floorY + 1);
  for (int32_t x = x0; x <= x1; ++x)
    for (int32_t z = z0; z <= z1; ++z) {
      if (!inChunk(x) || !inChunk(z) || !surfaceInChunk) continue;
      const float qx = static_cast<float>(x) + 0.5f - shape.centreX;
      const float qz = static_cast<float>(z) + 0.5f - shape.centreZ;
      const float q = qx * qx + qz * qz;
      float g;
      if (a > 0.0f) {
        const float k = 1.6f / R;
        const double nx = wide((static_cast<float>(x) + 0.5f) * k), nz = wide((static_cast<float>(z) + 0.5f) * k);
        const float e = gradientNoise3(shape.noiseSeed, nx, kSliceY, nz) * R * a + std::sqrt(q);
        // Near the centre negative noise can bring e below zero. Squaring that would count it as
        // distance again, so it is taken as the centre itself.
        g = e > 0.0f ? e * e / (R * R) : 0.0f;
      } else {
        g = q / (R * R);
      }
      if (g <= 1.0f && at(x, floorY + 1, z) == kAir) {
        // Deepest in the middle: g up to 0.25 gives 3, up to 0.75 gives 2, the rest 1; g 0.5 is
        // floor(1.5) + 1 = 2. The added 1 keeps 0 free to mean no pool.
        depth[x][z] = static_cast<uint8_t>(static_cast<int32_t>(std::floor(2.0f * (1.0f - g) + 0.5f)) + 1);
        ++cells;
      }
    }
  if (cells < minCells) return false;

  // Tightness: no air or water under the lava or beside it. Beside a shallower pool
  // column the cells under that column's own floor are checked too, so a deep column
  // next to a shallow one cannot leak below it.
  constexpr int kSide[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (int32_t x = 0; x < 16; ++x)
    for (int32_t z = 0; z < 16; ++z) {
      const int32_t k = depth[x][z];
      if (k == 0) continue;
      // Lava will fill floorY - k to floorY - 1, so this is the cell beneath it. Below 0 it lies
      // in another chunk and cannot be tested, so the pool is dropped.
      const int32_t bottom = floorY - 1 - k;
      if (bottom < 0 || openOrWater(at(x, bottom, z))) return false;
      for (const auto& side : kSide) {
        const int32_t nx = x + side[0], nz = z + side[1];
        if (!inChunk(nx) || !inChunk(nz)) return false;
        const int32_t kn = depth[nx][nz];
        // A pool neighbour holds lava down to floorY - kn and is checked below that itself.
        const int32_t top = kn == 0 ? floorY - 1 : floorY - kn - 2;
        // With floorY 10, k 3 and kn 1, this column's lava is 7 to 9, the neighbour's is 9 and its
        // own base test covers 8, which leaves 7 to check here. For kn equal to k or more the
        // range is empty.
        for (int32_t y = floorY - k; y <= top; ++y)
          if (openOrWater(at(nx, y, nz))) return false;
      }
    }

  for (int32_t x = 0; x < 16; ++x)
    for (int32_t z = 0; z < 16; ++z) {
      const int32_t k = depth[x][z];
      if (k == 0) continue;
      for (int32_t y = floorY - k; y < floorY; ++y) at(x, y, z) = kLava;
      at(x, floorY, z) = kAir;
    }
  return true;
}

void deepLavaPools(world::ChunkBlocks& blocks, int32_t cx, int32_t cy, int32_t cz) {
  const int32_t Y = 16 * cy;
  const LavaPoolBand* band = nullptr;
  if (Y == -32 || Y == -16) band = &kUpperLavaBand;
  if (Y == -96 || Y == -80) band = &kLowerLavaBand;
  if (!band) return;
  GenRandom s(cellHash3(cx, cy, cz, 0x788255d2u));
  if (s.nextUnit() >= band->chance) return;
  auto at = [&](int32_t x, int32_t y, int32_t z) { return blocks[world::cellIndex(x, y, z)]; };
  for (int attempt = 0; attempt < 6; ++attempt) {
    const float R = 3.0f + 3.5f * s.nextUnit();
    // The centre lies between R + 1 and 15 - R, so the circle stays within columns 1 to 14 and its
    // side cells can still be read in this chunk.
    const float centreX = R + 1.0f + s.nextUnit() * (14.0f - 2.0f * R);
    const float centreZ = R + 1.0f + s.nextUnit() * (14.0f - 2.0f * R);
    const int32_t x = static_cast<int32_t>(centreX), z = static_cast<int32_t>(centreZ);
    // From 13 down, L + 2 stays inside the chunk for the air test; at 4, the cell under a pool 3
    // deep is level 0, the lowest that can be tested.
    for (int32_t L = 13; L >= 4; --L) {
      if (!(band->minY < Y + L && Y + L <= band->maxY + 1)) continue;
      if (openOrWater(at(x, L, z)) || at(x, L + 1, z) != kAir || at(x, L + 2, z) != kAir) continue;
      if (placeLavaPool(blocks, {centreX, centreZ, R, 0.0f, 0}, L, 32)) return;
    }
  }
}

void surfaceLavaPools(world::ChunkBlocks& blocks, const world::GenFeatures& features, int32_t cx, int32_t cy,
                      int32_t cz) {
  // The y input is fixed at 0, so all chunks of a vertical column draw the same pool, and the test
  // on L lets at most one of them place it. A ground level of 100 is L 4 in layer 6; 99 would be L
  // 3 there and gets no pool.
  GenRandom s(cellHash3(cx, 0, cz, 0xa0574101u));
  if (s.nextUnit() >= 0.002f) return;
  const float R = 2.0f + 2.5f * s.nextUnit();
  // The factor is 1 plus the edge noise 0.35 passed to placeLavaPool at the end; the two have to
  // change together.
  const float e = 1.35f * R;
  const float centreX = 1.0f + e + s.nextUnit() * (14.0f - 2.0f * e);
  const float centreZ = 1.0f + e + s.nextUnit() * (14.0f - 2.0f * e);
  const uint32_t seed = s.next();
  const float h = features.height[static_cast<int32_t>(centreX) * 16 + static_cast<int32_t>(centreZ)];
  const int32_t L = static_cast<int32_t>(std::floor(h)) - 16 * cy;
  if (!(h >= 68.0f && L >= 4 && L <= 13)) return;

  const int32_t x0 = std::max(static_cast<int32_t>(std::floor(centreX - e)), 1) - 1;
  const int32_t x1 = std::min(static_cast<int32_t>(std::floor(centreX + e)), 14) + 1;
  const int32_t z0 = std::max(static_cast<int32_t>(std::floor(centreZ - e)), 1) - 1;
  const int32_t z1 = std::min(static_cast<int32_t>(std::floor(centreZ + e)), 14) + 1;
  for (int32_t x = x0; x <= x1; ++x)
    for (int32_t z = z0; z <= z1; ++z) {
      const int i = x * 16 + z;
      const uint16_t top = features.surfaceBlock[i];
      if (features.overhangDepth[i] > 0.0f || (top != kGrass && top != kSand)) return;
    }

  // Not within e + 5 blocks of a tree.
  const float X0 = centreX + static_cast<float>(16 * cx), Z0 = centreZ + static_cast<float>(16 * cz);
  const float keep = e + 5.0f;
  // Sites are looked up by cells of 8 blocks. The shift rounds down for negative coordinates too,
  // so -3 falls in cell -1, and trees beyond the chunk's border are considered as well.
  const int32_t kx0 = static_cast<int32_t>(std::floor(X0 - e - 5.0f)) >> 3;
  const int32_t kx1 = static_cast<int32_t>(std::floor(X0 + e + 5.0f)) >> 3;
  const int32_t kz0 = static_cast<int32_t>(std::floor(Z0 - e - 5.0f)) >> 3;
  const int32_t kz1 = static_cast<int32_t>(std::floor(Z0 + e + 5.0f)) >> 3;
  for (int32_t kz = kz0; kz <= kz1; ++kz)
    for (int32_t kx = kx0; kx <= kx1; ++kx) {
      const TreeSite site = treeSite(kx, kz);
      if (!site.hasTree) continue;
      const float dx = static_cast<float>(site.x) + 0.5f - X0, dz = static_cast<float>(site.z) + 0.5f - Z0;
      if (dx * dx + dz * dz <= keep * keep) return;
    }

  // Columns with ground above L are left out of the pool, while lower ground beside it fails the
  // leak test. There is no second try.
  placeLavaPool(blocks, {centreX, centreZ, R, 0.35f, seed}, L, 8);
}

}  // namespace worldgen
