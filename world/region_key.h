#pragma once
// Region keys and packed block positions: three 21-bit two's-complement fields packed
// as x << 42 | y << 21 | z. Both serve as their own hash value.

#include <cstdint>

#include "core/vec.h"

namespace world {

using RegionKey = uint64_t;
using PackedBlockPos = uint64_t;

constexpr int kRegionSize = 256;
constexpr int kMinY = -512;            // lowest world y (region layer -2)
constexpr int kMaxReadY = 2047;        // highest y that reads accept (layer 7)
constexpr int kMaxWriteY = 1535;       // highest y that writes accept; above is always air
constexpr int kMinLayer = -2;
constexpr int kMaxLayer = 7;

constexpr uint64_t packTriple(int32_t x, int32_t y, int32_t z) {
  constexpr uint64_t m = (1ull << 21) - 1;
  return (static_cast<uint64_t>(x) & m) << 42 | (static_cast<uint64_t>(y) & m) << 21 |
         (static_cast<uint64_t>(z) & m);
}

constexpr int32_t signExtend21(uint64_t v) {
  v &= (1ull << 21) - 1;
  return static_cast<int32_t>(v ^ (1ull << 20)) - (1 << 20);
}

constexpr core::IVec3 unpackTriple(uint64_t key) {
  return {signExtend21(key >> 42), signExtend21(key >> 21), signExtend21(key)};
}

constexpr RegionKey regionKey(int32_t rx, int32_t ry, int32_t rz) { return packTriple(rx, ry, rz); }

// Key of the region holding a world block position.
constexpr RegionKey regionKeyOfBlock(int32_t x, int32_t y, int32_t z) {
  return packTriple(core::floorDiv(x, kRegionSize), core::floorDiv(y, kRegionSize),
                    core::floorDiv(z, kRegionSize));
}

constexpr PackedBlockPos packBlockPos(int32_t x, int32_t y, int32_t z) { return packTriple(x, y, z); }

// A cell of a region by its local block coordinates (0..255 each).
constexpr uint32_t cellKey(int lx, int ly, int lz) {
  return static_cast<uint32_t>(lx) << 16 | static_cast<uint32_t>(ly) << 8 | static_cast<uint32_t>(lz);
}

constexpr int chunkSlot(int cx, int cy, int cz) { return cx * 256 + cy * 16 + cz; }

// Keys hash as themselves.
struct IdentityHash {
  size_t operator()(uint64_t v) const { return static_cast<size_t>(v); }
};

}  // namespace world
