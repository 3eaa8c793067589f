#include "mesh/mesh_chunk.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mesh/chunk_extras.h"
#include "mesh/face_masks.h"
#include "mesh/face_textures.h"
#include "mesh/quad_merge.h"
#include "mesh/row_planes.h"

namespace mesh {
namespace {

using namespace merge;

// Strides in the grid of one step along the face axis, the row and the column.
struct AxisStrides {
  int axis, row, col;
};
constexpr AxisStrides kStrides[3] = {{324, 1, 18}, {18, 324, 1}, {1, 324, 18}};

template <int axis>
constexpr int gridIndexOn(int a, int r, int k) {
  if constexpr (axis == 0) return gridIndex(a, k, r);
  else if constexpr (axis == 1) return gridIndex(r, a, k);
  else return gridIndex(r, k, a);
}

constexpr int emissionMinimum(uint32_t id) {
  if (isLava(id) || id == 4) return 15;
  if (isTorch(id) || id == 65) return 14;
  if (id >= 144 && id <= 147) return 3;
  return 0;
}

constexpr bool unshadedFace(uint32_t id) {
  return isLava(id) || id == 4 || isTorch(id) || id == 65 || (id >= 144 && id <= 147) || isWaterFamily(id) ||
         isSkywaterFamily(id);
}

// What a face needs to know of its block, by id below 256. special: bit 0 the block is a
// fluid, tilled dirt, grass or a tank; bit 1 so on a y face, where grass is plain; bit 2
// an evenly lit y face of it takes the whole way (bit 1, or it emits light).
enum : uint8_t { kSpecial = 1, kSpecialOnY = 2, kWholeWayOnY = 4 };
struct FaceBlockInfo {
  uint8_t emission, shaded, layer, special;
};
constexpr FaceBlockInfo faceBlockInfo(uint32_t id) {
  const bool special = isFluid(id) || id == kTilledDirt || id == 2 || id == 158;
  const bool onY = special && id != 2, wholeWay = onY || emissionMinimum(id) != 0;
  return {static_cast<uint8_t>(emissionMinimum(id)), static_cast<uint8_t>(!unshadedFace(id)),
          static_cast<uint8_t>(layerOf(id)),
          static_cast<uint8_t>((special ? kSpecial : 0) | (onY ? kSpecialOnY : 0) | (wholeWay ? kWholeWayOnY : 0))};
}
struct FaceBlockTable {
  FaceBlockInfo info[256];
  constexpr FaceBlockTable() : info() {
    for (uint32_t i = 0; i < 256; ++i) info[i] = faceBlockInfo(i);
  }
};
constexpr FaceBlockTable kFaceBlocks;
[[gnu::always_inline]] inline FaceBlockInfo faceBlockOf(uint32_t id) {
  return id < 256 ? kFaceBlocks.info[id] : faceBlockInfo(id);
}

int roundedRatio(int numerator, int n) { return (2 * numerator + n) / (2 * n); }

int clampLowering(int r) { return r < 1 ? 0 : (r > 8 ? 8 : r); }

// Occlusion byte of the 3 x 3 open bits around a face (bit 3 * (dr + 1) + (dk + 1)).
// Bits 0-1 (r,k), 2-3 (r+1,k), 4-5 (r+1,k+1), 6-7 (r,k+1): row and column steps.
// The transposed table reads bit 3 * (dk + 1) + (dr + 1) instead.
struct OcclusionTable {
  uint8_t ao[512];
  constexpr explicit OcclusionTable(bool transposed = false) : ao() {
    constexpr int kDr[4] = {-1, 1, 1, -1}, kDk[4] = {-1, -1, 1, 1};
    for (int m = 0; m < 512; ++m) {
      auto open = [m, transposed](int dr, int dk) {
        const int bit = transposed ? 3 * (dk + 1) + (dr + 1) : 3 * (dr + 1) + (dk + 1);
        return static_cast<uint32_t>((m >> bit) & 1);
      };
      uint32_t v = 0;
      for (int c = 0; c < 4; ++c) {
        const uint32_t s1 = open(kDr[c], 0), s2 = open(0, kDk[c]), d = open(kDr[c], kDk[c]);
        v |= ((!s1 && !s2) ? 0u : s1 + s2 + d) << (2 * c);
      }
      ao[m] = static_cast<uint8_t>(v);
    }
  }
};
constexpr OcclusionTable kOcclusion;
constexpr OcclusionTable kOcclusionTransposed(true);

// What a cell gives the corner sums of the faces beside it, whatever their front cell:
// byte 0 its sky light where that counts (it lets light pass and is below full sky: a
// front in full sky makes every term 15 anyway), byte 1 whether it does, byte 2 its block
// light where it lets light pass, byte 3 whether it does. Four cells sum without carries;
// the terms that do not count are the front's, filled in per face.
struct CellLightTable {
  uint32_t word[512];  // [passes << 8 | light byte]
  constexpr CellLightTable() : word() {
    for (uint32_t i = 0; i < 512; ++i) {
      const uint32_t s = (i >> 4) & 15, b = i & 15, passes = i >> 8;
      const uint32_t ownSky = passes && s < 15;
      word[i] = (ownSky ? s : 0) | ownSky << 8 | (passes ? b : 0) << 16 | passes << 24;
    }
  }
};
constexpr CellLightTable kCellLight;

// The 3 x 3 cells around a face's front cell, a column (fixed step along k) at a time:
// the pair sums of their light words for rows (r-1, r) and (r, r+1), columns k - 1 .. k + 1
// in lanes 0..2, and the open bits at 3 * row + column. A face right after the one before
// along a row shares two columns with it. The sums stay in vectors: corner words put
// together from words just stored one by one would wait for the stores.
struct CornerWindow {
#if defined(__SSE2__)
  __m128i low = _mm_setzero_si128(), high = _mm_setzero_si128();
#else
  uint32_t low[3] = {}, high[3] = {};
#endif
  uint32_t open = 0;
  int front = -1000;  // front cell of the last face; -1000 none
};

template <int axis>
[[gnu::always_inline]] inline void sampleColumn(const MeshGrid& g, int centre, uint32_t& low, uint32_t& high,
                                                uint32_t& open) {
  constexpr int rs = kStrides[axis].row;
  constexpr int lightBit = std::countr_zero(static_cast<unsigned>(kFlagLightPasses));
  constexpr int seeBit = std::countr_zero(static_cast<unsigned>(kFlagSeeThrough));
  auto cell = [&](int i, uint32_t& seeThrough) {
    const uint32_t f = g.flags[i];
    seeThrough = (f >> seeBit) & 1;
    return kCellLight.word[((f >> lightBit) & 1) << 8 | g.light[i]];
  };
  uint32_t o0, o1, o2;
  const uint32_t v0 = cell(centre - rs, o0), v1 = cell(centre, o1), v2 = cell(centre + rs, o2);
  open = o0 | o1 << 3 | o2 << 6;
  low = v0 + v1;
  high = v1 + v2;
}

// The light words of the 2 x 2 cells around each corner of a face, summed as the light
// table lays them out, and its 3 x 3 open bits.
struct CornerWords {
#if defined(__SSE2__)
  __m128i v;  // lanes: corners 0 (r,k), 1 (r,k+1), 2 (r+1,k+1), 3 (r+1,k)
#else
  uint32_t v[4];
#endif
  uint32_t open;
};

// Open bits of one column at 3 * row, moved to column dk of the window.
constexpr uint32_t kWindowColumn = 0b001001001;

template <int axis, bool slide = true>
[[gnu::always_inline]] inline CornerWords cornerWordsOn(const MeshGrid& g, int front, CornerWindow& w) {
  constexpr int cs = kStrides[axis].col;
  uint32_t low, high, open;
  if (slide && front == w.front + cs) {
    sampleColumn<axis>(g, front + cs, low, high, open);
    w.open = ((w.open >> 1) & (kWindowColumn * 3)) | open << 2;
#if defined(__SSE2__)
    w.low = _mm_or_si128(_mm_srli_si128(w.low, 4), _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(low)), 8));
    w.high = _mm_or_si128(_mm_srli_si128(w.high, 4), _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(high)), 8));
