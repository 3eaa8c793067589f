#pragma once
// The gather's row loop, shared by the plain gather and the one that also builds bit rows:
// each grid row of 18 cells is filled whole (its 16 middle cells from one chunk, its two
// end cells from the chunks before and after it along z) and then handed to a hook while
// it is still in the cache. Internal to the mesher.

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mesh/mesh_grid.h"

namespace mesh::gather {

// Flags of a row of 16 ids; their union is returned, and common is set to it when all
// sixteen agree and to 0 otherwise (a union of flags that differ is never 0).
// Rows of ids below 256 (nearly all) read the table without a test per cell.
[[gnu::always_inline]] inline uint16_t rowFlags(const FaceRuleTable& table, const uint16_t* ids, uint16_t* flags,
                                                uint16_t& common) {
#if defined(__SSE2__)
  // A row of one id (stone underground, air above) takes one look-up.
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + 8));
  const __m128i first = _mm_shuffle_epi32(_mm_shufflelo_epi16(lo, 0), 0);
  const __m128i same = _mm_and_si128(_mm_cmpeq_epi16(lo, first), _mm_cmpeq_epi16(hi, first));
  if (_mm_movemask_epi8(same) == 0xFFFF && ids[0] < 256) {
    const uint16_t f = static_cast<uint16_t>(table.flags[ids[0]]);
    const __m128i v = _mm_set1_epi16(static_cast<short>(f));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(flags), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(flags + 8), v);
    common = f;
    return f;
  }
  const __m128i either = _mm_or_si128(lo, hi);
  const bool small = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi16(either, 8), _mm_setzero_si128())) == 0xFFFF;
  if (small) {
    // Sixteen look-ups written straight into the lanes: no loop over the row's ids, whose
    // count no branch can foresee.
    const int16_t* t = table.flags.data();
    auto lanes = [t](const uint16_t* c) {
      __m128i v = _mm_cvtsi32_si128(static_cast<uint16_t>(t[c[0]]));
      v = _mm_insert_epi16(v, t[c[1]], 1), v = _mm_insert_epi16(v, t[c[2]], 2);
      v = _mm_insert_epi16(v, t[c[3]], 3), v = _mm_insert_epi16(v, t[c[4]], 4);
      v = _mm_insert_epi16(v, t[c[5]], 5), v = _mm_insert_epi16(v, t[c[6]], 6);
      return _mm_insert_epi16(v, t[c[7]], 7);
    };
    const __m128i flo = lanes(ids), fhi = lanes(ids + 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(flags), flo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(flags + 8), fhi);
    // The union folded with shuffles, which need no copy of the vector first; whether
    // all agree is one compare with the first lane.
    __m128i any = _mm_or_si128(flo, fhi);
    any = _mm_or_si128(any, _mm_shuffle_epi32(any, _MM_SHUFFLE(1, 0, 3, 2)));
    any = _mm_or_si128(any, _mm_shuffle_epi32(any, _MM_SHUFFLE(2, 3, 0, 1)));
    any = _mm_or_si128(any, _mm_shufflelo_epi16(any, _MM_SHUFFLE(2, 3, 0, 1)));
    const uint16_t all = static_cast<uint16_t>(_mm_cvtsi128_si32(any));
    const __m128i lane0 = _mm_shuffle_epi32(_mm_shufflelo_epi16(flo, 0), 0);
    const bool agree =
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(flo, lane0), _mm_cmpeq_epi16(fhi, lane0))) == 0xFFFF;
    common = agree ? all : 0;
    return all;
  }
#else
  uint32_t high = 0;
  for (int z = 0; z < 16; ++z) high |= ids[z];
  const bool small = high < 256;
#endif
  uint32_t all = 0, both = 0xFFFF;
  if (small) {
    const int16_t* t = table.flags.data();
    for (int z = 0; z < 16; z += 4) {
      const uint16_t f0 = static_cast<uint16_t>(t[ids[z]]), f1 = static_cast<uint16_t>(t[ids[z + 1]]);
      const uint16_t f2 = static_cast<uint16_t>(t[ids[z + 2]]), f3 = static_cast<uint16_t>(t[ids[z + 3]]);
      flags[z] = f0, flags[z + 1] = f1, flags[z + 2] = f2, flags[z + 3] = f3;
      all |= f0 | f1 | f2 | f3;
      both &= f0 & f1 & f2 & f3;
    }
  } else {
    for (int z = 0; z < 16; ++z) {
      flags[z] = meshFlagsOf(table, ids[z]);
      all |= flags[z];
      both &= flags[z];
    }
  }
  common = static_cast<uint16_t>(both == all ? all : 0);
  return static_cast<uint16_t>(all);
}

