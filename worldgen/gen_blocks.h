#pragma once
// The block ids the terrain generator writes.

#include <cstdint>

namespace worldgen {

inline constexpr uint16_t kAir = 0;
inline constexpr uint16_t kStone = 1;
inline constexpr uint16_t kGrass = 2;
inline constexpr uint16_t kDirt = 3;
inline constexpr uint16_t kWater = 5;
inline constexpr uint16_t kSand = 9;
inline constexpr uint16_t kBedrock = 15;
inline constexpr uint16_t kGravel = 84;
inline constexpr uint16_t kGrout = 196;

// Sea level: water fills every open cell up to this y.
inline constexpr int kWaterLevel = 64;

}  // namespace worldgen