#else
    w.low[0] = w.low[1], w.high[0] = w.high[1];
    w.low[1] = w.low[2], w.high[1] = w.high[2];
    w.low[2] = low, w.high[2] = high;
#endif
  } else {
    uint32_t l[3], h[3], o[3];
    _Pragma("GCC unroll 3")
    for (int dk = 0; dk < 3; ++dk) sampleColumn<axis>(g, front + (dk - 1) * cs, l[dk], h[dk], o[dk]);
    w.open = o[0] | o[1] << 1 | o[2] << 2;
#if defined(__SSE2__)
    auto lanes = [](const uint32_t (&x)[3]) {
      const __m128i x01 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(x[0])),
                                             _mm_cvtsi32_si128(static_cast<int>(x[1])));
      return _mm_unpacklo_epi64(x01, _mm_cvtsi32_si128(static_cast<int>(x[2])));
    };
    w.low = lanes(l), w.high = lanes(h);
#else
    for (int dk = 0; dk < 3; ++dk) w.low[dk] = l[dk], w.high[dk] = h[dk];
#endif
  }
  w.front = front;
#if defined(__SSE2__)
  // Lanes (l0 + l1, l1 + l2) and (h1 + h2, h0 + h1).
  const __m128i lows = _mm_add_epi32(w.low, _mm_srli_si128(w.low, 4));
  const __m128i highs = _mm_add_epi32(w.high, _mm_srli_si128(w.high, 4));
  return {_mm_unpacklo_epi64(lows, _mm_shuffle_epi32(highs, _MM_SHUFFLE(3, 2, 0, 1))), w.open};
