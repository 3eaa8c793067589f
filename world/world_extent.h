#pragma once
// The world's extent: every region a RegionKey can name, nothing beyond. Each key field
// keeps 21 bits, so region coordinates run -2^20..2^20-1 on every axis and block
// coordinates -2^28..2^28-1. A region or position outside would alias into the far side
// of the world through its key; every way into the world refuses it or holds it here.
// (Reads and writes keep their own, narrower vertical range on top of this.)

#include <cstdint>

#include "world/region_key.h"

namespace world {

inline constexpr int32_t kMinRegionCoord = -(1 << 20);
inline constexpr int32_t kMaxRegionCoord = (1 << 20) - 1;
inline constexpr int32_t kMinBlockCoord = kMinRegionCoord * kRegionSize;            // -2^28
inline constexpr int32_t kMaxBlockCoord = (kMaxRegionCoord + 1) * kRegionSize - 1;  // 2^28 - 1

constexpr bool regionCoordInWorld(int64_t r) { return r >= kMinRegionCoord && r <= kMaxRegionCoord; }
constexpr bool regionInWorld(int64_t rx, int64_t ry, int64_t rz) {
  return regionCoordInWorld(rx) && regionCoordInWorld(ry) && regionCoordInWorld(rz);
}

constexpr bool blockCoordInWorld(int64_t b) { return b >= kMinBlockCoord && b <= kMaxBlockCoord; }
constexpr bool blockInWorld(int64_t x, int64_t y, int64_t z) {
  return blockCoordInWorld(x) && blockCoordInWorld(y) && blockCoordInWorld(z);
}

// A continuous world coordinate lies in the world when its block does: from -2^28 up to
// (not including) 2^28. NaN is never inside.
inline bool worldCoordInWorld(double v) {
  return v >= static_cast<double>(kMinBlockCoord) && v < static_cast<double>(kMaxBlockCoord) + 1.0;
}
// A position local to the region at (rx, ry, rz) lies in the world.
inline bool localPositionInWorld(int32_t rx, int32_t ry, int32_t rz, double lx, double ly, double lz) {
  return worldCoordInWorld(static_cast<double>(rx) * kRegionSize + lx) &&
         worldCoordInWorld(static_cast<double>(ry) * kRegionSize + ly) &&
         worldCoordInWorld(static_cast<double>(rz) * kRegionSize + lz);
}

}  // namespace world
