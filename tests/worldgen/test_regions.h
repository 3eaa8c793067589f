#pragma once
// The surface-layer regions the generator tests use, found by sampling the column
// functions: one of each kind of terrain.

#include <cstdint>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "world/region.h"
#include "worldgen/caves.h"
#include "worldgen/ores.h"

namespace worldgen::testing {

struct TestRegion {
  const char* name;
  int32_t x, y, z;
};

inline constexpr TestRegion kDeepOcean{"deep ocean", -2, 0, -20};   // floor at -128 almost everywhere
inline constexpr TestRegion kCoast{"coast", -41, 0, 16};            // plains coast with a sand beach
inline constexpr TestRegion kRiverPlains{"river plains", -42, 0, 11};  // low plains with a river
inline constexpr TestRegion kHighLand{"high land", 4, 0, 11};       // seacliff ridges up to y 330
inline constexpr TestRegion kAllRegions[] = {kDeepOcean, kCoast, kRiverPlains, kHighLand};

// Below the surface: worm tunnels thin out with depth, caverns grow, lava pools lie in
// the bands at y -32..0 and -96..-64.
inline constexpr TestRegion kUnderPlains{"under the river plains", -42, -1, 11};
inline constexpr TestRegion kDeepCaverns{"deep caverns", -42, -2, 11};
inline constexpr TestRegion kCaveRegions[] = {kUnderPlains, kDeepCaverns};

std::unique_ptr<world::Region> generateTestRegion(const TestRegion& r);

// FNV-1a over every block id of every chunk in slot order.
uint64_t blockDigest(const world::Region& region);

// Empty when both regions hold the same chunks and ids; else where they first differ.
std::string firstDifference(const world::Region& a, const world::Region& b);

// Block at region-local coordinates (0..255), air where no chunk exists.
uint16_t localBlock(const world::Region& region, int x, int y, int z);

// What the cave and ore gatherers hand one chunk, fetched once per chunk.
struct GatheredChunk {
  std::vector<CaveSphere> spheres;
  std::vector<CaveWaterCell> water;
  std::vector<OreBlock> ores;

  bool carves(int32_t x, int32_t y, int32_t z, float columnHeight) const;
  bool isWaterCell(int32_t x, int32_t y, int32_t z) const;
  // The first listed vein block at the position, 0 when none.
  uint16_t oreAt(int32_t x, int32_t y, int32_t z) const;
};

// The gathered lists of every chunk of one region, by region-local chunk.
class RegionGathers {
 public:
  explicit RegionGathers(const world::Region& region) : region_(region) {}
  // For the chunk holding region-local block (x, y, z).
  const GatheredChunk& at(int x, int y, int z);

 private:
  const world::Region& region_;
  std::map<int, GatheredChunk> chunks_;
};

}  // namespace worldgen::testing