#else
  return {{w.low[0] + w.low[1], w.low[1] + w.low[2], w.high[1] + w.high[2], w.high[0] + w.high[1]}, w.open};
#endif
}

// Sky: a front in full sky gives 15 a term; otherwise the cells below full sky that let
// light pass give their own and the rest the front's. Block light: cells that let light
// pass give their own, the rest max(e, front block light).
[[gnu::always_inline]] inline uint32_t cornerSky(uint32_t v, uint32_t frontSky, bool frontFull) {
  return frontFull ? 60 : (v & 255) + frontSky * (4 - ((v >> 8) & 255));
}
[[gnu::always_inline]] inline uint32_t cornerBlock(uint32_t v, uint32_t fallbackBlock) {
  return ((v >> 16) & 255) + fallbackBlock * (4 - (v >> 24));
}

// Sky sums of 60 at every corner: a front cell in full sky makes every term 15.
constexpr uint32_t kFullSkySums = 60u | 60u << 6 | 60u << 12 | 60u << 18;

// The four corner sums of a face six bits a corner, as the record packs them.
[[gnu::always_inline]] inline void packedCornerSums(const CornerWords& c, uint8_t frontLight, int e, FaceCell& out) {
  const uint32_t frontSky = frontLight >> 4;
  const bool frontFull = frontSky == 15;
  const uint32_t fallbackBlock = static_cast<uint32_t>(std::max(e, frontLight & 15));
#if defined(__SSE2__)
  // All four corners at once, sums and counts of a word as 16-bit lanes (sky, block).
  const __m128i v = c.v;
  const __m128i lowBytes = _mm_set1_epi16(0xFF);
  const __m128i own = _mm_and_si128(v, lowBytes), counted = _mm_and_si128(_mm_srli_epi16(v, 8), lowBytes);
  const __m128i fallback = _mm_set1_epi32(static_cast<int>(frontSky | fallbackBlock << 16));
  __m128i sum = _mm_add_epi16(own, _mm_mullo_epi16(_mm_sub_epi16(_mm_set1_epi16(4), counted), fallback));
  // Lanes s0 b0 s1 b1 s2 b2 s3 b3 to s0 s1 b0 b1 s2 s3 b2 b3, then pairs to s0 + 64 s1 and so on.
  sum = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sum, 0xD8), 0xD8);
  const __m128i pairs = _mm_madd_epi16(sum, _mm_set1_epi32(1 | 64 << 16));
  const __m128i both = _mm_or_si128(pairs, _mm_slli_epi32(_mm_srli_si128(pairs, 8), 12));
  static_assert(offsetof(FaceCell, block) == offsetof(FaceCell, sky) + 4);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&out.sky), both);
  if (frontFull) out.sky = kFullSkySums;
#else
  out.sky = out.block = 0;
  for (int i = 0; i < 4; ++i) {
    out.sky |= cornerSky(c.v[i], frontSky, frontFull) << (6 * i);
    out.block |= cornerBlock(c.v[i], fallbackBlock) << (6 * i);
  }
#endif
}

template <int axis>
CornerValues cornerValuesOn(const MeshGrid& g, int front, uint8_t frontLight, int e, bool occlusion) {
  CornerWindow w;
  const CornerWords s = cornerWordsOn<axis, false>(g, front, w);
  const uint32_t frontSky = frontLight >> 4;
  const uint32_t fallbackBlock = static_cast<uint32_t>(std::max(e, frontLight & 15));
  uint32_t v[4];
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v), s.v);
#else
  std::memcpy(v, s.v, sizeof v);
#endif
  CornerValues out;
  out.sky = out.block = 0;
  for (int c = 0; c < 4; ++c) {
    out.sky |= cornerSky(v[c], frontSky, frontSky == 15) << (8 * c);
    out.block |= cornerBlock(v[c], fallbackBlock) << (8 * c);
  }
  out.ao = occlusion ? kOcclusion.ao[s.open] : 255;
  return out;
}

}  // namespace

CornerValues cornerValues(const MeshGrid& g, int axis, int front, uint8_t frontLight, int e, bool occlusion) {
  switch (axis) {
    case 0: return cornerValuesOn<0>(g, front, frontLight, e, occlusion);
    case 1: return cornerValuesOn<1>(g, front, frontLight, e, occlusion);
    default: return cornerValuesOn<2>(g, front, frontLight, e, occlusion);
  }
}

namespace {

// Lowering of a fluid corner by kind: 0 water, 1 skywater, 2 lava.
int fluidCornerHeight(const MeshGrid& g, int kind, int x, int y, int z);

// Corner heights of one chunk's fluid faces by lattice point (x 0..16, layer y 0..15,
// z 0..16) and fluid kind: up to four faces share each corner. Each kind is cleared on
// its first use.
struct CornerHeights {
  static constexpr int kPoints = 17 * 16 * 17;
  bool ready[3] = {false, false, false};
  int8_t height[3][kPoints];  // water, skywater, lava; -1 not yet known

