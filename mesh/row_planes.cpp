#include "mesh/row_planes.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mesh/grid_gather.h"

namespace mesh {
namespace {

// A row's bit is set where the cell holds any of its plane's flags.
constexpr uint16_t kPlaneFlags[RowPlanes::kFlagCount] = {
    kFlagPlain,      kFlagAir,   kFlagWaterFamily, kFlagSkywaterFamily, kFlagLavaFamily,
    kFlagPlant | kFlagModel | kFlagShaped,         kFlagShaped,         kFlagClosed,
    kFlagSkyBlocking, kFlagSeeThrough};
static_assert(kFlagPlain < 256 && kFlagAir < 256 && kFlagClosed < 256 && kFlagSkyBlocking < 256 &&
              kFlagSeeThrough < 256 && kFlagLightPasses < 256);
static_assert(kFlagWaterFamily >= 256 && kFlagSkywaterFamily >= 256 && kFlagLavaFamily >= 256);
static_assert(kFlagModel == 1 << 7 && kFlagPlant == 1 << 8 && kFlagShaped == 1 << 9);

// The two light rows of one grid row from its light bytes and the cells that hold light back.
[[gnu::always_inline]] inline uint32_t lightRowBits(const uint8_t* l, uint32_t holdsBack, uint32_t& dark) {
#if defined(__SSE2__)
  // Cells 0..15 and 2..17.
  const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l));
  const __m128i l2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 2));
  auto rowBits = [](__m128i m0, __m128i m2) {
    return static_cast<uint32_t>(_mm_movemask_epi8(m0)) |
           ((static_cast<uint32_t>(_mm_movemask_epi8(m2)) >> 14) & 3) << 16;
  };
  const __m128i blockNibble = _mm_set1_epi8(0x0F), zero = _mm_setzero_si128();
  const __m128i fullSky = _mm_set1_epi8(static_cast<char>(0xF0));
  const __m128i sky0 = _mm_cmpeq_epi8(l0, fullSky), sky2 = _mm_cmpeq_epi8(l2, fullSky);
  // A row in open sky (air above the ground) is no exception to either kind of even face.
  if (_mm_movemask_epi8(_mm_and_si128(sky0, sky2)) == 0xFFFF) return dark = 0x3FFFF;
  const uint32_t noBlock = rowBits(_mm_cmpeq_epi8(_mm_and_si128(l0, blockNibble), zero),
                                   _mm_cmpeq_epi8(_mm_and_si128(l2, blockNibble), zero));
  dark = holdsBack |
         rowBits(_mm_or_si128(_mm_cmpeq_epi8(l0, zero), sky0), _mm_or_si128(_mm_cmpeq_epi8(l2, zero), sky2));
  return holdsBack | noBlock;
#else
  uint32_t noBlock = 0, d = 0;
  for (int i = 0; i < 18; ++i) {
    noBlock |= static_cast<uint32_t>((l[i] & 15) == 0) << i;
    d |= static_cast<uint32_t>(l[i] == 0 || l[i] == 0xF0) << i;
  }
  dark = holdsBack | d;
  return holdsBack | noBlock;
#endif
}

// The flag rows of the last row of one kind of cell: runs of such rows are common.
struct WholeRows {
  uint32_t flags = ~0u;  // no row's flags: the first whole row fills bits
  uint32_t bits[RowPlanes::kFlagCount] = {};
};

// The bit rows of grid row (x, y), both 0..17, from its 18 flags and light bytes; fluid
// rows only when fluids is set (they are left alone otherwise). rare: the row may hold a
// plant, a block model or a shaped block; without, their rows are empty. whole: all 18
// cells have the same flags. The air and no-face rows are read only inside the chunk
// (a line's own cells), so rows of the border leave them alone.

