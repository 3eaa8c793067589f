#include "mesh/mesh_chunk.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mesh/row_planes.h"

// What a mesh result says of its chunk besides geometry: the column maps and masks the
// sun map reads, and the face-pair connectivity the visibility walk reads.

namespace mesh {

void columnTopMaps(const MeshGrid& g, MeshResult& result) {
  result.tilledTopMask.fill(0);
  result.halfTopMask.fill(0);
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z) {
      const int column = x * 16 + z;
      int t = 15;
      while (t >= 0 && !(g.flags[gridIndex(x, t, z)] & kFlagSkyBlocking)) --t;
      if (t < 0) {
        result.topBlockingY[column] = 255;
        result.runBottomY[column] = 255;
        continue;
      }
      result.topBlockingY[column] = static_cast<uint8_t>(t);
      const uint16_t f = g.flags[gridIndex(x, t, z)];
      if (f & kFlagTilled) result.tilledTopMask[x] |= static_cast<uint16_t>(1u << z);
      if (f & kFlagLowerHalf) result.halfTopMask[x] |= static_cast<uint16_t>(1u << z);
      int c = t;
      while (c > 0 && (g.flags[gridIndex(x, c - 1, z)] & kFlagSkyBlocking)) --c;
      result.runBottomY[column] = c > 0 ? static_cast<uint8_t>(c) : 255;
    }
}

void uniformChunkSummary(uint16_t id, MeshResult& result) {
  bool blocking = !(id == 157 || id == 158 || blockDoesNotHide(id));
  if (id == 7 || id == 208 || isLava(id) || (id >= 96 && id <= 125)) blocking = true;
  result.topBlockingY.fill(blocking ? 15 : 255);
  result.runBottomY.fill(255);
  result.tilledTopMask.fill(blocking && id == kTilledDirt ? 0xFFFF : 0);
  const bool half = id == 120 || id == 122 || id == 124 || (id >= 96 && id <= 119 && !(id & 4));
  result.halfTopMask.fill(half ? 0xFFFF : 0);
  result.connectivity = (blockDoesNotHide(id) && !isLava(id)) ? 0x7fff : 0;
}

namespace {

// The cells of a row's mask that lie in a run of open cells holding a seed cell.
[[gnu::always_inline]] inline uint32_t fillRuns(uint32_t seed, uint32_t open) {
  // Upwards, for seeds among the open cells: adding them carries through the rest of
  // each run, and the carries are the bits the sum and its two terms disagree on.
  const uint32_t up = (((open + seed) ^ open ^ seed) & open) | seed;
  uint32_t down = seed, h = open;
  down |= h & (down >> 1), h &= h >> 1;
  down |= h & (down >> 2), h &= h >> 2;
  down |= h & (down >> 4), h &= h >> 4;
  down |= h & (down >> 8);
  return (up | down) & open;
}

}  // namespace

namespace {

// Flood rows: row (x, y) at (x + 1) * 18 + (y + 1), with an empty row on every side so
// the flood reaches out without bounds tests; and the faces of the chunk (bits -x, +x,
// -y, +y) each inner row lies on.
constexpr int kFloodRows = 18 * 18;
struct RowFaces {
  uint8_t of[kFloodRows];
  constexpr RowFaces() : of() {
    for (int x = 0; x < 16; ++x)
      for (int y = 0; y < 16; ++y)
        of[(x + 1) * 18 + y + 1] = static_cast<uint8_t>((x == 0) | (x == 15) << 1 | (y == 0) << 2 | (y == 15) << 3);
  }
};
constexpr RowFaces kRowFaces;

// The connectivity bits of every pair among a set of faces (bit i face i), by set.
struct FacePairs {
  uint16_t of[64];
  constexpr FacePairs() : of() {
    for (uint32_t faces = 0; faces < 64; ++faces)
      for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j)
          if ((faces >> i & 1) && (faces >> j & 1))
            of[faces] = static_cast<uint16_t>(of[faces] | 1u << facePairBit(i, j));
  }
};
constexpr FacePairs kFacePairs;

}  // namespace