  int get(const MeshGrid& g, int kind, int x, int y, int z) {
    if (!ready[kind]) {
      std::memset(height[kind], -1, sizeof height[kind]);
      ready[kind] = true;
    }
    int8_t& h = height[kind][(x * 16 + y) * 17 + z];
    if (h < 0)
      h = static_cast<int8_t>(fluidCornerHeight(g, kind, x, y, z));
    return h;
  }
};

uint32_t fluidLowering(const MeshGrid& g, CornerHeights& corners, uint32_t id, int axis, int side, int p, int r,
                       int k) {
  const int kind = isLava(id) ? 2 : (isSkywaterFamily(id) ? 1 : 0);
  auto height = [&](int x, int y, int z) { return corners.get(g, kind, x, y, z); };
  if (axis == 1) {
    if (side == 0) return 0;
    const int y = p - 1;
    return static_cast<uint32_t>(height(r, y, k) | height(r, y, k + 1) << 4 | height(r + 1, y, k + 1) << 8 |
                                 height(r + 1, y, k) << 12);
  }
  if (axis == 0) return static_cast<uint32_t>(height(p, k, r) << 4 | height(p, k, r + 1) << 8);
  return static_cast<uint32_t>(height(r, k, p) << 4 | height(r + 1, k, p) << 8);
}

int16_t faceType(const MeshGrid& g, uint32_t id, int axis, int cell, int front, int grassMode) {
  if (id == 2 && axis != 1) {
    int16_t t = -1;
    if (grassMode == 1) t = 31;
    if (grassMode == 3 || grassMode == 4) t = 55;
    if ((grassMode == 0 || grassMode == 4) && g.ids[front - 18] == 2) t = 31;
    return t;
  }
  if (id == 158) {
    auto notTank = [&](int offset) { return g.ids[cell + offset] != 158; };
    if (axis == 1)
      return static_cast<int16_t>(148 + (notTank(-324) ? 1 : 0) + (notTank(324) ? 2 : 0) + (notTank(-1) ? 4 : 0) +
                                  (notTank(1) ? 8 : 0));
    const int rowStep = axis == 0 ? 1 : 324;
    return static_cast<int16_t>(140 + (notTank(-rowStep) ? 1 : 0) + (notTank(rowStep) ? 2 : 0) +
                                (notTank(-18) ? 4 : 0));
  }
  return -1;
}

bool wetAround(const MeshGrid& g, int cell) {
  constexpr int kOffsets[5] = {-324, 324, -1, 1, -18};
  for (int o : kOffsets) {
    const uint16_t n = g.ids[cell + o];
    if (isWaterFamily(n) || isSkywaterFamily(n)) return true;
  }
  return false;
}

// The rest of a face's key: block id, lowering, face type and dry flag.
[[gnu::always_inline]] inline void finishFace(const MeshGrid& g, CornerHeights& corners, FaceBlockInfo info,
                                              uint16_t id, int axis, int side, int p, int r, int k, int cell,
                                              int front, int grassMode, FaceCell& out) {
  uint16_t lower = 0;
  int16_t type = -1;
  uint8_t dry = 0;
  // A grass top is special only on its sides.
  if (info.special & (axis == 1 ? kSpecialOnY : kSpecial)) [[unlikely]] {
    if (isFluid(id))
      lower = static_cast<uint16_t>(fluidLowering(g, corners, id, axis, side, p, r, k));
    else if (id == kTilledDirt)
      lower = axis != 1 ? 0x110 : (side == 1 ? 0x1111 : 0);
    type = faceType(g, id, axis, cell, front, grassMode);
    dry = (side == 1 && axis == 1 && id == kTilledDirt && !wetAround(g, cell)) ? 1 : 0;
  }
  out.id = id;
  out.type = type;
  out.lower = lower;
  out.dry = dry;
}

// The 3 x 3 front-layer cells around the front cell (x, y, z) of a face in one row plane,
// bit 3 * (dr + 1) + (dk + 1) for the cell at row offset dr and column offset dk; on axis
// x the rows run along the bits, so the bits come out transposed (3 * (dk + 1) + (dr + 1)).
template <int axis>
[[gnu::always_inline]] inline uint32_t frontWindow(const RowPlanes::Plane& rows, int x, int y, int z) {
  if constexpr (axis == 0) {
    return ((rows[x + 1][y] >> z) & 7) | ((rows[x + 1][y + 1] >> z) & 7) << 3 | ((rows[x + 1][y + 2] >> z) & 7) << 6;
  } else if constexpr (axis == 1) {
    return ((rows[x][y + 1] >> z) & 7) | ((rows[x + 1][y + 1] >> z) & 7) << 3 | ((rows[x + 2][y + 1] >> z) & 7) << 6;
  } else {
    // Three neighbouring rows of a plane lie side by side: bit z + 1 of each.
#if defined(__SSE2__)
    const __m128i toSign = _mm_cvtsi32_si128(30 - z);
    auto three = [&](int dr) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&rows[x + dr][y]));
      return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_sll_epi32(v, toSign)))) & 7;
    };
