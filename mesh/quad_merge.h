#pragma once
// The cube-face quads of a chunk as the mesher emits them: the face cell that is a merge
// key, the per-layer quad lists kept between chunks, the emit of one quad and the greedy
// merge of one side of a plane. Internal to the mesher.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mesh/face_rules.h"
#include "mesh/face_textures.h"
#include "mesh/mesh_result.h"

namespace mesh::merge {

// A face cell as its merge key: equal keys merge. sky and block hold the four corner
// sums already packed six bits a corner, as the record carries them.
struct FaceCell {
  uint16_t id;
  int16_t type;
  uint32_t sky;
  uint32_t block;
  uint16_t lower;
  uint8_t ao;
  uint8_t dry;
};
static_assert(sizeof(FaceCell) == 16);

#if !defined(__SSE2__)
bool sameKey(const FaceCell& a, const FaceCell& b) {
  uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, &a, 8), std::memcpy(&a1, reinterpret_cast<const char*>(&a) + 8, 8);
  std::memcpy(&b0, &b, 8), std::memcpy(&b1, reinterpret_cast<const char*>(&b) + 8, 8);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}
#endif

constexpr int layerOf(uint32_t id) {
  if (id == 65) return 3;
  if (isWaterFamily(id) || isSkywaterFamily(id) || id == 198 || id == 249) return 2;
  if (id == 7 || id == 208 || id == 157 || id == 158) return 1;
  return 0;
}

// The quads of the cube-face layers as they are emitted, written once each through a
// cursor into storage kept between chunks: no test of room and no clearing a quad.
// spare is the least room of any list: a side of a plane makes at most 256 quads, so one
// test a side keeps them all in bounds.
constexpr int kCubeLayers = 4;
struct QuadLists {
  QuadRecord* begin[kCubeLayers] = {};
  QuadRecord* at[kCubeLayers] = {};
  QuadRecord* end[kCubeLayers] = {};
  ptrdiff_t spare = 0;

  QuadLists() = default;
  QuadLists(const QuadLists&) = delete;
  QuadLists& operator=(const QuadLists&) = delete;
  ~QuadLists() {
    for (int l = 0; l < kCubeLayers; ++l) std::allocator<QuadRecord>().deallocate(begin[l], capacity(l));
  }
  size_t capacity(int l) const { return static_cast<size_t>(end[l] - begin[l]); }
  size_t count(int l) const { return static_cast<size_t>(at[l] - begin[l]); }
  void reset() {
    spare = PTRDIFF_MAX;
    for (int l = 0; l < kCubeLayers; ++l) at[l] = begin[l], spare = std::min(spare, end[l] - at[l]);
  }
  [[gnu::always_inline]] QuadRecord& next(int l) {
    --spare;
    return *at[l]++;
  }
  [[gnu::always_inline]] void room() {
    if (spare < 256) [[unlikely]] grow();
  }
  // Quads are plain floats: the storage needs no construction before they are written.
  [[gnu::noinline]] void grow() {
    spare = PTRDIFF_MAX;
    for (int l = 0; l < kCubeLayers; ++l) {
      if (end[l] - at[l] < 256) {
        const size_t used = count(l), size = std::max<size_t>(2 * capacity(l), 512);
        QuadRecord* fresh = std::allocator<QuadRecord>().allocate(size);
        if (used) std::memcpy(static_cast<void*>(fresh), begin[l], used * sizeof(QuadRecord));
        std::allocator<QuadRecord>().deallocate(begin[l], capacity(l));
        begin[l] = fresh, at[l] = fresh + used, end[l] = fresh + size;
      }
      spare = std::min(spare, end[l] - at[l]);
    }
  }
};

// What emitting a face needs of its block by axis and side: the texture layer the rule
// gives it, its orientation flags and its mesh layer, one look-up for ids below 256.
struct EmitInfo {
  int16_t texture;
  uint8_t orientation, meshLayer;
};
struct EmitTable {
  EmitInfo info[256][6];  // [id][axis * 2 + side]
};
const EmitTable& emitTable() {
  static const EmitTable table = [] {
    const FaceTextureTable& tex = faceTextureTable();
    EmitTable t;
    for (uint32_t id = 0; id < 256; ++id)
      for (int d = 0; d < 6; ++d)
        t.info[id][d] = {tex.layer[id][d], static_cast<uint8_t>(tex.orientation[id][d / 2]), static_cast<uint8_t>(layerOf(id))};
    return t;
  }();
  return table;
}
template <int axis, int side>
[[gnu::always_inline]] inline EmitInfo emitInfoOf(const EmitTable& table, uint32_t id) {
  if (id < 256) return table.info[id][axis * 2 + side];
  return {static_cast<int16_t>(faceTextureLayer(id, axis, side, -1)), static_cast<uint8_t>(faceOrientation(id, axis)),
          static_cast<uint8_t>(layerOf(id))};
}