// The open cells as 256 rows of 16 along z, row x * 16 + y; a component grows by whole
// runs of a row at a time, so the flood visits runs rather than cells. left is used up.
int16_t connectivityOfRows(uint16_t (&left)[256]) {
  uint32_t anyOpen = 0, allOpen = 0xFFFF;
  // Bits -x, +x, -y, +y: open cells lie on that face of the chunk.
  uint32_t onFaces = 0;
#if defined(__SSE2__)
  // Eight rows a vector: x's first vector holds y 0..7, its second y 8..15.
  __m128i any = _mm_setzero_si128(), all = _mm_set1_epi32(-1), low = any, high = any;
  for (int x = 0; x < 16; ++x) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&left[x * 16]));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&left[x * 16 + 8]));
    any = _mm_or_si128(any, _mm_or_si128(a, b)), all = _mm_and_si128(all, _mm_and_si128(a, b));
    low = _mm_or_si128(low, a), high = _mm_or_si128(high, b);
  }
  auto layerOpen = [&](int x) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&left[x * 16]));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&left[x * 16 + 8]));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_or_si128(a, b), _mm_setzero_si128())) != 0xFFFF;
  };
  onFaces = (layerOpen(0) ? 1u : 0u) | (layerOpen(15) ? 2u : 0u);
  auto fold = [](__m128i v, auto op) {
    v = op(v, _mm_srli_si128(v, 8));
    v = op(v, _mm_srli_si128(v, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(op(v, _mm_srli_si128(v, 2)))) & 0xFFFF;
  };
  anyOpen = fold(any, [](__m128i a, __m128i b) { return _mm_or_si128(a, b); });
  allOpen = fold(all, [](__m128i a, __m128i b) { return _mm_and_si128(a, b); });
  onFaces |= (_mm_extract_epi16(low, 0) ? 4u : 0u) | (_mm_extract_epi16(high, 7) ? 8u : 0u);
#else
  for (uint16_t m : left) anyOpen |= m, allOpen &= m;
  for (int i = 0; i < 16; ++i) {
    onFaces |= (left[i] ? 1u : 0u) | (left[15 * 16 + i] ? 2u : 0u);
    onFaces |= (left[i * 16] ? 4u : 0u) | (left[i * 16 + 15] ? 8u : 0u);
  }
#endif
  if (anyOpen == 0) return 0;
  if (allOpen == 0xFFFF) return 0x7fff;  // one open space touching all six faces
  // The pairs of the faces that open cells lie on bound the result: once it holds them
  // all, the components left add nothing. Seeds are taken from the top layer down, so in
  // land the open air above, which touches most faces, comes first.
  onFaces |= (anyOpen & 1 ? 16u : 0u) | (anyOpen & 0x8000 ? 32u : 0u);
  auto pairsOf = [](uint32_t faces) { return kFacePairs.of[faces]; };
  const uint32_t most = pairsOf(onFaces);
  uint16_t rows[kFloodRows] = {};
  for (int x = 0; x < 16; ++x) std::memcpy(&rows[(x + 1) * 18 + 1], &left[x * 16], 16 * sizeof(uint16_t));
  struct Run {
    uint16_t row, bits;
  };
  Run stack[4096];  // every cell joins a component once, so at most one run per cell
  // A layer whose sixteen rows are all open (the air above the ground) is one item of the
  // flood, kLayerItem + y: its rows' neighbours along x are its own rows.
  constexpr uint32_t kLayerItem = kFloodRows;
  auto layerWhole = [&](int y) {
    uint32_t all = 0xFFFF;
    _Pragma("GCC unroll 16")
    for (int x = 0; x < 16; ++x) all &= rows[(x + 1) * 18 + y + 1];
    return all == 0xFFFF;
  };
  auto takeLayer = [&](int y, int& top) {
    _Pragma("GCC unroll 16")
    for (int x = 0; x < 16; ++x) rows[(x + 1) * 18 + y + 1] = 0;
    stack[top++] = {static_cast<uint16_t>(kLayerItem + y), 0xFFFF};
  };
  uint32_t result = 0;
  for (int y = 15; y >= 0; --y)
    for (int x = 0; x < 16; ++x) {
      const int start = (x + 1) * 18 + y + 1;
      while (rows[start]) {
        int top = 0;
        if (rows[start] == 0xFFFF && layerWhole(y)) {
          takeLayer(y, top);
        } else {
          const uint32_t seed = fillRuns(rows[start] & (0u - rows[start]), rows[start]);
          rows[start] = static_cast<uint16_t>(rows[start] & ~seed);
          stack[top++] = {static_cast<uint16_t>(start), static_cast<uint16_t>(seed)};
        }
        // The faces the component touches: once they are all the faces open cells lie on,
        // the result is the most it can be, and the rest of the flood adds nothing.
        uint32_t faces = 0;
        while (top > 0) {
          // Unsigned 32-bit copies: the row indices and masks need no widening.
          const Run run = stack[--top];
          const uint32_t at = run.row, bits = run.bits;
          faces |= (bits & 1) << 4 | ((bits >> 10) & 32);
          auto reach = [&](uint32_t row) {
            const uint32_t open = rows[row], touch = bits & open;
            if (!touch) return;
            // A whole open row (air above the ground) is one run.
            const uint32_t grown = open == 0xFFFF ? open : fillRuns(touch, open);
            rows[row] = static_cast<uint16_t>(open & ~grown);
            stack[top++] = {static_cast<uint16_t>(row), static_cast<uint16_t>(grown)};
          };
          if (at >= kLayerItem) [[unlikely]] {
            // Only the layer below is reached: with seeds taken from the top down, the one
            // above is taken already or holds no open cell (any would have been a seed
            // whose flood came down into this layer).
            const int layer = static_cast<int>(at - kLayerItem), below = layer - 1;
            faces |= 3u | (layer == 0 ? 4u : 0u) | (layer == 15 ? 8u : 0u);
            if (faces == onFaces) return static_cast<int16_t>(most);
            if (below < 0) continue;
            if (layerWhole(below)) {
              takeLayer(below, top);
            } else {
              _Pragma("GCC unroll 16")
              for (int nx = 0; nx < 16; ++nx) reach(static_cast<uint32_t>((nx + 1) * 18 + below + 1));
            }
            continue;
          }
          faces |= kRowFaces.of[at];
          if (faces == onFaces) return static_cast<int16_t>(most);
          reach(at - 18);
          reach(at + 18);
          reach(at - 1);
          reach(at + 1);
        }
        result |= pairsOf(faces);
        if (result == most) return static_cast<int16_t>(result);
      }
    }
  return static_cast<int16_t>(result);
}