#else
    auto three = [&](int dr) {
      const uint32_t* row = &rows[x + dr][y];
      return ((row[0] >> (z + 1)) & 1) | ((row[1] >> (z + 1)) & 1) << 1 | ((row[2] >> (z + 1)) & 1) << 2;
    };
#endif
    return three(0) | three(1) << 3 | three(2) << 6;
  }
}

template <int axis>
[[gnu::always_inline]] inline bool wholeFrontWindow(const RowPlanes::Plane& rows, int x, int y, int z) {
  if constexpr (axis == 0) {
    return (((rows[x + 1][y] & rows[x + 1][y + 1] & rows[x + 1][y + 2]) >> z) & 7) == 7;
  } else if constexpr (axis == 1) {
    return (((rows[x][y + 1] & rows[x + 1][y + 1] & rows[x + 2][y + 1]) >> z) & 7) == 7;
  } else {
#if defined(__SSE2__)
    auto load = [&](int dr) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&rows[x + dr][y])); };
    const __m128i all = _mm_and_si128(_mm_and_si128(load(0), load(1)), load(2));
    return (_mm_movemask_ps(_mm_castsi128_ps(_mm_sll_epi32(all, _mm_cvtsi32_si128(30 - z)))) & 7) == 7;
#else
    return frontWindow<2>(rows, x, y, z) == 511;
#endif
  }
}

template <int axis>
[[gnu::always_inline]] inline uint8_t occlusionOf(const RowPlanes& pl, int x, int y, int z) {
  const uint32_t open = frontWindow<axis>(pl.rows[RowPlanes::kSeeThrough], x, y, z);
  return axis == 0 ? kOcclusionTransposed.ao[open] : kOcclusion.ao[open];
}

// The front layer's bit rows beside one plane row of y faces (rows x - 1, x, x + 1 of
// the layer), read once for the row: even light as the three rows' AND, and the
// see-through rows for occlusion, 21 bits apart in one word so that one shift brings a
// face's three columns of all three rows down. Faces of the other axes read their windows
// face by face.
struct FrontRows {
  uint32_t noBlock = 0, dark = 0;
  uint64_t see = 0;
};

inline FrontRows frontRowsOf(const RowPlanes& pl, int fx, int fy) {
  // The nine words lie at fixed steps from one base: one address for them all.
  const uint32_t* const base = &pl.rows[0][fx][fy + 1];
  constexpr int kPlaneStep = sizeof(RowPlanes::Plane) / sizeof(uint32_t), kRowStep = 20;
  auto row = [&](int plane, int dr) { return base[plane * kPlaneStep + (dr + 1) * kRowStep]; };
  auto and3 = [&](int plane) { return row(plane, -1) & row(plane, 0) & row(plane, 1); };
  FrontRows f;
  f.noBlock = and3(RowPlanes::kNoBlockLight);
  f.dark = and3(RowPlanes::kDark);
  f.see = row(RowPlanes::kSeeThrough, -1) | uint64_t{row(RowPlanes::kSeeThrough, 0)} << 21 |
          uint64_t{row(RowPlanes::kSeeThrough, 1)} << 42;
  return f;
}

// The 3 x 3 open bits of a y face at column k from FrontRows::see, laid out as
// frontWindow lays them: the three rows' three bits each are brought together by one
// multiply, whose nine partial products land in bits that do not overlap.
[[gnu::always_inline]] inline uint32_t seeWindow(uint64_t see, int k) {
  constexpr uint64_t kFields = 7 | uint64_t{7} << 21 | uint64_t{7} << 42;
  constexpr uint64_t kGather = uint64_t{1} << 36 | uint64_t{1} << 18 | 1;
  return static_cast<uint32_t>((((see >> k) & kFields) * kGather) >> 36) & 511;
}

