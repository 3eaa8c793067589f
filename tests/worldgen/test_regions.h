#pragma once
// The surface-layer regions the generator tests use, found by sampling the column
// functions: one of each kind of terrain.

#include <cstdint>
#include <memory>
#include <string>

#include "world/region.h"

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

std::unique_ptr<world::Region> generateTestRegion(const TestRegion& r);

// FNV-1a over every block id of every chunk in slot order.
uint64_t blockDigest(const world::Region& region);

// Empty when both regions hold the same chunks and ids; else where they first differ.
std::string firstDifference(const world::Region& a, const world::Region& b);

// Block at region-local coordinates (0..255), air where no chunk exists.
uint16_t localBlock(const world::Region& region, int x, int y, int z);

}  // namespace worldgen::testing