#if defined(__SSE2__)
namespace {

// 0xFF in byte i where bit i of the byte is set, for every byte value.
struct ByteMasks {
  uint64_t of[256];
  constexpr ByteMasks() : of() {
    for (int b = 0; b < 256; ++b)
      for (int i = 0; i < 8; ++i)
        if ((b >> i) & 1) of[b] |= uint64_t{0xFF} << (8 * i);
  }
};
constexpr ByteMasks kByteMasks;

// 0xFF in byte z where bit z of the 16-bit mask is set.
[[gnu::always_inline]] inline __m128i byteMaskOf(uint32_t bits) {
  return _mm_set_epi64x(static_cast<long long>(kByteMasks.of[(bits >> 8) & 0xFF]),
                        static_cast<long long>(kByteMasks.of[bits & 0xFF]));
}

[[gnu::always_inline]] inline __m128i blendBytes(__m128i mask, __m128i set, __m128i keep) {
  return _mm_or_si128(_mm_and_si128(mask, set), _mm_andnot_si128(mask, keep));
}

}  // namespace
#endif

// Column tops from the sky-blocking rows: per x, the layers from the top down, with the
// columns still in the run below their top cell as a mask. The 16 columns of an x are
// written together, so how many tops a layer holds decides no branch.
void columnTopMapsOfRows(const MeshGrid& g, const RowPlanes& pl, MeshResult& result) {
  result.tilledTopMask.fill(0);
  result.halfTopMask.fill(0);
  const bool marks = (g.innerFlags & (kFlagTilled | kFlagLowerHalf)) != 0;
  const auto& blocking = pl.rows[RowPlanes::kSkyBlocking];
  for (int x = 0; x < 16; ++x) {
    uint32_t found = 0, inRun = 0;
#if defined(__SSE2__)
    __m128i top = _mm_set1_epi8(static_cast<char>(255)), bottom = top;
#else
    uint8_t* top = &result.topBlockingY[x * 16];
    uint8_t* bottom = &result.runBottomY[x * 16];
    std::fill_n(top, 16, 255), std::fill_n(bottom, 16, 255);
#endif
    // After a layer m, the runs going on lie within m and every column of m is found, so
    // a layer equal to the one above it (air above the ground, stone below it) starts
    // and ends no run: one compare passes over it.
    uint32_t above = 0;
    _Pragma("GCC unroll 16")
    for (int y = 15; y >= 0; --y) {
      const uint32_t m = (blocking[x + 1][y + 1] >> 1) & 0xFFFF;
      if (m == above) continue;
      above = m;
      const uint32_t ended = inRun & ~m, tops = m & ~found;
      if (!(ended | tops)) continue;
#if defined(__SSE2__)
      if (ended) bottom = blendBytes(byteMaskOf(ended), _mm_set1_epi8(static_cast<char>(y + 1)), bottom);
      if (tops) top = blendBytes(byteMaskOf(tops), _mm_set1_epi8(static_cast<char>(y)), top);
#else
      for (uint32_t b = ended; b; b &= b - 1) bottom[std::countr_zero(b)] = static_cast<uint8_t>(y + 1);
      for (uint32_t b = tops; b; b &= b - 1) top[std::countr_zero(b)] = static_cast<uint8_t>(y);
#endif
      if (marks)
        for (uint32_t b = tops; b; b &= b - 1) {
          const int z = std::countr_zero(b);
          const uint16_t f = g.flags[gridIndex(x, y, z)];
          if (f & kFlagTilled) result.tilledTopMask[x] |= static_cast<uint16_t>(1u << z);
          if (f & kFlagLowerHalf) result.halfTopMask[x] |= static_cast<uint16_t>(1u << z);
        }
      inRun = (inRun & m) | tops;
      found |= tops;
    }
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&result.topBlockingY[x * 16]), top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&result.runBottomY[x * 16]), bottom);
#endif
  }
}

int16_t chunkConnectivity(const MeshGrid& g) {
  uint16_t left[256];  // open cells not yet reached
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y) {
      const uint16_t* f = &g.flags[gridIndex(x, y, 0)];
      uint32_t m = 0;
      for (int z = 0; z < 16; ++z) m |= static_cast<uint32_t>((f[z] & kFlagClosed) == 0) << z;
      left[x * 16 + y] = static_cast<uint16_t>(m);
    }
  return connectivityOfRows(left);
}

}  // namespace mesh