template <bool inner>
[[gnu::always_inline]] inline void rowBits(const uint16_t* f, const uint8_t* l, int x, int y, bool fluids,
                                           bool rare, bool whole, WholeRows& cache, RowPlanes& planes) {
  constexpr uint32_t kWholeRow = 0x3FFFF;
  const int lightBit = std::countr_zero(static_cast<unsigned>(kFlagLightPasses));
  auto lightRows = [&](uint32_t holdsBack) {
    planes.rows[RowPlanes::kNoBlockLight][x][y] = lightRowBits(l, holdsBack, planes.rows[RowPlanes::kDark][x][y]);
  };
#if defined(__SSE2__)
  // The row's 18 cells as bytes, low and high flag bytes apart: cells 0..15 in one
  // vector, 10..17 in another. A shift brings the wanted bit of every byte to its top
  // for the byte mask.
  if (whole) {
    // A row of one kind of cell (air above the ground, stone below): whole rows.
    const uint32_t one = f[0];
    if (one != cache.flags) {
      cache.flags = one;
      // Unrolled: a loop's exit here is a mispredicted branch at every change of kind.
      _Pragma("GCC unroll 10")
      for (int p = 0; p < RowPlanes::kFlagCount; ++p)
        cache.bits[p] = (one & kPlaneFlags[p]) ? kWholeRow : 0;
    }
    planes.rows[RowPlanes::kPlain][x][y] = cache.bits[RowPlanes::kPlain];
    planes.rows[RowPlanes::kSeeThrough][x][y] = cache.bits[RowPlanes::kSeeThrough];
    planes.rows[RowPlanes::kShaped][x][y] = cache.bits[RowPlanes::kShaped];
    if constexpr (inner) {
      planes.rows[RowPlanes::kAir][x][y] = cache.bits[RowPlanes::kAir];
      planes.rows[RowPlanes::kNoFaces][x][y] = cache.bits[RowPlanes::kNoFaces];
      planes.rows[RowPlanes::kClosed][x][y] = cache.bits[RowPlanes::kClosed];
      planes.rows[RowPlanes::kSkyBlocking][x][y] = cache.bits[RowPlanes::kSkyBlocking];
    }
    if (fluids) {
      planes.rows[RowPlanes::kWater][x][y] = cache.bits[RowPlanes::kWater];
      planes.rows[RowPlanes::kSkywater][x][y] = cache.bits[RowPlanes::kSkywater];
      planes.rows[RowPlanes::kLava][x][y] = cache.bits[RowPlanes::kLava];
    }
    if (one & kFlagLightPasses) {
      lightRows(0);
    } else {
      planes.rows[RowPlanes::kNoBlockLight][x][y] = planes.rows[RowPlanes::kDark][x][y] = kWholeRow;
    }
    return;
  }
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 8));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 10));
  const __m128i byteMask = _mm_set1_epi16(0xFF);
  const __m128i lowAB = _mm_packus_epi16(_mm_and_si128(a, byteMask), _mm_and_si128(b, byteMask));
  const __m128i lowC = _mm_packus_epi16(_mm_and_si128(c, byteMask), _mm_and_si128(c, byteMask));
  auto bits = [](__m128i ab, __m128i cc, int bit) {
    const __m128i shift = _mm_cvtsi32_si128(7 - bit);
    const uint32_t low = static_cast<uint32_t>(_mm_movemask_epi8(_mm_sll_epi16(ab, shift))) & 0xFFFF;
    const uint32_t last = static_cast<uint32_t>(_mm_movemask_epi8(_mm_sll_epi16(cc, shift)));
    return low | ((last >> 6) & 3) << 16;
  };
  auto set = [&](int p, __m128i ab, __m128i cc, int byteBase) {
    planes.rows[p][x][y] = bits(ab, cc, std::countr_zero(static_cast<unsigned>(kPlaneFlags[p])) - byteBase);
  };
  set(RowPlanes::kPlain, lowAB, lowC, 0);
  set(RowPlanes::kSeeThrough, lowAB, lowC, 0);
  lightRows(~bits(lowAB, lowC, lightBit) & kWholeRow);
  if constexpr (inner) {
    set(RowPlanes::kAir, lowAB, lowC, 0);
    set(RowPlanes::kClosed, lowAB, lowC, 0);
    set(RowPlanes::kSkyBlocking, lowAB, lowC, 0);
  }
  if (!rare && !fluids) {
    planes.rows[RowPlanes::kShaped][x][y] = 0;
    if constexpr (inner) planes.rows[RowPlanes::kNoFaces][x][y] = 0;
    return;
  }
  const __m128i highAB = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
  const __m128i highC = _mm_packus_epi16(_mm_srli_epi16(c, 8), _mm_srli_epi16(c, 8));
  if (rare) {
    const uint32_t shaped = bits(highAB, highC, 1);
    planes.rows[RowPlanes::kShaped][x][y] = shaped;
    if constexpr (inner)
      planes.rows[RowPlanes::kNoFaces][x][y] = bits(lowAB, lowC, 7) | bits(highAB, highC, 0) | shaped;
  } else {
    planes.rows[RowPlanes::kShaped][x][y] = 0;
    if constexpr (inner) planes.rows[RowPlanes::kNoFaces][x][y] = 0;
  }
  if (fluids) {
    set(RowPlanes::kWater, highAB, highC, 8);
    set(RowPlanes::kSkywater, highAB, highC, 8);
    set(RowPlanes::kLava, highAB, highC, 8);
  }
