#pragma once
// The floating islands of the sky realm. The realm is two layers of 256 blocks, layer 0
// (y 1024..1279) and layer 1 (y 1280..1535); each layer is cut into cells of 800 x 800
// blocks (cell (i, j) covers x 800 i .. 800 i + 799, z likewise), and every cell of every
// layer holds at most one island. An island follows from its cell and layer alone through
// salted hashes and constant-seed noise: nothing is stored, any thread gets the same
// island at any time.
//
// Shape: a body of radius R whose flat top at the island level T is raised by the
// ground biomes' elevation toward the middle and whose underside is a noisy bowl of depth
// D; around the rim a fringe of width W, a torus of radius W around the rim circle at the
// level. Within a band of half-width `band` of the surface, band noise decides solidity,
// which makes the edges ragged and leaves the calm middle clean.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace worldgen {

inline constexpr int32_t kSkyBottomY = 1024;
inline constexpr int32_t kSkyTopY = 1535;
inline constexpr int32_t kSkyLayerHeight = 256;
inline constexpr int32_t kSkyCellSize = 800;

// Layer of a sky block height: (y >> 8) - 4, 0 or 1.
constexpr int skyLayerOf(int32_t y) { return (y >> 8) - 4; }

// The island of one cell; every field is zero when the cell has none.
struct SkyIsland {
  double centerX = 0;  // block coordinates of the centre
  double centerZ = 0;
  float radius = 0;        // R, 140..340
  float depth = 0;         // D = 0.28 R, greatest thickness below the level
  float featureScale = 0;  // S, always 1
  float blendWidth = 0;    // W, always 24
  int32_t levelY = 0;      // T: top of the body where the elevation is 0
  uint32_t seed = 0;       // outline and underside noise
  int32_t cellX = 0;
  int32_t cellZ = 0;
  uint8_t present = 0;
};

// The island's shape at one block column.
struct IslandColumn {
  float edge = 0;    // noisy distance from the centre, at least 0
  float top = 0;     // upper surface
  float bottom = 0;  // underside
  float band = 0;    // half-width of the band in which band noise decides
  uint8_t valid = 0;
};

// Island draw of a cell: unitFloat(cellHash2(i, j, salt + layer * 0xE3779B90)).
float skyIslandDraw(int32_t cellX, int32_t cellZ, int layer, uint32_t salt);

// Pure.
SkyIsland skyIslandAt(int32_t cellX, int32_t cellZ, int layer);

// The same island through this thread's cache of 128 slots (slot layer * 64 + (j & 7) * 8
// + (i & 7)). The reference stays valid until a cell of the same slot is asked for; the
// cells one chunk touches always fall into different slots.
const SkyIsland& cachedSkyIsland(int32_t cellX, int32_t cellZ, int layer);

// Cell of a block coordinate: floor division by 800.
int32_t skyCellOf(int64_t block);

// Edge distance of block column (x, z). False when the column lies outside the island
// and its fringe; otherwise edge >= 0, the body where edge < R, the fringe up to R + W.
bool islandEdge(const SkyIsland& island, int32_t x, int32_t z, float& edge);

// Shape for a known edge distance and elevation (0 in the fringe).
IslandColumn islandColumnProfile(const SkyIsland& island, int layer, int32_t x, int32_t z, float edge,
                                 float elevation);

// Shape with the elevation of the sky columns; valid = 0 outside the island.
IslandColumn islandColumnAt(const SkyIsland& island, int layer, int32_t x, int32_t z);

// The signed surface distance v of the solid rule at height y (positive inside the body,
// never positive in the fringe).
inline float islandSurfaceDistance(const SkyIsland& island, const IslandColumn& c, int32_t y) {
  const float fy = static_cast<float>(y);
  if (c.edge < island.radius) return std::min(c.top - fy, fy - c.bottom);
  const float a = c.edge - island.radius, b = fy - static_cast<float>(island.levelY);
  return -std::sqrt(a * a + b * b);
}

// The solid rule for a surface distance v and band: solid when v >= band, air when
// v <= -band, else solid exactly when g band + v >= 0 for the band noise g.
template <class BandNoise>
bool islandSolidFor(float v, float band, BandNoise&& g) {
  if (v >= band) return true;
  if (v <= -band) return false;
  return g() * band + v >= 0.0f;
}

// The solid rule at block (x, y, z) of a valid column, band noise from bandNoise.
bool islandSolidAt(const SkyIsland& island, const IslandColumn& column, int layer, int32_t x, int32_t y, int32_t z);

struct StartIsland {
  bool found = false;
  int32_t cellX = 0, cellZ = 0;
};

// The island of layer 0 nearest the start column (9.5, 9.5) within cells -13..12 on both
// axes; searched once per process.
StartIsland startIsland();

// True when the island carries a stabilizer: layer 0 only, the start island or one in
// ten of the others. x and z are the floor of its centre.
bool stabilizerSite(const SkyIsland& island, int layer, int32_t& x, int32_t& z);

// Appends the column of every stabilizer inside [minX - margin, maxX + margin] x
// [minZ - margin, maxZ + margin] (bounds inclusive) as x in the low 32 bits and z in the
// high 32 bits. Only ever appends; nothing for layer 1.
void stabilizerSitesIn(int layer, int32_t minX, int32_t minZ, int32_t maxX, int32_t maxZ, int32_t margin,
                       std::vector<uint64_t>& out);

}  // namespace worldgen
