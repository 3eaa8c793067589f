#pragma once
// Fast region-local block reads for the block passes. A position reads only inside the
// region, within the world's height and where its chunk exists.

#include <cstdint>

#include "core/vec.h"
#include "world/region.h"

namespace sim {

class RegionCells {
 public:
  static constexpr uint16_t kAbsent = 0xFFFF;  // outside the region, or no chunk there

  explicit RegionCells(const world::Region& r)
      : r_(r), bx_(r.baseX()), by_(r.baseY()), bz_(r.baseZ()),
        inWorld_(r.y >= world::kMinLayer && r.y <= world::kMaxLayer) {}

  bool inside(core::IVec3 p) const {
    // Unsigned differences: wrap-safe for any coordinate.
    return static_cast<uint32_t>(p.x) - static_cast<uint32_t>(bx_) < 256u &&
           static_cast<uint32_t>(p.y) - static_cast<uint32_t>(by_) < 256u &&
           static_cast<uint32_t>(p.z) - static_cast<uint32_t>(bz_) < 256u;
  }
  int lx(core::IVec3 p) const { return p.x - bx_; }
  int ly(core::IVec3 p) const { return p.y - by_; }
  int lz(core::IVec3 p) const { return p.z - bz_; }

  // The chunk holding p, or null outside the region or the world.
  const world::Chunk* chunk(core::IVec3 p) const {
    if (!inWorld_ || !inside(p)) return nullptr;
    return r_.chunks[world::chunkSlot((p.x - bx_) >> 4, (p.y - by_) >> 4, (p.z - bz_) >> 4)].get();
  }
  // The id at p, or kAbsent.
  uint16_t probe(core::IVec3 p) const {
    const world::Chunk* c = chunk(p);
    return c ? c->getBlock((p.x - bx_) & 15, (p.y - by_) & 15, (p.z - bz_) & 15) : kAbsent;
  }
  // The id at p; air where it cannot be read.
  uint16_t read(core::IVec3 p) const {
    const uint16_t id = probe(p);
    return id == kAbsent ? 0 : id;
  }
  bool hasChunk(core::IVec3 p) const { return chunk(p) != nullptr; }

  // Whether anything of the region can be read (its layer lies inside the world).
  bool readable() const { return inWorld_; }
  // The id at local coordinates (each 0..255) of a readable region, or kAbsent.
  uint16_t probeLocal(int x, int y, int z) const {
    const world::Chunk* c = r_.chunks[world::chunkSlot(x >> 4, y >> 4, z >> 4)].get();
    return c ? c->getBlock(x & 15, y & 15, z & 15) : kAbsent;
  }

 private:
  const world::Region& r_;
  int32_t bx_, by_, bz_;
  bool inWorld_;
};

inline core::IVec3 offsetBy(core::IVec3 a, core::IVec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

}  // namespace sim
