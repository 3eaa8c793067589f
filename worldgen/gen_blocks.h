#pragma once
// The block ids the generator writes.

#include <cstdint>

namespace worldgen {

inline constexpr uint16_t kAir = 0;
inline constexpr uint16_t kStone = 1;
inline constexpr uint16_t kGrass = 2;
inline constexpr uint16_t kDirt = 3;
inline constexpr uint16_t kWater = 5;
inline constexpr uint16_t kLog = 6;
inline constexpr uint16_t kLeaves = 7;
inline constexpr uint16_t kSand = 9;
inline constexpr uint16_t kBedrock = 15;
inline constexpr uint16_t kLava = 48;
inline constexpr uint16_t kGravel = 84;
inline constexpr uint16_t kGrassFoliage = 85;
inline constexpr uint16_t kSkywater = 188;
inline constexpr uint16_t kGrout = 196;
inline constexpr uint16_t kStabilizer = 197;
inline constexpr uint16_t kCloudOre = 198;

// Sea level: water fills every open cell up to this y.
inline constexpr int kWaterLevel = 64;

}  // namespace worldgen