#else
  for (int p = 0; p < RowPlanes::kFlagCount; ++p) {
    if (!fluids && p >= RowPlanes::kWater && p <= RowPlanes::kLava) continue;
    if (!inner && (p == RowPlanes::kClosed || p == RowPlanes::kSkyBlocking || p == RowPlanes::kAir ||
                   p == RowPlanes::kNoFaces))
      continue;
    uint32_t bits = 0;
    for (int i = 0; i < 18; ++i) bits |= static_cast<uint32_t>((f[i] & kPlaneFlags[p]) != 0) << i;
    planes.rows[p][x][y] = bits;
  }
  uint32_t holdsBack = 0;
  for (int i = 0; i < 18; ++i) holdsBack |= static_cast<uint32_t>(!(f[i] & kFlagLightPasses)) << i;
  lightRows(holdsBack);
  (void)kWholeRow, (void)lightBit, (void)rare, (void)whole, (void)cache;
#endif
}

}  // namespace

void buildRowPlanes(const MeshGrid& g, bool fluids, RowPlanes& planes) {
  if (!fluids)
    std::memset(planes.rows[RowPlanes::kWater], 0, sizeof(planes.rows[0]) * 3);
  planes.fluidRowsClear = !fluids;
  WholeRows cache;
  for (int x = 0; x < 18; ++x)
    for (int y = 0; y < 18; ++y) {
      const uint16_t* f = &g.flags[x * 324 + y * 18];
      const bool whole = std::all_of(f + 1, f + 18, [f](uint16_t v) { return v == f[0]; });
      if (x >= 1 && x <= 16 && y >= 1 && y <= 16)
        rowBits<true>(f, &g.light[x * 324 + y * 18], x, y, fluids, true, whole, cache, planes);
      else
        rowBits<false>(f, &g.light[x * 324 + y * 18], x, y, fluids, true, whole, cache, planes);
    }
}

void gatherMeshGridAndRows(const world::Chunk& centre, const world::Chunk* const* neighbours,
                           const FaceRuleTable& table, MeshGrid& g, RowPlanes& planes) {
  constexpr uint16_t kFluidFlags = kFlagWaterFamily | kFlagSkywaterFamily | kFlagLavaFamily;
  constexpr uint16_t kRareFlags = kFlagPlant | kFlagModel | kFlagShaped;
  // A row without fluids has empty fluid rows, cleared here in one go unless they are
  // still clear from the chunk before: only rows with a fluid are written.
  if (!planes.fluidRowsClear) std::memset(planes.rows[RowPlanes::kWater], 0, sizeof(planes.rows[0]) * 3);
  static_assert(RowPlanes::kSkywater == RowPlanes::kWater + 1 && RowPlanes::kLava == RowPlanes::kWater + 2);
  WholeRows cache;
  const uint16_t all = gather::gatherRows(centre, neighbours, table, g,
                                          [&](auto inner, int x, int y, int i, uint16_t rowAll, uint16_t rowCommon) {
    rowBits<decltype(inner)::value>(&g.flags[i], &g.light[i], x, y, (rowAll & kFluidFlags) != 0,
                                    (rowAll & kRareFlags) != 0, rowAll == rowCommon, cache, planes);
  });
  planes.fluidRowsClear = (all & kFluidFlags) == 0;
  if (all & kFlagShaped) {
    // Stairs and slabs take light of their own: the light rows change.
    relightShapedBlocks(g);
    buildRowPlanes(g, (g.innerFlags & kFluidFlags) != 0, planes);
  }
}

}  // namespace mesh