// Sixteen copies of v.
[[gnu::always_inline]] inline void fill16(uint16_t* out, uint16_t v) {
#if defined(__SSE2__)
  const __m128i w = _mm_set1_epi16(static_cast<short>(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), w);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), w);
#else
  std::fill_n(out, 16, v);
#endif
}

// One neighbour as the gather reads it: its arrays, or its uniform values when it has
// none (an absent neighbour is air in full sky light). A mask of 0 marks a uniform one.
struct Source {
  const uint16_t* ids;
  const uint8_t* light;
  uint16_t idMask, lightMask;
  uint16_t id;
  uint8_t lightByte;
  uint16_t flags;
};

// The source of chunk n; its uniform values live in s itself, which must stay in place.
inline void setSource(Source& s, const FaceRuleTable& table, const world::Chunk* n) {
  s.id = n ? n->uniformBlock : 0;
  s.lightByte = n ? n->uniformLight : 0xF0;
  s.flags = meshFlagsOf(table, s.id);
  const bool ids = n && n->blocks, light = n && n->light;
  s.ids = ids ? n->blocks->data() : &s.id;
  s.light = light ? n->light->data() : &s.lightByte;
  s.idMask = ids ? 0xFFFF : 0;
  s.lightMask = light ? 0xFFFF : 0;
}

// The end cells at grid z = end (0 or 17) of every row of band (bx, by) from cell z of
// chunk s: the last cell of the chunk before along z, or the first of the one after.
// Rows of a band step 18 cells in the grid and 16 in the chunk along y; rows is the
// band's count of them along y (1 or 16), known to the compiler so the loops unroll.
template <int rows>
inline void endCellsOf(const FaceRuleTable& table, const Source& s, int z, int bx, int y0, MeshGrid& g, int end) {
  constexpr int kFirst[3] = {-1, 0, 16}, kRows[3] = {1, 16, 1};
  const int x0 = kFirst[bx];
  const int16_t* __restrict t = table.flags.data();
  const uint16_t* __restrict fromIds = s.idMask ? s.ids : nullptr;
  const uint8_t* __restrict fromLight = s.lightMask ? s.light : nullptr;
  const uint16_t id = s.id, flag = s.flags;
  const uint8_t lightByte = s.lightByte;
  for (int x = x0; x < x0 + kRows[bx]; ++x) {
    const int gi = gridIndex(x, y0, -1) + end, ci = world::cellIndex(x & 15, y0 & 15, z);
    uint16_t* __restrict ids = &g.ids[gi];
    uint16_t* __restrict flags = &g.flags[gi];
    uint8_t* __restrict light = &g.light[gi];
    if (fromIds) {
      const uint16_t* __restrict from = fromIds + ci;
      uint32_t high = 0;
      _Pragma("GCC unroll 16")
      for (int n = 0; n < rows; ++n) {
        const uint16_t v = from[16 * n];
        ids[18 * n] = v;
        high |= v;
      }
      if (high < 256) {
        _Pragma("GCC unroll 16")
        for (int n = 0; n < rows; ++n) flags[18 * n] = static_cast<uint16_t>(t[ids[18 * n]]);
      } else {
        for (int n = 0; n < rows; ++n) flags[18 * n] = meshFlagsOf(table, ids[18 * n]);
      }
    } else {
      _Pragma("GCC unroll 16")
      for (int n = 0; n < rows; ++n) ids[18 * n] = id, flags[18 * n] = flag;
    }
    if (fromLight) {
      const uint8_t* __restrict from = fromLight + ci;
      _Pragma("GCC unroll 16")
      for (int n = 0; n < rows; ++n) light[18 * n] = from[16 * n];
    } else {
      _Pragma("GCC unroll 16")
      for (int n = 0; n < rows; ++n) light[18 * n] = lightByte;
    }
  }
}

