#pragma once
// Ranges of cells of one server region read a chunk at a time: the collision classes and
// the fluid contacts of a few cells, summed over each present chunk's array. Only the
// region queries of collision.cpp use these.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "sim/collision.h"
#include "sim/region_reader.h"
#include "world/region.h"

namespace sim::chunk_ranges {

inline bool isWater(uint16_t id) { return id == 5 || (id >= 40 && id <= 46) || (id >= 188 && id <= 195); }
inline bool isLava(uint16_t id) { return id >= 48 && id <= 55; }
inline constexpr uint16_t kFire = 65;

// --- Region ranges read a chunk at a time ---
//
// The region queries' common case: a range of a few cells in present chunks. Each query
// below answers the same in whatever order it reads its cells, so a range inside the
// region can be summed up one chunk's piece at a time, reading the chunk's array straight
// (where a chunk is present and inside the world's height every read of the reader is
// the chunk's cell). Only what such a summary cannot settle is read cell by cell.

inline bool insideRegion(const int lo[3], const int hi[3]) {
  return (static_cast<unsigned>(lo[0]) | static_cast<unsigned>(lo[1]) | static_cast<unsigned>(lo[2]) |
          static_cast<unsigned>(hi[0]) | static_cast<unsigned>(hi[1]) | static_cast<unsigned>(hi[2])) <= 255;
}

// Collision classes of the ids below 256: 1 a full solid, 2 a shaped block, 0 no box.
constexpr unsigned kOpenCell = 0, kFullCell = 1, kShapedCell = 2;
inline const std::array<uint8_t, kMaskTableIds> kCollisionClass = [] {
  std::array<uint8_t, kMaskTableIds> t{};
  for (int id = 0; id < kMaskTableIds; ++id) {
    const uint16_t m = world::collisionMask(static_cast<uint16_t>(id));
    t[id] = static_cast<uint8_t>(m == 0 ? kOpenCell : (m == 255 ? kFullCell : kShapedCell));
  }
  return t;
}();

// The contact flags (kContact...) of the ids below 256; no id from 256 up has one.
inline const std::array<uint8_t, 256> kContactTable = [] {
  std::array<uint8_t, 256> t{};
  for (int id = 0; id < 256; ++id) {
    const uint16_t i = static_cast<uint16_t>(id);
    t[id] = static_cast<uint8_t>((isWater(i) ? kContactWater : 0) | (isLava(i) ? kContactLava : 0) |
                                 (i == kFire ? kContactFire : 0));
  }
  return t;
}();

inline unsigned collisionClassOf(uint16_t id) { return id < kMaskTableIds ? kCollisionClass[id] : kShapedCell; }
inline unsigned contactOf(uint16_t id) { return id < 256 ? kContactTable[id] : 0; }

// The OR of classOf over the cells from lo to hi of one chunk's array (local 0..15),
// where air (id 0) has no class: a run of up to four cells along z that does not reach
// the row's end is read as one word, and mostly found to be all air.
template <unsigned (*classOf)(uint16_t)>
inline unsigned classesInArray(const uint16_t* cells, const int lo[3], const int hi[3]) {
  static constexpr uint64_t kRunMask[5] = {0, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFFFFFF, ~uint64_t{0}};
  unsigned classes = 0;
  const int z0 = lo[2] & 15, nz = hi[2] - lo[2] + 1;
  const bool word = std::endian::native == std::endian::little && nz <= 4 && z0 <= 12;  // lane k: bits 16k..
  for (int x = lo[0] & 15, x1 = hi[0] & 15; x <= x1; ++x)
    for (int y = lo[1] & 15, y1 = hi[1] & 15; y <= y1; ++y) {
      const uint16_t* row = cells + world::cellIndex(x, y, z0);
      if (word) {
        uint64_t ids;
        std::memcpy(&ids, row, sizeof ids);
        if ((ids & kRunMask[nz]) == 0) continue;
      }
      for (int k = 0; k < nz; ++k) classes |= classOf(row[k]);
    }
  return classes;
}

// Whether a range inside the region lies in one chunk.
inline bool inOneChunk(const int lo[3], const int hi[3]) {
  return ((lo[0] ^ hi[0]) | (lo[1] ^ hi[1]) | (lo[2] ^ hi[2])) < 16;
}

// A range inside the region that crosses a chunk border on some axis: its two parts on
// either side of the first such border.
inline bool splitAtChunkBorder(const int lo[3], const int hi[3], int highLo[3], int lowHi[3]) {
  for (int a = 0; a < 3; ++a) {
    if ((lo[a] ^ hi[a]) < 16) continue;
    const int border = (lo[a] | 15) + 1;
    for (int b = 0; b < 3; ++b) highLo[b] = lo[b], lowHi[b] = hi[b];
    lowHi[a] = border - 1;  // lo to lowHi: the low part
    highLo[a] = border;     // highLo to hi: the high part
    return true;
  }
  return false;
}

// The OR of the collision classes of a range (ids from 256 up count as shaped), or
// kScanEach where some cell lies outside the region, in an absent chunk or outside the
// world's height, so that its cells must be read one by one.
constexpr unsigned kScanEach = 4;
inline unsigned collisionClasses(const RegionReader& src, const int lo[3], const int hi[3]) {
  if (!insideRegion(lo, hi)) return kScanEach;
  int highLo[3], lowHi[3];
  if (!inOneChunk(lo, hi) && splitAtChunkBorder(lo, hi, highLo, lowHi)) {
    const unsigned low = collisionClasses(src, lo, lowHi);
    return low & kScanEach ? low : low | collisionClasses(src, highLo, hi);
  }
  const world::Chunk* c = src.region().chunks[world::chunkSlot(lo[0] >> 4, lo[1] >> 4, lo[2] >> 4)].get();
  if (!c || !src.layerReadable(lo[1] >> 4)) return kScanEach;
  if (!c->blocks) return collisionClassOf(c->uniformBlock);
  return classesInArray<collisionClassOf>(c->blocks->data(), lo, hi);
}

// The OR of the contact flags of a range as the reader's fluid reads see it: nothing
// outside the region, outside the world's height or in an absent chunk.
inline unsigned contactFlagsOfRange(const RegionReader& src, const int lo[3], const int hi[3]) {
  if (!insideRegion(lo, hi)) {
    const int clo[3] = {std::max(lo[0], 0), std::max(lo[1], 0), std::max(lo[2], 0)};
    const int chi[3] = {std::min(hi[0], 255), std::min(hi[1], 255), std::min(hi[2], 255)};
    if (clo[0] > chi[0] || clo[1] > chi[1] || clo[2] > chi[2]) return 0;
    return contactFlagsOfRange(src, clo, chi);
  }
  int highLo[3], lowHi[3];
  if (!inOneChunk(lo, hi) && splitAtChunkBorder(lo, hi, highLo, lowHi))
    return contactFlagsOfRange(src, lo, lowHi) | contactFlagsOfRange(src, highLo, hi);
  const world::Chunk* c = src.region().chunks[world::chunkSlot(lo[0] >> 4, lo[1] >> 4, lo[2] >> 4)].get();
  if (!c || !src.layerReadable(lo[1] >> 4)) return 0;
  if (!c->blocks) return contactOf(c->uniformBlock);
  return classesInArray<contactOf>(c->blocks->data(), lo, hi);
}

}  // namespace sim::chunk_ranges