template <int axis, int side>
[[gnu::always_inline]] inline void fillFace(const MeshGrid& g, const RowPlanes& pl, CornerHeights& corners,
                                            CornerWindow& window, const FrontRows& fr, int p, int r, int k,
                                            int rowBase, int grassMode, FaceCell& out) {
  // rowBase: the face cell of column 0 in this row.
  constexpr int kColumn = kStrides[axis].col, kAcross = side == 0 ? -kStrides[axis].axis : kStrides[axis].axis;
  const int frontA = side == 0 ? p - 1 : p;
  const int cell = rowBase + k * kColumn;
  const int front = cell + kAcross;
  const uint16_t id = g.ids[cell];
  uint8_t frontLight = g.light[front];
  if (axis != 1 && g.ids[front] == kTilledDirt) frontLight = g.light[front + 18];
  const FaceBlockInfo info = faceBlockOf(id);
  // The front cell's grid coordinates.
  const int fx = axis == 0 ? frontA : r;
  const int fy = axis == 1 ? frontA : k;
  const int fz = axis == 2 ? frontA : (axis == 0 ? r : k);
  // A face lit evenly: in open sky with no block light about, or in the dark. Every term
  // of every corner sum is then the front's own value.
  bool even;
  if constexpr (axis == 1)
    even = (frontLight == 0xF0 && ((fr.noBlock >> fz) & 7) == 7) || (frontLight == 0 && ((fr.dark >> fz) & 7) == 7);
  else
    even = (frontLight == 0xF0 && wholeFrontWindow<axis>(pl.rows[RowPlanes::kNoBlockLight], fx, fy, fz)) ||
           (frontLight == 0 && wholeFrontWindow<axis>(pl.rows[RowPlanes::kDark], fx, fy, fz));
  if (info.emission == 0 && even) {
    const uint32_t sky = frontLight ? kFullSkySums : 0;
    uint8_t ao = 255;
    if (info.shaded) {
      if constexpr (axis == 1) {
        ao = kOcclusion.ao[seeWindow(fr.see, fz)];
      } else {
        ao = occlusionOf<axis>(pl, fx, fy, fz);
      }
    }
    if (!(info.special & (axis == 1 ? kSpecialOnY : kSpecial))) {
      // The cell in two words, as for an even row of y faces.
      static_assert(offsetof(FaceCell, type) == 2 && offsetof(FaceCell, sky) == 4 && offsetof(FaceCell, ao) == 14);
      const uint64_t head = id | uint64_t{0xFFFF} << 16 | uint64_t{sky} << 32, tail = uint64_t{ao} << 48;
      std::memcpy(&out, &head, 8);
      std::memcpy(reinterpret_cast<char*>(&out) + 8, &tail, 8);
      return;
    }
    out.sky = sky;
    out.block = 0;
    out.ao = ao;
    finishFace(g, corners, info, id, axis, side, p, r, k, cell, front, grassMode, out);
    return;
  }
  const CornerWords v = cornerWordsOn<axis>(g, front, window);
  // Sums are at most 60: six bits a corner, as the record packs them.
  packedCornerSums(v, frontLight, info.emission, out);
  out.ao = info.shaded ? kOcclusion.ao[v.open] : 255;
  finishFace(g, corners, info, id, axis, side, p, r, k, cell, front, grassMode, out);
}

// The y faces of one plane row that are lit evenly and need nothing of their block but
// its occlusion (grass and stone tops in open sky, floors in the dark), all at once: the
// row's front light bytes lie side by side, so whether each face is even is one compare
// and a few bit operations for the whole row. Returns the faces left to fillFace.
template <int side>
[[gnu::always_inline]] inline uint32_t fillEvenRowOfY(const MeshGrid& g, const FrontRows& fr, int rowBase,
                                                      uint32_t bits, FaceCell* row) {
#if defined(__SSE2__)
  constexpr int kAcross = side == 0 ? -kStrides[1].axis : kStrides[1].axis;
  const __m128i light = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&g.light[rowBase + kAcross]));
  const uint32_t full = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(light, _mm_set1_epi8(static_cast<char>(0xF0)))));
  const uint32_t dark = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(light, _mm_setzero_si128())));
  // Bit k: the three front rows' bits k .. k + 2 (cells k - 1 .. k + 1) are all set.
  const uint32_t noBlock = fr.noBlock & fr.noBlock >> 1 & fr.noBlock >> 2;
  const uint32_t darkAround = fr.dark & fr.dark >> 1 & fr.dark >> 2;
  const uint32_t even = bits & ((full & noBlock) | (dark & darkAround));
  uint32_t rest = bits & ~even;
  for (uint32_t e = even; e; e &= e - 1) {
    const int k = std::countr_zero(e);
    const uint16_t id = g.ids[rowBase + k];
    const FaceBlockInfo info = faceBlockOf(id);
    // Emitters and special blocks other than a grass top take the whole way.
    if (info.special & kWholeWayOnY) {
      rest |= 1u << k;
      continue;
    }
    uint64_t ao = 255;
    if (info.shaded) {
      ao = kOcclusion.ao[seeWindow(fr.see, k)];
    }
    // The cell in two words: id, type -1 and the sky sums; block 0, lowering 0, the
    // occlusion byte and dry 0.
    static_assert(offsetof(FaceCell, type) == 2 && offsetof(FaceCell, sky) == 4 && offsetof(FaceCell, ao) == 14);
    const uint64_t sky = (full >> k) & 1 ? kFullSkySums : 0;
    const uint64_t head = id | uint64_t{0xFFFF} << 16 | sky << 32, tail = ao << 48;
    std::memcpy(&row[k], &head, 8);
    std::memcpy(reinterpret_cast<char*>(&row[k]) + 8, &tail, 8);
  }
  return rest;
#else
  (void)g, (void)fr, (void)rowBase, (void)row;
  return bits;
#endif
}