// oriented: the face carries swap or flip flags (single faces of logs lying down and the
// like); most do not, and their occlusion byte needs no turning.
template <int axis, int side, bool oriented>
[[gnu::always_inline]] inline void emitQuad(EmitInfo info, QuadLists& out, const FaceCell& f, int p,
                                            int r, int k, int w, int h) {
  int type = f.type;
  if (side == 1 && f.dry) type = 133;
  const int layer = type >= 0 ? type : info.texture;
  const uint32_t orientation = info.orientation;
  int origin[3];
  origin[axis] = p;
  origin[axis == 0 ? 2 : 0] = r;
  origin[axis == 1 ? 2 : 1] = k;
  const int packed = (w - 1) | (h - 1) << 4 | axis << 8 | side << 10 | layer << 11;
  const int ao = static_cast<int>(oriented ? orientOcclusion(f.ao, orientation) : f.ao);
  const int flags = static_cast<int>((oriented ? orientation : 0) | static_cast<uint32_t>(f.lower) << 2);
  // Every value is below 2^24, so the floats hold them exactly.
  QuadRecord& q = out.next(info.meshLayer);
#if defined(__SSE2__)
  _mm_storeu_ps(&q.x, _mm_cvtepi32_ps(_mm_setr_epi32(origin[0], origin[1], origin[2], packed)));
  // sky and block lie side by side in the face cell.
  static_assert(offsetof(FaceCell, block) == offsetof(FaceCell, sky) + 4);
  const __m128i sums = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&f.sky));
  const __m128i rest = _mm_unpacklo_epi32(_mm_cvtsi32_si128(ao), _mm_cvtsi32_si128(flags));
  _mm_storeu_ps(&q.sky, _mm_cvtepi32_ps(_mm_unpacklo_epi64(sums, rest)));
#else
  q.x = static_cast<float>(origin[0]), q.y = static_cast<float>(origin[1]), q.z = static_cast<float>(origin[2]);
  q.packed = static_cast<float>(packed);
  q.sky = static_cast<float>(f.sky);
  q.block = static_cast<float>(f.block);
  q.ao = static_cast<float>(ao);
  q.flags = static_cast<float>(flags);
#endif
}

// The face cells of one side of a plane, cell (r, k) at r * 16 + k, and a spare row so
// that the merge may read one cell past the last row or column: the face bit there is
// always clear, so bit tests and key comparisons combine without a branch each.
constexpr int kFaceSlots = 17 * 16;

// Greedy merge of one plane: left[r] bit k marks a face cell not yet in a quad. Quads
// start at the first such cell in (r, k) order, grow along r, then along k.
template <int axis, int side>
[[gnu::always_inline]] inline void mergeSide(const EmitTable& emit, QuadLists& out, const FaceCell* cells,
                                             const uint16_t (&faces)[16], uint32_t rows, int p) {
  out.room();
  uint32_t left[17];
  for (int r = 0; r < 16; ++r) left[r] = faces[r];
  left[16] = 0;
  for (; rows; rows &= rows - 1) {
    const int r = std::countr_zero(rows);
    // The quad's row as bases: the rows it grows into lie a constant step from them, so
    // no index of a later row is worked out, or kept, for each row visited.
    uint32_t* const here = &left[r];
    const FaceCell* const row = &cells[r * 16];
#if defined(__SSE2__)
    // The quad's key as one vector: each comparison is one load, one compare and one mask.
    __m128i keyBytes;
    auto joins = [&](int i, int k, const FaceCell&) {
      const __m128i cell = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&row[i * 16 + k]));
      // 1 when all 16 bytes match: the mask is then 0xFFFF. Kept in arithmetic, not a branch.
      const uint32_t same = (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(cell, keyBytes))) + 1) >> 16;
      return ((here[i] >> k) & 1) & same;
    };
#else
    auto joins = [&](int i, int k, const FaceCell& key) {
      return ((here[i] >> k) & 1) & static_cast<uint32_t>(sameKey(row[i * 16 + k], key));
    };
#endif
    while (here[0]) {
      const int k = std::countr_zero(here[0]);
      const FaceCell& key = row[k];
#if defined(__SSE2__)
      keyBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&row[k]));
#endif
      int w = 1, h = 1;
      const EmitInfo info = emitInfoOf<axis, side>(emit, key.id);
      if (info.orientation == 0) {
        // With no face left after it along either direction the face is a quad alone,
        // without a key compared.
        if (((((here[0] >> 1) | here[1]) >> k) & 1) == 0) {
          here[0] &= here[0] - 1;
          emitQuad<axis, side, false>(info, out, key, p, r, k, 1, 1);
          continue;
        }
        while (joins(w, k, key)) ++w;
        if (w == 1) {
          while (joins(0, k + h, key)) ++h;
          here[0] &= ~(((1u << h) - 1) << k);
        } else {
          for (;; ++h) {
            uint32_t all = 1;
            for (int i = 0; i < w; ++i) all &= joins(i, k + h, key);
            if (!all) break;
          }
          const uint32_t span = ((1u << h) - 1) << k;
          for (int i = 0; i < w; ++i) here[i] &= ~span;
        }
        emitQuad<axis, side, false>(info, out, key, p, r, k, w, h);
      } else {
        here[0] &= here[0] - 1;  // a single face
        emitQuad<axis, side, true>(info, out, key, p, r, k, w, h);
      }
    }
  }
}

}  // namespace mesh::merge