inline void endCells(const FaceRuleTable& table, const Source& s, int z, int bx, int by, MeshGrid& g, int end) {
  if (by == 1) endCellsOf<16>(table, s, z, bx, 0, g, end);
  else endCellsOf<1>(table, s, z, bx, by == 0 ? -1 : 16, g, end);
}

// Fills the whole grid a row at a time, calls rowDone(inChunk, x + 1, y + 1, gridIndex(x,
// y, -1), union of the row's flags, the union again when all 18 cells agree and some
// other value when not) after each, and sets innerFlags;
// inChunk, a std::bool_constant, tells whether the row lies inside the chunk. Returns the
// union of the flags of every cell, border included.
template <class RowDone>
[[gnu::always_inline]] inline uint16_t gatherRows(const world::Chunk& centre, const world::Chunk* const* neighbours,
                                                  const FaceRuleTable& table, MeshGrid& g, RowDone&& rowDone) {
  Source src[27];
  for (int i = 0; i < 27; ++i) setSource(src[i], table, i == 13 ? &centre : (neighbours ? neighbours[i] : nullptr));
  uint16_t inner = 0, all = 0;
  // Band by band of x and y (before the chunk, in it, after it): one source chunk for the
  // middle of every row of a band, one for each end.
  constexpr int kFirst[3] = {-1, 0, 16}, kLast[3] = {-1, 15, 16};
  for (int bx = 0; bx < 3; ++bx)
    for (int by = 0; by < 3; ++by) {
      const int n = neighbourIndex(bx - 1, by - 1, 0);
      const Source &mid = src[n], &before = src[n - 1], &after = src[n + 1];
      const bool midIds = mid.idMask != 0, midLight = mid.lightMask != 0;
      // The row ends first, a whole band from each of the two chunks at a time: one strided
      // read an end instead of a look-up through the source's masks.
      endCells(table, before, 15, bx, by, g, 0);
      endCells(table, after, 0, bx, by, g, 17);
      // The band's loop keeps what it reads of the source and what it gathers in locals:
      // the grid's byte stores could otherwise change them as far as the compiler knows.
      const uint16_t* const midIdArray = mid.ids;
      const uint8_t* const midLightArray = mid.light;
      const uint16_t midId = mid.id, midFlags = mid.flags;
      const uint8_t midLightByte = mid.lightByte;
      auto band = [&](auto inChunk) {
        // Unions of the rows' flags with their end cells' and, inside the chunk, without.
        uint32_t outer = 0, middle = 0;
        // Rows step 18 cells in the grid and 16 in the chunk along y.
        for (int x = kFirst[bx]; x <= kLast[bx]; ++x)
          for (int y = kFirst[by], i = gridIndex(x, y, -1), c = world::cellIndex(x & 15, y & 15, 0); y <= kLast[by];
               ++y, i += 18, c += 16) {
            uint16_t rowAll, rowCommon;
            if (midLight) std::memcpy(&g.light[i + 1], midLightArray + c, 16);
            else std::memset(&g.light[i + 1], midLightByte, 16);
            if (midIds) {
              std::memcpy(&g.ids[i + 1], midIdArray + c, 16 * sizeof(uint16_t));
              rowAll = rowFlags(table, &g.ids[i + 1], &g.flags[i + 1], rowCommon);
            } else {
              fill16(&g.ids[i + 1], midId);
              fill16(&g.flags[i + 1], midFlags);
              rowAll = rowCommon = midFlags;
            }
            const uint16_t withEnds = static_cast<uint16_t>(rowAll | g.flags[i] | g.flags[i + 17]);
            outer |= withEnds;
            if constexpr (decltype(inChunk)::value) middle |= rowAll;
            rowDone(inChunk, x + 1, y + 1, i, withEnds,
                    static_cast<uint16_t>(rowCommon & g.flags[i] & g.flags[i + 17]));
          }
        return outer | middle << 16;
      };
      const uint32_t unions = bx == 1 && by == 1 ? band(std::true_type{}) : band(std::false_type{});
      if (bx == 1 && by == 1) inner = static_cast<uint16_t>(unions >> 16);
      all = static_cast<uint16_t>(all | unions);
    }
  g.innerFlags = inner;
  return all;
}

}  // namespace mesh::gather
