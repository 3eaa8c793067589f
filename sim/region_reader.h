#pragma once
// How the server's entity queries (collision.h) read one region's cells, cell by cell.
// A reader keeps the chunk it read last, and the entity step hands all queries of a step
// the same reader; the queries read most ranges a chunk's piece at a time instead, through
// the chunk's own array, and fall back on the reader for what that cannot settle.

#include <array>
#include <climits>
#include <cstdint>

#include "core/vec.h"
#include "world/block_shape.h"
#include "world/region.h"

namespace sim {

inline bool inWorldY(int32_t wy) { return wy >= world::kMinY && wy <= world::kMaxReadY; }

// world::collisionMask by table: every id from 249 up is a plain solid.
inline constexpr int kMaskTableIds = 256;
inline const std::array<uint16_t, kMaskTableIds> kMaskTable = [] {
  std::array<uint16_t, kMaskTableIds> t{};
  for (int id = 0; id < kMaskTableIds; ++id) t[id] = world::collisionMask(static_cast<uint16_t>(id));
  return t;
}();

inline uint16_t maskOf(uint16_t id) { return id < kMaskTableIds ? kMaskTable[id] : world::collisionMask(id); }

// One server region as its collision queries see it: fluids only inside it, collision as
// regionCollisionMaskAt. Positions are region-local cells. The region's blocks must not
// change while a reader is in use (it keeps a pointer to a chunk's cells).
class RegionReader {
 public:
  explicit RegionReader(const world::Region& region) : region_(region) {
    for (int cy = 0; cy < 16; ++cy)
      if (inWorldY(region.baseY() + cy * 16) && inWorldY(region.baseY() + cy * 16 + 15))
        readableLayers_ |= static_cast<uint16_t>(1u << cy);
  }

  const world::Region& region() const { return region_; }

  uint16_t fluidBlock(int lx, int ly, int lz) const {
    if (inWindow(lx, ly, lz)) return blockIn(lx, ly, lz);
    if (static_cast<unsigned>(lx) > 255 || static_cast<unsigned>(ly) > 255 || static_cast<unsigned>(lz) > 255)
      return 0;
    if (!inWorldY(region_.baseY() + ly)) return 0;
    if (!useChunk(world::chunkSlot(lx >> 4, ly >> 4, lz >> 4))) return 0;
    return blockIn(lx, ly, lz);
  }
  uint16_t mask(int lx, int ly, int lz) const {
    if (inWindow(lx, ly, lz)) return maskOf(blockIn(lx, ly, lz));
    if (static_cast<unsigned>(lx) <= 255 && static_cast<unsigned>(ly) <= 255 && static_cast<unsigned>(lz) <= 255) {
      if (!useChunk(world::chunkSlot(lx >> 4, ly >> 4, lz >> 4))) return 255;  // not generated yet: solid
      if (!inWorldY(region_.baseY() + ly)) return 0;
      return maskOf(blockIn(lx, ly, lz));
    }
    return borderMask(lx, ly, lz);
  }
  bool groundLayerReadable(int) const { return true; }

  // Whether the chunk layer cy (0..15) lies wholly inside the world's height.
  bool layerReadable(int cy) const { return (readableLayers_ >> cy) & 1; }

 private:
  // Makes the chunk of the slot the current one; false when it is absent.
  bool useChunk(int slot) const {
    if (slot != slot_) {
      slot_ = slot;
      const world::Chunk* c = region_.chunks[slot].get();
      present_ = c != nullptr;
      cells_ = c && c->blocks ? c->blocks->data() : nullptr;
      uniform_ = c ? c->uniformBlock : 0;
      // The slot's bits hold the chunk's coordinates in the region.
      static_assert(world::chunkSlot(1, 0, 0) == 256 && world::chunkSlot(0, 1, 0) == 16 && world::chunkSlot(0, 0, 1) == 1);
      const int x0 = (slot >> 8) * 16, y0 = ((slot >> 4) & 15) * 16, z0 = (slot & 15) * 16;
      const bool readable = inWorldY(region_.baseY() + y0) && inWorldY(region_.baseY() + y0 + 15);
      window_ = present_ && readable ? core::IVec3{x0, y0, z0} : core::IVec3{kNoWindow, kNoWindow, kNoWindow};
    }
    return present_;
  }
  // The block of a cell of the current chunk.
  uint16_t blockIn(int lx, int ly, int lz) const {
    return cells_ ? cells_[world::cellIndex(lx & 15, ly & 15, lz & 15)] : uniform_;
  }
  // Cells just outside the region: the border cache.
  uint16_t borderMask(int lx, int ly, int lz) const;

  // Whether the cell lies in the current chunk while that chunk is present and inside the
  // world: then every read of it is the chunk's own cell, and none of the checks of the
  // general path can say otherwise. (Unsigned differences: one compare a coordinate.)
  bool inWindow(int lx, int ly, int lz) const {
    return static_cast<unsigned>(lx) - static_cast<unsigned>(window_.x) < 16u &&
           static_cast<unsigned>(ly) - static_cast<unsigned>(window_.y) < 16u &&
           static_cast<unsigned>(lz) - static_cast<unsigned>(window_.z) < 16u;
  }
  // No cell a query asks for lies this far down: cell floors stop at -0x3fffffff.
  static constexpr int kNoWindow = INT32_MIN;

  const world::Region& region_;
  uint16_t readableLayers_ = 0;
  mutable core::IVec3 window_{kNoWindow, kNoWindow, kNoWindow};  // lowest cell of the current chunk
  mutable int slot_ = -1;
  mutable bool present_ = false;
  mutable const uint16_t* cells_ = nullptr;
  mutable uint16_t uniform_ = 0;
};

}  // namespace sim