// Cube faces of one axis, plane by plane, into the per-layer quad lists.
template <int axis>
void meshAxis(const MeshGrid& g, const FaceMasks& masks, const EmitTable& emit, const RowPlanes& planes,
              CornerHeights& corners, int grassMode, FaceCell (&cells)[2][kFaceSlots],
              QuadLists& out) {
  for (int p = 0; p <= 16; ++p) {
    const bool negHere = p < 16 && ((masks.any[0] >> p) & 1);
    const bool posHere = p > 0 && ((masks.any[1] >> (p - 1)) & 1);
    if (!negHere && !posHere) continue;
    CornerWindow window;
    FrontRows fr;
    if (negHere)
      for (uint32_t rows = masks.filled[0][p]; rows; rows &= rows - 1) {
        const int r = std::countr_zero(rows);
        const int base = gridIndexOn<axis>(p, r, 0);
        uint32_t bits = masks.rows[0][p][r];
        if constexpr (axis == 1) {
          fr = frontRowsOf(planes, r, p - 1);
          bits = fillEvenRowOfY<0>(g, fr, base, bits, &cells[0][r * 16]);
        }
        for (; bits; bits &= bits - 1) {
          const int k = std::countr_zero(bits);
          fillFace<axis, 0>(g, planes, corners, window, fr, p, r, k, base, grassMode, cells[0][r * 16 + k]);
        }
      }
    if (posHere)
      for (uint32_t rows = masks.filled[1][p - 1]; rows; rows &= rows - 1) {
        const int r = std::countr_zero(rows);
        const int base = gridIndexOn<axis>(p - 1, r, 0);
        uint32_t bits = masks.rows[1][p - 1][r];
        if constexpr (axis == 1) {
          fr = frontRowsOf(planes, r, p);
          bits = fillEvenRowOfY<1>(g, fr, base, bits, &cells[1][r * 16]);
        }
        for (; bits; bits &= bits - 1) {
          const int k = std::countr_zero(bits);
          fillFace<axis, 1>(g, planes, corners, window, fr, p, r, k, base, grassMode, cells[1][r * 16 + k]);
        }
      }
    if (negHere) mergeSide<axis, 0>(emit, out, cells[0], masks.rows[0][p], masks.filled[0][p], p);
    if (posHere) mergeSide<axis, 1>(emit, out, cells[1], masks.rows[1][p - 1], masks.filled[1][p - 1], p);
  }
}

// The rows of the chunk with a cell that draws no cube faces, read off their bit rows.
RareRows rareRowsOf(const RowPlanes& planes) {
  RareRows rare;
  const auto& noFaces = planes.rows[RowPlanes::kNoFaces];
  for (int x = 0; x < 16; ++x) {
#if defined(__SSE2__)
    // Four rows a compare: bit y is clear where row y has no such cell.
    const __m128i inner = _mm_set1_epi32(0x1FFFE), zero = _mm_setzero_si128();
    uint32_t none = 0;
    for (int y = 0; y < 16; y += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&noFaces[x + 1][y + 1]));
      none |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(v, inner), zero))))
              << y;
    }
    rare[x] = static_cast<uint16_t>(~none);
#else
    uint32_t rows = 0;
    for (int y = 0; y < 16; ++y) rows |= static_cast<uint32_t>((noFaces[x + 1][y + 1] & 0x1FFFEu) != 0) << y;
    rare[x] = static_cast<uint16_t>(rows);
#endif
  }
  return rare;
}

bool uniformHidden(uint16_t c, const world::Chunk* const* n) {
  constexpr int kIndex[6] = {4, 22, 10, 16, 12, 14};
  for (int d = 0; d < 6; ++d) {
    const world::Chunk* ch = n ? n[kIndex[d]] : nullptr;
    if (!ch || !ch->isUniform()) return false;
    const uint16_t id = ch->uniformBlock;
    bool hides;
    if (!isFluid(c)) hides = !blockDoesNotHide(id);
    else if (d == 3) hides = sameFluidFamily(c, id);
    else hides = !fluidFaceShows(c, id);
    if (!hides) return false;
  }
  return true;
}

}  // namespace

