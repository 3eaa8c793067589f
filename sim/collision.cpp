#include "sim/collision.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sim/chunk_ranges.h"
#include "sim/region_reader.h"
#include "world/block_shape.h"
#include "world/region.h"
#include "world/world_extent.h"

namespace sim {
namespace {

using core::IVec3;
using core::Vec3;
using world::EntityShape;

constexpr float kSkin = 0.0001f;  // collision upper bounds are pulled in by this much

using namespace chunk_ranges;

// A floor that stays defined for any float: far values are clamped, and NaN lands on a
// value that makes every range built from it empty. (Truncation and a correction, which
// is much cheaper than a floor call on the baseline instruction set.)
inline int cellFloor(float v) {
  if (!(v >= -1.0e9f)) return v != v ? 0x3fffffff : -0x3fffffff;
  if (v > 1.0e9f) return 0x3fffffff;
  const int i = static_cast<int>(v);
  return i - (v < static_cast<float>(i));
}

struct Box {
  float min[3], max[3];
};

Box boxAt(const EntityShape& s, const Vec3& p) {
  return {{p.x + s.min.x, p.y + s.min.y, p.z + s.min.z}, {p.x + s.max.x, p.y + s.max.y, p.z + s.max.z}};
}

// Local cells from floor(min + lo) to floor(max - hi), inclusive. Four lanes each, so
// that the vector code below stores its results straight in place (the fourth is unused).
struct CellRange {
  int lo[4], hi[4];
  bool empty() const { return lo[0] > hi[0] || lo[1] > hi[1] || lo[2] > hi[2]; }
  bool contains(int x, int y, int z) const {
    return x >= lo[0] && x <= hi[0] && y >= lo[1] && y <= hi[1] && z >= lo[2] && z <= hi[2];
  }
};

// Cells from floor(min + lo) to floor(max - hi) on each axis, with the insets of x and z
// in xz and those of y in y.
struct Insets {
  float lo, hi;
};

#if defined(__SSE2__)
// cellFloor of four values at once. Every step builds ranges several times per entity,
// and on the baseline instruction set each scalar floor is a truncation, a conversion
// back, a compare and two range checks; here the six floors of a range take two rounds.
inline __m128i cellFloors(__m128 v) {
  const __m128i t = _mm_cvttps_epi32(v);
  // Where the truncation lies above v (negative non-integers) the compare's all-ones
  // lane is -1, which steps down to the floor.
  const __m128i floors = _mm_add_epi32(t, _mm_castps_si128(_mm_cmplt_ps(v, _mm_cvtepi32_ps(t))));
  // Positions of a region are far inside the clamp, and then nothing is to be replaced.
  const __m128 normal = _mm_and_ps(_mm_cmpge_ps(v, _mm_set1_ps(-1.0e9f)), _mm_cmple_ps(v, _mm_set1_ps(1.0e9f)));
  if (_mm_movemask_ps(normal) == 0xF) return floors;
  const __m128i high = _mm_castps_si128(_mm_or_ps(_mm_cmpgt_ps(v, _mm_set1_ps(1.0e9f)), _mm_cmpunord_ps(v, v)));
  const __m128i low = _mm_castps_si128(_mm_cmplt_ps(v, _mm_set1_ps(-1.0e9f)));
  const __m128i kept = _mm_andnot_si128(_mm_or_si128(high, low), floors);
  return _mm_or_si128(kept, _mm_or_si128(_mm_and_si128(high, _mm_set1_epi32(0x3fffffff)),
                                         _mm_and_si128(low, _mm_set1_epi32(-0x3fffffff))));
}
#else
inline void axisRange(float lo, float hi, int& outLo, int& outHi) {
  if (!(lo <= hi)) {  // empty, or not a number
    outLo = 1;
    outHi = 0;
    return;
  }
  outLo = cellFloor(lo);
  outHi = cellFloor(hi);
}
#endif

inline CellRange rangeOf(const Box& b, Insets xz, Insets y) {
  CellRange r;
#if defined(__SSE2__)
  // Lanes x, y, z and one unused, built from the scalars rather than loaded: the box
  // was just written field by field, and a vector load of such stores stalls.
  const __m128 mins = _mm_setr_ps(b.min[0], b.min[1], b.min[2], 0.0f);
  const __m128 maxs = _mm_setr_ps(b.max[0], b.max[1], b.max[2], 0.0f);
  const __m128 lo = _mm_add_ps(mins, _mm_setr_ps(xz.lo, y.lo, xz.lo, 0.0f));
  const __m128 hi = _mm_sub_ps(maxs, _mm_setr_ps(xz.hi, y.hi, xz.hi, 0.0f));
  // As axisRange: an empty or not-a-number axis becomes the empty range 1..0.
  const __m128i bad = _mm_castps_si128(_mm_cmpnle_ps(lo, hi));
  const __m128i los = _mm_or_si128(_mm_andnot_si128(bad, cellFloors(lo)), _mm_and_si128(bad, _mm_set1_epi32(1)));
  const __m128i his = _mm_andnot_si128(bad, cellFloors(hi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r.lo), los);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(r.hi), his);
#else
  axisRange(b.min[0] + xz.lo, b.max[0] - xz.hi, r.lo[0], r.hi[0]);
  axisRange(b.min[1] + y.lo, b.max[1] - y.hi, r.lo[1], r.hi[1]);
  axisRange(b.min[2] + xz.lo, b.max[2] - xz.hi, r.lo[2], r.hi[2]);
  r.lo[3] = r.hi[3] = 0;
#endif
  return r;
}

constexpr Insets kCollisionInsets{0, kSkin};

CellRange collisionRange(const Box& b) { return rangeOf(b, kCollisionInsets, kCollisionInsets); }

// The entity box against one block box of the cell at local cell (x, y, z).
bool overlaps(const Box& e, const world::BlockShape& s, uint32_t k, int x, int y, int z) {
  const float c[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  const float bmin[3] = {c[0] + s.min[k].x, c[1] + s.min[k].y, c[2] + s.min[k].z};
  const float bmax[3] = {c[0] + s.max[k].x, c[1] + s.max[k].y, c[2] + s.max[k].z};
  for (int a = 0; a < 3; ++a)
    if (!(e.min[a] < bmax[a] && e.max[a] - kSkin >= bmin[a])) return false;
  return true;
}

// The same on x and z only.
bool overlapsXZ(const Box& e, const world::BlockShape& s, uint32_t k, int x, int z) {
  const float x0 = static_cast<float>(x) + s.min[k].x, x1 = static_cast<float>(x) + s.max[k].x;
  const float z0 = static_cast<float>(z) + s.min[k].z, z1 = static_cast<float>(z) + s.max[k].z;
  return e.min[0] < x1 && e.max[0] - kSkin >= x0 && e.min[2] < z1 && e.max[2] - kSkin >= z0;
}

// The client chunk map: any region the map holds; everything missing is air. Cells are
// addressed by region-local coordinates of the stepping region.
class MapSource {
 public:
  MapSource(const world::RegionMap& map, IVec3 origin) : map_(map), origin_(origin) {}

  uint16_t block(int lx, int ly, int lz) const {
    // Past the world's extent the key would name the far side: nothing is there.
    const int64_t x = int64_t{origin_.x} + lx, y = int64_t{origin_.y} + ly, z = int64_t{origin_.z} + lz;
    if (!world::blockInWorld(x, y, z)) return 0;
    const int32_t wx = static_cast<int32_t>(x), wy = static_cast<int32_t>(y), wz = static_cast<int32_t>(z);
    if (!inWorldY(wy)) return 0;
    const world::RegionKey key = world::regionKeyOfBlock(wx, wy, wz);
    if (key != lastKey_ || !cached_) {
      last_ = map_.find(key);
      lastKey_ = key;
      cached_ = true;
    }
    if (!last_) return 0;
    const world::Chunk* c =
        last_->chunks[world::chunkSlot((wx & 255) >> 4, (wy & 255) >> 4, (wz & 255) >> 4)].get();
    return c ? c->getBlock(wx & 15, wy & 15, wz & 15) : 0;
  }
  uint16_t fluidBlock(int lx, int ly, int lz) const { return block(lx, ly, lz); }
  uint16_t mask(int lx, int ly, int lz) const { return maskOf(block(lx, ly, lz)); }
  bool groundLayerReadable(int ly) const { return inWorldY(origin_.y + ly); }

 private:
  const world::RegionMap& map_;
  IVec3 origin_;
  mutable world::RegionKey lastKey_ = 0;
  mutable const world::Region* last_ = nullptr;
  mutable bool cached_ = false;
};


// Sources whose ranges are read a chunk's piece at a time.
template <class Source>
constexpr bool kReadsChunks = std::is_same_v<Source, RegionReader>;

// The classes of a range where the source can tell them at once, else kScanEach.
template <class Source>
unsigned quickClasses(const Source& src, const int lo[3], const int hi[3]) {
  if constexpr (kReadsChunks<Source>) {
    return collisionClasses(src, lo, hi);
  } else {
    return kScanEach;
  }
}

template <class Source>
bool boxHits(const Source& src, const Box& e) {
  const CellRange r = collisionRange(e);
  if (r.empty()) return false;
  const unsigned classes = quickClasses(src, r.lo, r.hi);
  if (classes == kOpenCell) return false;
  if (classes & kFullCell) return true;
  for (int y = r.lo[1]; y <= r.hi[1]; ++y)
    for (int z = r.lo[2]; z <= r.hi[2]; ++z)
      for (int x = r.lo[0]; x <= r.hi[0]; ++x) {
        const uint16_t m = src.mask(x, y, z);
        if (m == 0) continue;
        if (m == 255) return true;
        const world::BlockShape& s = world::blockShape(m);
        for (uint32_t k = 0; k < s.count; ++k)
          if (overlaps(e, s, k, x, y, z)) return true;
      }
  return false;
}

template <class Source>
bool boxHits(const Source& src, const EntityShape& shape, const Vec3& pos) {
  return boxHits(src, boxAt(shape, pos));
}

// The insets of a fluid range: these in x and z, fluidInsetY(shape) in y.
constexpr Insets kFluidInsetsXZ{0.001f, 0.001f};
float fluidInsetY(const EntityShape& shape) { return std::min((shape.max.y - shape.min.y) / 2 - kSkin, 0.4f); }

CellRange fluidRange(const EntityShape& shape, const Vec3& pos) {
  const float s = fluidInsetY(shape);
  return rangeOf(boxAt(shape, pos), kFluidInsetsXZ, {s, s});
}

template <class Source>
uint8_t fluidContact(const Source& src, const EntityShape& shape, const Vec3& pos) {
  const CellRange r = fluidRange(shape, pos);
  if (r.empty()) return kNoFluid;
  if constexpr (kReadsChunks<Source>) {  // lava anywhere wins over water
    const uint8_t flags = contactFlagsOfRange(src, r.lo, r.hi);
    return flags & kContactLava ? kInLava : (flags & kContactWater ? kInWater : kNoFluid);
  }
  uint8_t result = kNoFluid;
  for (int y = r.lo[1]; y <= r.hi[1]; ++y)
    for (int z = r.lo[2]; z <= r.hi[2]; ++z)
      for (int x = r.lo[0]; x <= r.hi[0]; ++x) {
        const uint16_t id = src.fluidBlock(x, y, z);
        if (isLava(id)) return kInLava;
        if (isWater(id)) result = kInWater;
      }
  return result;
}

template <class Source>
bool surfaceHeight(const Source& src, const EntityShape& shape, const Vec3& pos, float& height) {
  height = 0;
  const Box b = boxAt(shape, pos);
  CellRange r = rangeOf(b, {0.001f, 0.001f}, kCollisionInsets);
  if (!(b.min[1] <= b.max[1])) return false;
  r.lo[1] = cellFloor(b.min[1]) - 1;
  r.hi[1] = cellFloor(b.max[1] - kSkin);
  if (r.empty()) return false;
  bool found = false;
  float best = 0;
  for (int y = r.lo[1]; y <= r.hi[1]; ++y)
    for (int z = r.lo[2]; z <= r.hi[2]; ++z)
      for (int x = r.lo[0]; x <= r.hi[0]; ++x) {
        const uint16_t id = src.fluidBlock(x, y, z);
        if (!isWater(id)) continue;
        float top;
        if (isWater(src.fluidBlock(x, y + 1, z)))
          top = 1.0f;
        else if (id == 5 || id == 188)
          top = 8.0f / 9.0f;
        else
          top = static_cast<float>(id <= 46 ? id - 39 : id - 188) / 9.0f;
        const float surface = static_cast<float>(y) + top;
        if (!found || surface > best) best = surface;
        found = true;
      }
  if (found) height = best;
  return found;
}

template <class Source>
uint8_t contactFlags(const Source& src, const EntityShape& shape, const Vec3& pos) {
  const CellRange r = fluidRange(shape, pos);
  if (r.empty()) return 0;
  if constexpr (kReadsChunks<Source>) return contactFlagsOfRange(src, r.lo, r.hi);
  uint8_t flags = 0;
  for (int y = r.lo[1]; y <= r.hi[1]; ++y)
    for (int z = r.lo[2]; z <= r.hi[2]; ++z)
      for (int x = r.lo[0]; x <= r.hi[0]; ++x) {
        const uint16_t id = src.fluidBlock(x, y, z);
        if (isWater(id)) flags |= kContactWater;
        if (isLava(id)) flags |= kContactLava;
        if (id == kFire) flags |= kContactFire;
      }
  return flags;
}

// The one chunk whose cells settled a ground answer, where one did.
struct GroundNote {
  const world::Chunk* chunk = nullptr;
  int slot = 0;
};

template <class Source>
bool onGround(const Source& src, const EntityShape& shape, const Vec3& pos, GroundNote* note = nullptr,
              GroundMemo* memo = nullptr) {
  const float h = pos.y + shape.min.y - 0.02f;
  if constexpr (kReadsChunks<Source>) {
    // The full cell that held the entity up last, where it is still in the probed layer
    // and under the box (the range test below, from the box's corners: floor(v) == n
    // where n <= v < n + 1), and its chunk unchanged.
    if (memo && memo->fullStamp != 0) {
      const float fx = memo->fullCell[0], fy = memo->fullCell[1], fz = memo->fullCell[2];
      if (h >= fy && h < fy + 1 && pos.x + shape.min.x < fx + 1 && (pos.x + shape.max.x) - kSkin >= fx &&
          pos.z + shape.min.z < fz + 1 && (pos.z + shape.max.z) - kSkin >= fz) {
        const world::Chunk* c = src.region().chunks[memo->fullSlot].get();
        if (c && c->blockStamp == memo->fullStamp) {
          if (note) *note = {c, memo->fullSlot};
          return true;
        }
      }
    }
  }
  if (!(h == h)) return false;
  const int y = cellFloor(h);
  if (!src.groundLayerReadable(y)) return false;
  const Box e = boxAt(shape, pos);
  const CellRange r = collisionRange(e);
  if (r.lo[0] > r.hi[0] || r.lo[2] > r.hi[2]) return false;
  const float cy = static_cast<float>(y);
  auto holds = [&](uint16_t m, int x, int z) {
    if (m == 255) return true;
    const world::BlockShape& s = world::blockShape(m);
    for (uint32_t k = 0; k < s.count; ++k) {
      if (cy + s.min[k].y <= h && h < cy + s.max[k].y && overlapsXZ(e, s, k, x, z)) return true;
    }
    return false;
  };
  if constexpr (kReadsChunks<Source>) {
    // The common case, a layer of a few cells in one present chunk inside the world's
    // height: every read of the reader is the chunk's own cell, so read its array.
    const int lo[3] = {r.lo[0], y, r.lo[2]}, hi[3] = {r.hi[0], y, r.hi[2]};
    if (memo && memo->fullStamp != 0 && y == memo->fullCell[1] && lo[0] <= memo->fullCell[0] &&
        memo->fullCell[0] <= hi[0] && lo[2] <= memo->fullCell[2] && memo->fullCell[2] <= hi[2]) {
      const world::Chunk* c = src.region().chunks[memo->fullSlot].get();
      if (c && c->blockStamp == memo->fullStamp) {
        if (note) *note = {c, memo->fullSlot};
        return true;
      }
    }
    const bool one = insideRegion(lo, hi) && inOneChunk(lo, hi) && src.layerReadable(y >> 4);
    const int slot = one ? world::chunkSlot(lo[0] >> 4, y >> 4, lo[2] >> 4) : 0;
    if (const world::Chunk* c = one ? src.region().chunks[slot].get() : nullptr) {
      if (note) *note = {c, slot};
      auto full = [&](int x, int z) {
        if (memo) {
          memo->fullCell[0] = static_cast<uint8_t>(x);
          memo->fullCell[1] = static_cast<uint8_t>(y);
          memo->fullCell[2] = static_cast<uint8_t>(z);
          memo->fullSlot = static_cast<uint16_t>(slot);
          memo->fullStamp = c->blockStamp;
        }
        return true;
      };
      if (!c->blocks) {
        const uint16_t m = maskOf(c->uniformBlock);
        if (m == 0) return false;
        if (m == 255) return full(lo[0], lo[2]);
        for (int x = lo[0]; x <= hi[0]; ++x)
          for (int z = lo[2]; z <= hi[2]; ++z)
            if (holds(m, x, z)) return true;
        return false;
      }
      const uint16_t* cells = c->blocks->data();
      for (int x = lo[0]; x <= hi[0]; ++x) {
        const uint16_t* row = cells + world::cellIndex(x & 15, y & 15, 0);
        for (int z = lo[2]; z <= hi[2]; ++z) {
          const uint16_t m = row[z & 15] != 0 ? maskOf(row[z & 15]) : 0;
          if (m == 255) return full(x, z);
          if (m != 0 && holds(m, x, z)) return true;
        }
      }
      return false;
    }
  }
  for (int z = r.lo[2]; z <= r.hi[2]; ++z)
    for (int x = r.lo[0]; x <= r.hi[0]; ++x) {
      const uint16_t m = src.mask(x, y, z);
      if (m != 0 && holds(m, x, z)) return true;
    }
  return false;
}

template <int axis>
float& axisOf(Vec3& v) {
  static_assert(axis >= 0 && axis <= 2);
  if constexpr (axis == 0) return v.x;
  if constexpr (axis == 1) return v.y;
  return v.z;
}
template <int axis>
float axisOf(const Vec3& v) {
  if constexpr (axis == 0) return v.x;
  if constexpr (axis == 1) return v.y;
  return v.z;
}

// The box a sweep of delta along the axis tests: the entity's box moved by delta, less
// the lift margin while rising.
template <int axis>
Box sweptBox(const EntityShape& shape, const Vec3& pos, const Vec3& vel, float delta) {
  Box nb = boxAt(shape, pos);
  nb.min[axis] += delta;
  nb.max[axis] += delta;
  if (axis != 1 && vel.y > 0) nb.min[1] += shape.liftMargin;
  return nb;
}

template <int axis, class Source>
SweepResult sweep(const Source& src, const EntityShape& shape, Vec3& pos, Vec3& vel, float delta) {
  if (delta == 0) return {axisOf<axis>(pos), false};
  const Box nb = sweptBox<axis>(shape, pos, vel, delta);
  const CellRange nr = collisionRange(nb);

  bool blocked = false;
  float face = 0;
  bool scan = !nr.empty();
  if (scan && quickClasses(src, nr.lo, nr.hi) == kOpenCell) scan = false;  // nothing in the way
  if (scan) {
    Box ob = boxAt(shape, pos);
    if (axis == 1 && delta < 0) ob.min[1] += shape.liftMargin;
    // The cells the entity already overlaps matter only at a solid cell: most sweeps meet none.
    CellRange orr;
    bool haveOld = false;
    auto overlapped = [&](int x, int y, int z) {
      if (!haveOld) orr = collisionRange(ob), haveOld = true;
      return orr.contains(x, y, z);
    };
    auto offer = [&](float f) {
      if (!blocked || (delta > 0 ? f < face : f > face)) face = f;
      blocked = true;
    };
    for (int y = nr.lo[1]; y <= nr.hi[1]; ++y)
      for (int z = nr.lo[2]; z <= nr.hi[2]; ++z)
        for (int x = nr.lo[0]; x <= nr.hi[0]; ++x) {
          const uint16_t m = src.mask(x, y, z);
          if (m == 0) continue;
          const int cell[3] = {x, y, z};
          if (m == 255) {
            // Cells the entity already overlaps never block, so it can move out of them.
            if (!overlapped(x, y, z)) offer(static_cast<float>(cell[axis] + (delta < 0 ? 1 : 0)));
            continue;
          }
          const world::BlockShape& s = world::blockShape(m);
          for (uint32_t k = 0; k < s.count; ++k) {
            if (!overlaps(nb, s, k, x, y, z) || overlaps(ob, s, k, x, y, z)) continue;
            const Vec3& corner = delta > 0 ? s.min[k] : s.max[k];
            offer(static_cast<float>(cell[axis]) + axisOf<axis>(corner));
          }
        }
  }
  float& p = axisOf<axis>(pos);
  if (!blocked) {
    p += delta;
    return {p, false};
  }
  const float smin = axisOf<axis>(shape.min), smax = axisOf<axis>(shape.max);
  p = delta > 0 ? face - smax - kSkin : face - smin + kSkin;
  axisOf<axis>(vel) = 0;
  return {p, true};
}

template <class Source>
SweepResult sweep(const Source& src, const EntityShape& shape, Vec3& pos, Vec3& vel, int axis, float delta) {
  if (axis == 0) return sweep<0>(src, shape, pos, vel, delta);
  if (axis == 1) return sweep<1>(src, shape, pos, vel, delta);
  return sweep<2>(src, shape, pos, vel, delta);
}

// Shrinks a sneaking step towards 0 by 0.05.
constexpr int kMaxShrinks = 1024;  // 51 blocks: more than the velocity ceiling's step
float shrinkStep(float d) {
  if (d >= -0.05f && d < 0.05f) return 0;
  return d > 0 ? d - 0.05f : d + 0.05f;
}

// A horizontal sweep that a grounded entity can resolve by stepping up; true when the
// entity stays blocked.
template <int axis, class Source>
bool sweepOrStepUp(const Source& src, const EntityShape& shape, Vec3& pos, Vec3& vel, float d, bool wasOnGround) {
  const float startCoord = axisOf<axis>(pos), startVel = axisOf<axis>(vel);
  const SweepResult first = sweep<axis>(src, shape, pos, vel, d);
  if (!first.hit || !wasOnGround || shape.stepHeight <= 0) return first.hit;
  Vec3 candidate = pos;
  axisOf<axis>(candidate) = startCoord;
  candidate.y += shape.stepHeight;
  if (boxHits(src, shape, candidate)) return true;
  Vec3 v = vel;
  axisOf<axis>(v) = startVel;
  if (sweep<axis>(src, shape, candidate, v, d).hit) return true;
  if (!sweep<1>(src, shape, candidate, v, -(shape.stepHeight + kSkin)).hit) return true;
  pos = candidate;
  axisOf<axis>(vel) = startVel;
  return false;
}

// Whether the memo's open cells take in the range, still unchanged.
bool openMemoHolds(const RegionReader& src, const GroundMemo& memo, const CellRange& r) {
  if (memo.openStamp == 0) return false;
  for (int a = 0; a < 3; ++a)
    if (r.lo[a] < memo.openLo[a] || r.hi[a] > memo.openHi[a]) return false;
  const world::Chunk* c = src.region().chunks[memo.openSlot].get();
  if (!c || c->blockStamp != memo.openStamp) return false;
  if (memo.openStamp2 == 0) return true;
  const world::Chunk* c2 = src.region().chunks[memo.openSlot2].get();
  return c2 && c2->blockStamp == memo.openStamp2;
}

// Notes the cells of r, found open, in the memo: as cells and as bounds of box corners.
void keepOpenCells(GroundMemo& memo, const CellRange& r) {
  for (int a = 0; a < 3; ++a) {
    memo.openLo[a] = static_cast<uint8_t>(r.lo[a]);
    memo.openHi[a] = static_cast<uint8_t>(r.hi[a]);
    memo.openLoF[a] = static_cast<float>(r.lo[a]);
    memo.openEndF[a] = static_cast<float>(r.hi[a] + 1);
  }
}

// Whether the memo's open cells, still unchanged, take in the cells of both horizontal
// sweeps, worked out from the swept boxes' corners as their ranges would be (floor(v) >=
// n where v >= n, floor(v - skin) <= n where v - skin < n + 1) without building them. Then
// both sweeps move the entity freely; a range too long for the joint read is no
// different, as the sweeps meet nothing in it either.
bool openBlockHolds(const RegionReader& src, const GroundMemo& memo, const EntityShape& shape, const Vec3& p,
                    const Vec3& vel, float dx, float dz) {
  if (memo.openStamp == 0) return false;
  const float* lo = memo.openLoF;
  const float* end = memo.openEndF;
  const float y0 = vel.y > 0 ? (p.y + shape.min.y) + shape.liftMargin : p.y + shape.min.y;
  if (!(y0 >= lo[1] && (p.y + shape.max.y) - kSkin < end[1])) return false;
  if (dx != 0) {  // the x sweep's box: moved by dx at the start position
    if (!((p.x + shape.min.x) + dx >= lo[0] && ((p.x + shape.max.x) + dx) - kSkin < end[0] &&
          p.z + shape.min.z >= lo[2] && (p.z + shape.max.z) - kSkin < end[2]))
      return false;
  }
  if (dz != 0) {  // the z sweep's box: moved by dz after the x move
    const float x = dx != 0 ? p.x + dx : p.x;
    if (!(x + shape.min.x >= lo[0] && (x + shape.max.x) - kSkin < end[0] && (p.z + shape.min.z) + dz >= lo[2] &&
          ((p.z + shape.max.z) + dz) - kSkin < end[2]))
      return false;
  }
  const world::Chunk* c = src.region().chunks[memo.openSlot].get();
  if (!c || c->blockStamp != memo.openStamp) return false;
  if (memo.openStamp2 == 0) return true;
  const world::Chunk* c2 = src.region().chunks[memo.openSlot2].get();
  return c2 && c2->blockStamp == memo.openStamp2;
}

// Most horizontal moves meet nothing. When no cell that the x sweep and then the z sweep
// would read holds a box, one range read (or the memo's open cells) settles both, and the
// entity moves as the two sweeps would have moved it; false (nothing moved) where the
// sweeps must run.
template <class Source>
bool horizontalSweepsOpen(const Source& src, const EntityShape& shape, Vec3& pos, const Vec3& vel, float dx,
                          float dz, GroundMemo* memo) {
  if constexpr (!kReadsChunks<Source>) {
    return false;
  } else {
    CellRange all;  // the first range added, then grown by the second
    bool any = false;
    auto add = [&](const Box& b) {
      const CellRange r = collisionRange(b);
      if (r.empty()) return;  // the sweep reads no cell
      if (!any) {
        all = r;
        any = true;
        return;
      }
      for (int a = 0; a < 3; ++a) {
        all.lo[a] = std::min(all.lo[a], r.lo[a]);
        all.hi[a] = std::max(all.hi[a], r.hi[a]);
      }
    };
    Vec3 after = pos;
    if (dx != 0) {
      add(sweptBox<0>(shape, pos, vel, dx));
      after.x += dx;
    }
    if (dz != 0) {
      add(sweptBox<2>(shape, after, vel, dz));
      after.z += dz;
    }
    if (any) {
      // A long move's joint range is mostly cells neither sweep reads: leave it to them.
      constexpr int kMaxSpan = 4;
      for (int a = 0; a < 3; ++a)
        if (all.hi[a] - all.lo[a] >= kMaxSpan) return false;
      const bool held = memo && openMemoHolds(src, *memo, all);
      if (memo && !held && insideRegion(all.lo, all.hi) && inOneChunk(all.lo, all.hi)) {
        // The sweeps' cells move on by a cell every few steps: where a cell more on every
        // side in x and z (within the chunk) is open too, keep that block instead.
        CellRange wide = all;
        for (int a = 0; a < 3; a += 2) {
          wide.lo[a] = std::max(all.lo[a] - 1, all.lo[a] & ~15);
          wide.hi[a] = std::min(all.hi[a] + 1, all.lo[a] | 15);
        }
        if (collisionClasses(src, wide.lo, wide.hi) == kOpenCell) {
          const int slot = world::chunkSlot(all.lo[0] >> 4, all.lo[1] >> 4, all.lo[2] >> 4);
          memo->openStamp = src.region().chunks[slot]->blockStamp;
          memo->openSlot = memo->openSlot2 = static_cast<uint16_t>(slot);
          memo->openStamp2 = 0;
          keepOpenCells(*memo, wide);
          pos = after;
          return true;
        }
      }
      if (!held) {
        if (collisionClasses(src, all.lo, all.hi) != kOpenCell) return false;
        // Open cells are inside the region in present chunks of the world's height; they
        // are kept where they lie in one chunk or in two either side of one border.
        int highLo[3], lowHi[3];
        const bool one = inOneChunk(all.lo, all.hi);
        if (memo && (one || (splitAtChunkBorder(all.lo, all.hi, highLo, lowHi) && inOneChunk(highLo, all.hi)))) {
          const int slot = world::chunkSlot(all.lo[0] >> 4, all.lo[1] >> 4, all.lo[2] >> 4);
          memo->openStamp = src.region().chunks[slot]->blockStamp;
          memo->openSlot = static_cast<uint16_t>(slot);
          const int slot2 = one ? slot : world::chunkSlot(highLo[0] >> 4, highLo[1] >> 4, highLo[2] >> 4);
          memo->openStamp2 = one ? 0 : src.region().chunks[slot2]->blockStamp;
          memo->openSlot2 = static_cast<uint16_t>(slot2);
          keepOpenCells(*memo, all);
        }
      }
    }
    pos = after;
    return true;
  }
}

// The ground answer of the memo, where it holds for pos.
bool groundMemoHolds(const RegionReader& src, const GroundMemo& memo, const Vec3& pos) {
  if (memo.stamp == 0 || std::memcmp(&memo.pos, &pos, sizeof pos) != 0) return false;
  const world::Chunk* c = src.region().chunks[memo.slot].get();
  return c && c->blockStamp == memo.stamp;
}

template <class Source>
world::MoveState move(const Source& src, const EntityShape& shape, Vec3& pos, Vec3& vel, bool sneaking, float dt,
                      GroundMemo* memo = nullptr) {
  float dx = vel.x * dt, dz = vel.z * dt;
  const float dy = vel.y * dt;
  bool wasOnGround;
  if constexpr (kReadsChunks<Source>) {
    wasOnGround =
        memo && groundMemoHolds(src, *memo, pos) ? memo->onGround != 0 : onGround(src, shape, pos, nullptr, memo);
  } else {
    wasOnGround = onGround(src, shape, pos);
  }

  if (sneaking && wasOnGround) {  // stop at the edge: keep something under the feet
    auto open = [&](float ox, float oz) { return !boxHits(src, shape, Vec3{pos.x + ox, pos.y - 1, pos.z + oz}); };
    // Bounded: a step too long for the budget (or one where 0.05 is below half an ulp,
    // from 2^20 up, so it would never shrink) stops right at the edge instead.
    int budget = kMaxShrinks;
    while (dx != 0 && open(dx, 0)) dx = --budget > 0 ? shrinkStep(dx) : 0.0f;
    budget = kMaxShrinks;
    while (dz != 0 && open(0, dz)) dz = --budget > 0 ? shrinkStep(dz) : 0.0f;
    budget = kMaxShrinks;
    while (dx != 0 && dz != 0 && open(dx, dz)) {
      if (--budget <= 0) {
        dx = dz = 0;
        break;
      }
      dx = shrinkStep(dx);
      dz = shrinkStep(dz);
    }
  }

  bool xBlocked = false, zBlocked = false;
  bool open = false;
  if constexpr (kReadsChunks<Source>) {
    if (memo && (dx != 0 || dz != 0) && openBlockHolds(src, *memo, shape, pos, vel, dx, dz)) {
      if (dx != 0) pos.x += dx;
      if (dz != 0) pos.z += dz;
      open = true;
    }
  }
  if (!open && !horizontalSweepsOpen(src, shape, pos, vel, dx, dz, memo)) {
    xBlocked = sweepOrStepUp<0>(src, shape, pos, vel, dx, wasOnGround);
    zBlocked = sweepOrStepUp<2>(src, shape, pos, vel, dz, wasOnGround);
  }
  sweep<1>(src, shape, pos, vel, dy);

  world::MoveState out;
  if (memo) {
    GroundNote note;
    out.onGround = onGround(src, shape, pos, &note, memo);
    memo->stamp = note.chunk ? note.chunk->blockStamp : 0;
    memo->pos = pos;
    memo->slot = static_cast<uint16_t>(note.slot);
    memo->onGround = out.onGround;
  } else {
    out.onGround = onGround(src, shape, pos);
  }
  out.hitWall = xBlocked || zBlocked;
  return out;
}

// The three shelter boxes around a boat, tested by hits(min, max).
template <class Hits>
float exposure(const Vec3& p, IVec3 o, Hits hits) {
  const EntityShape s = world::shapeForType(world::kEntityBoat);
  const float margins[3] = {10.0f, 5.0f, 0.1f};
  const float values[3] = {1.0f, 0.25f, 0.1f};
  for (int i = 0; i < 3; ++i) {
    const float m = margins[i];
    const IVec3 lo{o.x + cellFloor(p.x + s.min.x - m), o.y + cellFloor(p.y + s.min.y + 0.15f),
                   o.z + cellFloor(p.z + s.min.z - m)};
    const IVec3 hi{o.x + cellFloor(p.x + s.max.x + m - 0.001f), o.y + cellFloor(p.y + s.max.y + m - 0.001f),
                   o.z + cellFloor(p.z + s.max.z + m - 0.001f)};
    if (!hits(lo, hi)) return values[i];
  }
  return 0.0f;
}

IVec3 originOf(const world::Region& r) { return {r.baseX(), r.baseY(), r.baseZ()}; }

}  // namespace

// --- Client chunk map ---

uint8_t touchingFluid(const world::RegionMap& map, const EntityShape& shape, const Vec3& pos, IVec3 origin) {
  return fluidContact(MapSource(map, origin), shape, pos);
}

bool fluidSurfaceHeight(const world::RegionMap& map, const EntityShape& shape, const Vec3& pos, IVec3 origin,
                        float& height) {
  return surfaceHeight(MapSource(map, origin), shape, pos, height);
}

bool boxHitsBlocks(const world::RegionMap& map, const EntityShape& shape, const Vec3& pos, IVec3 origin) {
  return boxHits(MapSource(map, origin), shape, pos);
}

bool isOnGround(const world::RegionMap& map, const EntityShape& shape, const Vec3& pos, IVec3 origin) {
  return onGround(MapSource(map, origin), shape, pos);
}

SweepResult sweepEntityAxisClient(const world::RegionMap& map, const EntityShape& shape, Vec3& pos, Vec3& vel,
                                  int axis, float delta, IVec3 origin) {
  return sweep(MapSource(map, origin), shape, pos, vel, axis, delta);
}

world::MoveState moveEntityClient(const world::RegionMap& map, const EntityShape& shape, Vec3& pos, Vec3& vel,
                                  bool sneaking, float dt, IVec3 origin) {
  return move(MapSource(map, origin), shape, pos, vel, sneaking, dt);
}

float boatExposure(const world::RegionMap& map, const Vec3& pos, IVec3 origin) {
  return exposure(pos, origin, [&](IVec3 lo, IVec3 hi) { return boxHitsSolidInMap(map, lo, hi, false); });
}

bool boxHitsSolidInMap(const world::RegionMap& map, IVec3 min, IVec3 max, bool missingIsSolid) {
  min.y = std::max(min.y, world::kMinY);
  max.y = std::min(max.y, world::kMaxReadY);
  if (min.x > max.x || min.y > max.y || min.z > max.z) return false;
  for (int cx = core::floorDiv(min.x, 16); cx <= core::floorDiv(max.x, 16); ++cx)
    for (int cy = core::floorDiv(min.y, 16); cy <= core::floorDiv(max.y, 16); ++cy)
      for (int cz = core::floorDiv(min.z, 16); cz <= core::floorDiv(max.z, 16); ++cz) {
        const int32_t rx = core::floorDiv(cx, 16), ry = core::floorDiv(cy, 16), rz = core::floorDiv(cz, 16);
        const world::Region* r = world::regionInWorld(rx, ry, rz) ? map.find(rx, ry, rz) : nullptr;
        const world::Chunk* c = r ? r->chunkAt(cx & 15, cy & 15, cz & 15) : nullptr;
        if (!c) {
          if (missingIsSolid) return true;
          continue;
        }
        if (world::anySolidIn(*c, {cx * 16, cy * 16, cz * 16}, min, max)) return true;
      }
  return false;
}

// --- One server region ---

uint8_t touchingFluidInRegion(const world::Region& region, const EntityShape& shape, const Vec3& pos) {
  return fluidContact(RegionReader(region), shape, pos);
}

uint8_t touchingFluidInRegion(const RegionReader& reader, const EntityShape& shape, const Vec3& pos) {
  return fluidContact(reader, shape, pos);
}

bool fluidSurfaceHeightInRegion(const world::Region& region, const EntityShape& shape, const Vec3& pos,
                                float& height) {
  return surfaceHeight(RegionReader(region), shape, pos, height);
}

uint8_t contactFlagsInRegion(const world::Region& region, const EntityShape& shape, const Vec3& pos) {
  return contactFlags(RegionReader(region), shape, pos);
}

bool boxHitsRegionBlocks(const world::Region& region, const EntityShape& shape, const Vec3& pos) {
  return boxHits(RegionReader(region), shape, pos);
}

bool boxHitsRegionBlocks(const RegionReader& reader, const EntityShape& shape, const Vec3& pos) {
  return boxHits(reader, shape, pos);
}

bool isOnGroundInRegion(const world::Region& region, const EntityShape& shape, const Vec3& pos) {
  return onGround(RegionReader(region), shape, pos);
}

SweepResult sweepEntityAxis(const world::Region& region, const EntityShape& shape, Vec3& pos, Vec3& vel, int axis,
                            float delta) {
  return sweep(RegionReader(region), shape, pos, vel, axis, delta);
}

world::MoveState moveEntityServer(const world::Region& region, const EntityShape& shape, Vec3& pos, Vec3& vel,
                                  bool sneaking, float dt) {
  return move(RegionReader(region), shape, pos, vel, sneaking, dt);
}

world::MoveState moveEntityServer(const RegionReader& reader, const EntityShape& shape, Vec3& pos, Vec3& vel,
                                  bool sneaking, float dt) {
  return move(reader, shape, pos, vel, sneaking, dt);
}

world::MoveState moveEntityServer(const RegionReader& reader, const EntityShape& shape, Vec3& pos, Vec3& vel,
                                  bool sneaking, float dt, GroundMemo& memo) {
  return move(reader, shape, pos, vel, sneaking, dt, &memo);
}

namespace {

// A fluid memo's cells (inside the region): lo, hi per axis, a byte each.
inline uint64_t packCells(const int lo[3], const int hi[3]) {
  return static_cast<uint64_t>(lo[0]) | static_cast<uint64_t>(hi[0]) << 8 | static_cast<uint64_t>(lo[1]) << 16 |
         static_cast<uint64_t>(hi[1]) << 24 | static_cast<uint64_t>(lo[2]) << 32 | static_cast<uint64_t>(hi[2]) << 40;
}

// Whether the fluid range at pos lies in the memo's dry block, from the range's corners
// as fluidRange works them out: floor(v) >= n where v >= n, and floor(v) <= n where
// v < n + 1. (No range is built: a walker that stays in its block asks just this.)
bool insideDry(const EntityShape& shape, const Vec3& p, const FluidMemo& m) {
  const float s = fluidInsetY(shape);
  const Insets xz = kFluidInsetsXZ;
  return (p.x + shape.min.x) + xz.lo >= m.dryLo[0] && (p.x + shape.max.x) - xz.hi < m.dryEnd[0] &&
         (p.z + shape.min.z) + xz.lo >= m.dryLo[2] && (p.z + shape.max.z) - xz.hi < m.dryEnd[2] &&
         (p.y + shape.min.y) + s >= m.dryLo[1] && (p.y + shape.max.y) - s < m.dryEnd[1];
}

}  // namespace

uint8_t touchingFluidInRegion(const RegionReader& reader, const EntityShape& shape, const Vec3& pos, FluidMemo& memo) {
  if (memo.dry) {
    const world::Chunk* c = reader.region().chunks[memo.slot].get();
    if (c && c->blockStamp == memo.stamp && insideDry(shape, pos, memo)) return kNoFluid;
  }
  const CellRange r = fluidRange(shape, pos);
  if (r.empty()) return kNoFluid;
  auto contactOfFlags = [](unsigned flags) {
    return flags & kContactLava ? kInLava : (flags & kContactWater ? kInWater : kNoFluid);
  };
  auto unkept = [&] {
    memo = FluidMemo{};
    return contactOfFlags(contactFlagsOfRange(reader, r.lo, r.hi));
  };
  if (!insideRegion(r.lo, r.hi)) return unkept();
  // The cells lie in one chunk, or in two on either side of one border (a box that
  // straddles it), or in more, which is not kept.
  int highLo[3], lowHi[3];
  const bool two = !inOneChunk(r.lo, r.hi);
  if (two && (!splitAtChunkBorder(r.lo, r.hi, highLo, lowHi) || !inOneChunk(highLo, r.hi))) return unkept();
  if (!reader.layerReadable(r.lo[1] >> 4) || (two && !reader.layerReadable(r.hi[1] >> 4))) return unkept();
  const int slot = world::chunkSlot(r.lo[0] >> 4, r.lo[1] >> 4, r.lo[2] >> 4);
  const int slot2 = two ? world::chunkSlot(highLo[0] >> 4, highLo[1] >> 4, highLo[2] >> 4) : slot;
  const world::Chunk* c = reader.region().chunks[slot].get();
  const world::Chunk* c2 = two ? reader.region().chunks[slot2].get() : nullptr;
  if (!c || (two && !c2)) {
    if (two) return unkept();
    memo = FluidMemo{};  // nothing to read: no fluid
    return kNoFluid;
  }
  const uint64_t stamp2 = two ? c2->blockStamp : 0;
  // (A dry block that held the range answered above.)
  if (!memo.dry && memo.stamp == c->blockStamp && memo.stamp2 == stamp2 && memo.slot == slot && memo.slot2 == slot2 &&
      memo.cells == packCells(r.lo, r.hi))
    return memo.contact;
  constexpr unsigned kFluids = kContactWater | kContactLava;
  if (!two) {
    // A walker's range moves on by a cell every few steps: read a cell more on every
    // side within the chunk, and while that block stays dry, so does every range in it.
    int elo[3], ehi[3];
    for (int a = 0; a < 3; ++a) {
      elo[a] = std::max(r.lo[a] - 1, r.lo[a] & ~15);
      ehi[a] = std::min(r.hi[a] + 1, r.lo[a] | 15);
    }
    const unsigned around =
        c->blocks ? classesInArray<contactOf>(c->blocks->data(), elo, ehi) : contactOf(c->uniformBlock);
    if (!(around & kFluids)) {
      memo.stamp = c->blockStamp;
      memo.stamp2 = 0;
      memo.slot = memo.slot2 = static_cast<uint16_t>(slot);
      memo.cells = packCells(elo, ehi);
      memo.contact = kNoFluid;
      memo.dry = 1;
      for (int a = 0; a < 3; ++a) {
        memo.dryLo[a] = static_cast<float>(elo[a]);
        memo.dryEnd[a] = static_cast<float>(ehi[a] + 1);
      }
      return kNoFluid;
    }
  }
  unsigned flags;
  if (two)
    flags = contactFlagsOfRange(reader, r.lo, r.hi);
  else
    flags = c->blocks ? classesInArray<contactOf>(c->blocks->data(), r.lo, r.hi) : contactOf(c->uniformBlock);
  const uint8_t contact = contactOfFlags(flags);
  memo.dry = 0;
  memo.stamp = c->blockStamp;
  memo.stamp2 = stamp2;
  memo.slot = static_cast<uint16_t>(slot);
  memo.slot2 = static_cast<uint16_t>(slot2);
  memo.cells = packCells(r.lo, r.hi);
  memo.contact = contact;
  return contact;
}

float boatExposureInRegion(const world::Region& region, const Vec3& pos) {
  return exposure(pos, originOf(region),
                  [&](IVec3 lo, IVec3 hi) { return world::boxHitsSolid(region, lo, hi, false); });
}

uint16_t RegionReader::borderMask(int lx, int ly, int lz) const {
  if (region_.borderCache.empty()) return 0;
  if (lx < -3 || lx > 258 || ly < -3 || ly > 258 || lz < -3 || lz > 258) return 0;
  const int cx = core::floorDiv(lx, 16), cy = core::floorDiv(ly, 16), cz = core::floorDiv(lz, 16);
  const auto it = region_.borderCache.find(world::borderChunkIndex(cx, cy, cz));
  if (it == region_.borderCache.end()) return 0;
  if (it->second.kind == 1) return 255;
  if (it->second.kind != 2) return 0;
  const unsigned bit = static_cast<unsigned>((ly & 15) << 8 | (lz & 15) << 4 | (lx & 15));
  return (it->second.bits[bit >> 6] >> (bit & 63)) & 1 ? 255 : 0;
}

uint16_t regionCollisionMaskAt(const world::Region& region, int32_t x, int32_t y, int32_t z) {
  return RegionReader(region).mask(x - region.baseX(), y - region.baseY(), z - region.baseZ());
}

uint16_t wornBootsItem(const world::Region& region, uint64_t id) {
  if (const world::BootsOverride* o = region.pool<world::BootsOverride>().find(id)) return o->bootsItem;
  if (const world::ArmorSlots* a = region.pool<world::ArmorSlots>().find(id))
    return a->slots[3].count != 0 ? a->slots[3].item : 0;
  return 0;
}

}  // namespace sim