namespace {

// What a cell adds to a fluid corner's average, by fluid kind (water, skywater, lava) and
// id: n and nine times the lowering; and whether it is of the kind (a corner under one
// is not lowered). Ids from 256 up add nothing.
struct CornerShare {
  uint8_t n, s9, family;
};
constexpr CornerShare cornerShareOf(int kind, uint32_t id) {
  const bool family = kind == 0 ? isWaterFamily(id) : (kind == 1 ? isSkywaterFamily(id) : isLava(id));
  const uint32_t source = kind == 0 ? 5 : (kind == 1 ? 188 : 48);
  const bool passable = id == 0 || isTorch(id) || isSign(id) || id == 65 || (id >= 85 && id <= 93) || isCotton(id) ||
                        (kind == 2 ? (isWaterFamily(id) || isSkywaterFamily(id)) : isLava(id));
  if (id == source) return {11, 11, 1};
  if (family) {
    const int level = static_cast<int>(kind == 0 ? id - 39 : (kind == 1 ? id - 188 : id - 48));
    return {1, static_cast<uint8_t>(9 - level), 1};
  }
  if (passable) return {1, 9, 0};
  return {0, 0, 0};
}
struct CornerShareTable {
  CornerShare share[3][256];
  constexpr CornerShareTable() : share() {
    for (int k = 0; k < 3; ++k)
      for (uint32_t i = 0; i < 256; ++i) share[k][i] = cornerShareOf(k, i);
  }
};
constexpr CornerShareTable kCornerShares;

int fluidCornerHeight(const MeshGrid& g, int kind, int x, int y, int z) {
  const CornerShare* table = kCornerShares.share[kind];
  auto share = [table](uint16_t id) { return id < 256 ? table[id] : CornerShare{0, 0, 0}; };
  const int cells[4] = {gridIndex(x - 1, y, z - 1), gridIndex(x - 1, y, z), gridIndex(x, y, z - 1),
                        gridIndex(x, y, z)};
  for (int c : cells)
    if (share(g.ids[c + 18]).family) return 0;
  int n = 0, s9 = 0;
  for (int c : cells) {
    const CornerShare s = share(g.ids[c]);
    n += s.n, s9 += s.s9;
  }
  return n == 0 ? 0 : clampLowering(roundedRatio(s9, n));
}

}  // namespace

int waterCornerHeight(const MeshGrid& g, int x, int y, int z, bool sky) { return fluidCornerHeight(g, sky ? 1 : 0, x, y, z); }

int lavaCornerHeight(const MeshGrid& g, int x, int y, int z) { return fluidCornerHeight(g, 2, x, y, z); }

namespace {

// A worker's scratch, kept between chunks so meshing allocates only the result's lists.
struct MeshScratch {
  MeshGrid grid;
  RowPlanes planes;
  CornerHeights corners;
  FaceCell cells[2][kFaceSlots]{};  // cleared once, so every cell the merge reads holds a value
  QuadLists quads;
};

}  // namespace

void meshChunk(const world::Chunk& centre, const world::Chunk* const* neighbours, MeshResult& result, int32_t cx,
               int32_t cy, int32_t cz) {
  if (centre.isUniform()) {
    uniformChunkSummary(centre.uniformBlock, result);
    if (centre.uniformBlock == 0) return;
    if (uniformHidden(centre.uniformBlock, neighbours)) return;
  }
  const FaceRuleTable& table = faceRuleTable();
  thread_local std::unique_ptr<MeshScratch> scratchSlot;
  if (!scratchSlot) scratchSlot = std::make_unique<MeshScratch>();
  MeshScratch& scratch = *scratchSlot;
  MeshGrid& grid = scratch.grid;
  RowPlanes& planes = scratch.planes;
  gatherMeshGridAndRows(centre, neighbours, table, grid, planes);
  RareRows rare{};
  if (grid.innerFlags & (kFlagPlant | kFlagModel | kFlagShaped)) rare = rareRowsOf(planes);
  if (!table.shortcut) {
    // Every pair asks the table.
    std::memset(planes.rows, 0, sizeof(planes.rows[0]) * RowPlanes::kClosed);
  }
  if (!centre.isUniform()) {
    columnTopMapsOfRows(grid, planes, result);
    uint16_t left[256];
    const auto& closed = planes.rows[RowPlanes::kClosed];
    for (int x = 0; x < 16; ++x)
      for (int y = 0; y < 16; ++y) left[x * 16 + y] = static_cast<uint16_t>(~(closed[x + 1][y + 1] >> 1));
    result.connectivity = connectivityOfRows(left);
  }
  const int grassMode = grassSides();

  CornerHeights& corners = scratch.corners;
  corners.ready[0] = corners.ready[1] = corners.ready[2] = false;
  QuadLists& quads = scratch.quads;
  quads.reset();
  const EmitTable& emit = emitTable();
  FaceMasks masks[3];
  constexpr uint16_t kFluidFlags = kFlagWaterFamily | kFlagSkywaterFamily | kFlagLavaFamily;
  computeFaceMasks(grid, table, planes, (grid.innerFlags & kFluidFlags) != 0, masks);
  meshAxis<0>(grid, masks[0], emit, planes, corners, grassMode, scratch.cells, quads);
  meshAxis<1>(grid, masks[1], emit, planes, corners, grassMode, scratch.cells, quads);
  meshAxis<2>(grid, masks[2], emit, planes, corners, grassMode, scratch.cells, quads);
  for (int l = 0; l < kCubeLayers; ++l)
    if (const size_t n = quads.count(l)) {
      const QuadRecord* from = quads.begin[l];
      result.layers[l].quads.insert(result.layers[l].quads.end(), from, from + n);
    }
  collectBlockModels(centre, grid, rare, result);
  collectPlants(centre, grid, rare, cx, cy, cz, result);
  meshShapedBlocks(grid, rare, result);
}

}  // namespace mesh
