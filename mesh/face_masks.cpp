#include "mesh/face_masks.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mesh {
namespace {

constexpr uint32_t kLineInner = 0x1FFFEu;  // bit i stands for z = i - 1; cells 0..15 own faces
constexpr int kFaceStride[3] = {324, 18, 1};

// The faces of a line toward one side without a table look-up: plain against a
// see-through block other than a stair or slab (air, leaves, plants) shows; air, cells
// that draw no cube faces, plain against plain and a fluid against its own family do
// not. Every other pair asks the table.

#if defined(__SSE2__)

// Four lines (x, y .. y + 3) at once: their rows lie side by side in every bit plane, so
// the rules are a few vector operations for all four, and only lines with a pair the
// rules leave open are visited one by one.
struct FourLines {
  const MeshGrid& g;
  const FaceRuleTable& t;
  const RowPlanes& pl;
  int x, y;  // chunk coordinates of the first line
  __m128i a, o, p, w, s, l;

  __m128i load(int plane, int dx, int dy) const {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&pl.rows[plane][x + 1 + dx][y + 1 + dy]));
  }

  // The faces of the four lines toward one side, from the neighbour rows given, into
  // out[0..3], 16 bits a line.
  template <int axis, int side, bool fluids>
  [[gnu::always_inline]] void faces(__m128i np, __m128i nopen, __m128i nw, __m128i ns, __m128i nl,
                                    uint32_t* out) const {
    const __m128i inner = _mm_set1_epi32(static_cast<int>(kLineInner));
    const __m128i shows = _mm_and_si128(p, nopen);
    __m128i hidden = _mm_or_si128(_mm_or_si128(a, o), _mm_and_si128(p, np));
    if constexpr (fluids)
      hidden = _mm_or_si128(hidden, _mm_or_si128(_mm_or_si128(_mm_and_si128(w, nw), _mm_and_si128(s, ns)),
                                                 _mm_and_si128(l, nl)));
    const __m128i look = _mm_andnot_si128(_mm_or_si128(shows, hidden), inner);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_srli_epi32(_mm_and_si128(shows, inner), 1));
    uint32_t open =
        0xF & ~static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(look, _mm_setzero_si128()))));
    if (open) [[unlikely]] {
      uint32_t looks[4];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(looks), look);
      for (; open; open &= open - 1) {
        const int j = std::countr_zero(open);
        const int base = gridIndex(x, y + j, -1);
        constexpr int step = side ? kFaceStride[axis] : -kFaceStride[axis];
        uint32_t extra = 0;
        for (uint32_t m = looks[j]; m; m &= m - 1) {
          const int i = std::countr_zero(m);
          if (faceShows(t, g.ids[base + i], g.ids[base + i + step], 2 * axis + side)) extra |= 1u << i;
        }
        out[j] |= extra >> 1;
      }
    }
  }

  // Both sides of one axis: out[side] + y receives the four lines.
  template <int axis, bool fluids>
  [[gnu::always_inline]] void axisFaces(uint32_t (&out)[2][16]) const {
    __m128i np[2], nopen[2], nw[2], ns[2], nl[2];
    const __m128i zero = _mm_setzero_si128();
    auto open = [&](int dx, int dy) {
      return _mm_andnot_si128(load(RowPlanes::kShaped, dx, dy), load(RowPlanes::kSeeThrough, dx, dy));
    };
    if constexpr (axis == 2) {
      const __m128i own = open(0, 0);
      np[0] = _mm_slli_epi32(p, 1), np[1] = _mm_srli_epi32(p, 1);
      nopen[0] = _mm_slli_epi32(own, 1), nopen[1] = _mm_srli_epi32(own, 1);
      nw[0] = _mm_slli_epi32(w, 1), nw[1] = _mm_srli_epi32(w, 1);
      ns[0] = _mm_slli_epi32(s, 1), ns[1] = _mm_srli_epi32(s, 1);
      nl[0] = _mm_slli_epi32(l, 1), nl[1] = _mm_srli_epi32(l, 1);
    } else {
      for (int side = 0; side < 2; ++side) {
        const int dx = axis == 0 ? 2 * side - 1 : 0, dy = axis == 1 ? 2 * side - 1 : 0;
        np[side] = load(RowPlanes::kPlain, dx, dy);
        nopen[side] = open(dx, dy);
        if constexpr (fluids) {
          nw[side] = load(RowPlanes::kWater, dx, dy);
          ns[side] = load(RowPlanes::kSkywater, dx, dy);
          nl[side] = load(RowPlanes::kLava, dx, dy);
        } else {
          nw[side] = ns[side] = nl[side] = zero;
        }
      }
    }
    faces<axis, 0, fluids>(np[0], nopen[0], nw[0], ns[0], nl[0], out[0] + y);
    faces<axis, 1, fluids>(np[1], nopen[1], nw[1], ns[1], nl[1], out[1] + y);
  }
};

// The 16 x 16 bit matrix of 16 line masks (m[y] bit z, each below 2^16) turned over:
// out[z * stride] bit y. Each byte of a vector gives its bit b to the byte mask after a shift.
template <int stride>
[[gnu::always_inline]] inline void transposeLines(const uint32_t (&m)[16], uint16_t* out) {
  const __m128i byte = _mm_set1_epi32(0xFF);
  __m128i v[4];
  for (int i = 0; i < 4; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&m[4 * i]));
  auto bytesOf = [&](int shift) {
    auto part = [&](int i) { return _mm_and_si128(_mm_srli_epi32(v[i], shift), byte); };
    return _mm_packus_epi16(_mm_packs_epi32(part(0), part(1)), _mm_packs_epi32(part(2), part(3)));
  };
  const __m128i lo = bytesOf(0), hi = bytesOf(8);
  _Pragma("GCC unroll 8")
  for (int b = 0; b < 8; ++b) {
    const __m128i shift = _mm_cvtsi32_si128(7 - b);
    out[b * stride] = static_cast<uint16_t>(_mm_movemask_epi8(_mm_sll_epi16(lo, shift)));
    out[(b + 8) * stride] = static_cast<uint16_t>(_mm_movemask_epi8(_mm_sll_epi16(hi, shift)));
  }
}

// Whether any of 16 line masks holds a face.
[[gnu::always_inline]] inline bool anyLine(const uint32_t (&m)[16]) {
  __m128i v = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) v = _mm_or_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&m[4 * i])));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) != 0xFFFF;
}

// filled and any from the plane rows.
void markFilled(FaceMasks& m) {
  const __m128i zero = _mm_setzero_si128();
  for (int side = 0; side < 2; ++side) {
    _Pragma("GCC unroll 16")
    for (int c = 0; c < 16; ++c) {
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&m.rows[side][c][0]));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&m.rows[side][c][8]));
      const __m128i empty = _mm_packs_epi16(_mm_cmpeq_epi16(r0, zero), _mm_cmpeq_epi16(r1, zero));
      m.filled[side][c] = static_cast<uint16_t>(~_mm_movemask_epi8(empty));
    }
    const __m128i f0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&m.filled[side][0]));
    const __m128i f1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&m.filled[side][8]));
    m.any[side] = static_cast<uint16_t>(
        ~_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(f0, zero), _mm_cmpeq_epi16(f1, zero))));
  }
}

// Line by line the masks come out along z; y faces take them as plane rows, x and z
// faces take them turned over, one 16 x 16 block per x and side.
template <bool fluids>
void facesOfChunk(const MeshGrid& g, const FaceRuleTable& t, const RowPlanes& pl, FaceMasks (&m)[3]) {
  const __m128i zero = _mm_setzero_si128(), inner = _mm_set1_epi32(static_cast<int>(kLineInner));
  // Most x hold no z face: the z rows are cleared in one go and written only where they do.
  std::memset(m[2].rows, 0, sizeof m[2].rows);
  for (int x = 0; x < 16; ++x) {
    uint32_t lines[3][2][16];  // [axis][side][y], bits along z
    for (int y = 0; y < 16; y += 4) {
      FourLines f{g, t, pl, x, y, zero, zero, zero, zero, zero, zero};
      f.a = f.load(RowPlanes::kAir, 0, 0);
      // Four lines of air show no face.
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_andnot_si128(f.a, inner), zero)) == 0xFFFF) {
        for (auto& axis : lines)
          for (auto& side : axis) _mm_storeu_si128(reinterpret_cast<__m128i*>(&side[y]), zero);
        continue;
      }
      f.p = f.load(RowPlanes::kPlain, 0, 0);
      // Four lines of plain cells between plain cells on every side (deep stone) show no
      // face either.
      const __m128i around =
          _mm_and_si128(_mm_and_si128(f.load(RowPlanes::kPlain, -1, 0), f.load(RowPlanes::kPlain, 1, 0)),
                        _mm_and_si128(f.load(RowPlanes::kPlain, 0, -1), f.load(RowPlanes::kPlain, 0, 1)));
      const __m128i whole = _mm_set1_epi32(0x3FFFF);
      const __m128i buried = _mm_and_si128(f.p, _mm_or_si128(around, _mm_set1_epi32(~static_cast<int>(kLineInner))));
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(buried, whole), whole)) == 0xFFFF) {
        for (auto& axis : lines)
          for (auto& side : axis) _mm_storeu_si128(reinterpret_cast<__m128i*>(&side[y]), zero);
        continue;
      }
      f.o = f.load(RowPlanes::kNoFaces, 0, 0);
      if constexpr (fluids) {
        f.w = f.load(RowPlanes::kWater, 0, 0);
        f.s = f.load(RowPlanes::kSkywater, 0, 0);
        f.l = f.load(RowPlanes::kLava, 0, 0);
      }
      f.axisFaces<0, fluids>(lines[0]);
      f.axisFaces<1, fluids>(lines[1]);
      f.axisFaces<2, fluids>(lines[2]);
    }
    for (int side = 0; side < 2; ++side) {
      // y faces: cell layer y, row x, bits along z.
      _Pragma("GCC unroll 16")
      for (int y = 0; y < 16; ++y) m[1].rows[side][y][x] = static_cast<uint16_t>(lines[1][side][y]);
      // x faces: layer x, row z, bits along y; z faces: layer z, row x, bits along y.
      // Flat ground shows no x face in half the layers, no z face in a third: their blocks
      // are left unturned. The turned masks go straight to their rows, where the z face
      // rows of one x lie a row apart.
      if (anyLine(lines[0][side])) transposeLines<1>(lines[0][side], m[0].rows[side][x]);
      else std::memset(m[0].rows[side][x], 0, sizeof m[0].rows[side][x]);
      constexpr int kZRows = sizeof m[2].rows[side][0] / sizeof(uint16_t);
      if (anyLine(lines[2][side])) transposeLines<kZRows>(lines[2][side], &m[2].rows[side][0][x]);
    }
  }
  for (FaceMasks& axis : m) markFilled(axis);
}

#else

// The faces of one line along z of the chunk (x, y) toward one side of one axis, from
// the line's rows and its neighbour's (np plain, nopen open, nw, ns, nl fluid families).
template <int axis, int side, bool fluids>
[[gnu::always_inline]] inline uint16_t sideFaces(const MeshGrid& g, const FaceRuleTable& t, int x, int y, uint32_t a,
                                                 uint32_t o, uint32_t p, uint32_t w, uint32_t s, uint32_t l,
                                                 uint32_t np, uint32_t nopen, uint32_t nw, uint32_t ns, uint32_t nl) {
  const uint32_t shows = p & nopen;
  uint32_t hidden = a | o | (p & np);
  if constexpr (fluids) hidden |= (w & nw) | (s & ns) | (l & nl);
  uint32_t faces = shows;
  uint32_t look = ~(shows | hidden) & kLineInner;
  const int base = gridIndex(x, y, -1);
  constexpr int step = side ? kFaceStride[axis] : -kFaceStride[axis];
  while (look) {
    const int i = std::countr_zero(look);
    look &= look - 1;
    const int c = base + i;
    if (faceShows(t, g.ids[c], g.ids[c + step], 2 * axis + side)) faces |= 1u << i;
  }
  return static_cast<uint16_t>((faces & kLineInner) >> 1);
}

// The faces of line (x, y) on one side of one axis into the plane rows.
template <int axis>
[[gnu::always_inline]] inline void storeLine(int x, int y, int side, uint32_t bits, FaceMasks& m) {
  if constexpr (axis == 1) {
    // Cell layer y, row x, bits along z: already a plane row.
    m.rows[side][y][x] = static_cast<uint16_t>(bits);
    m.filled[side][y] = static_cast<uint16_t>(m.filled[side][y] | 1u << x);
    m.any[side] = static_cast<uint16_t>(m.any[side] | 1u << y);
  } else {
    // Bits along z: z is the row of an x face and the layer of a z face.
    if constexpr (axis == 0) {
      m.any[side] = static_cast<uint16_t>(m.any[side] | 1u << x);
      m.filled[side][x] = static_cast<uint16_t>(m.filled[side][x] | bits);
    } else {
      m.any[side] = static_cast<uint16_t>(m.any[side] | bits);
    }
    while (bits) {
      const int z = std::countr_zero(bits);
      bits &= bits - 1;
      uint16_t& row = axis == 0 ? m.rows[side][x][z] : m.rows[side][z][x];
      row = static_cast<uint16_t>(row | 1u << y);
      if constexpr (axis == 2) m.filled[side][z] = static_cast<uint16_t>(m.filled[side][z] | 1u << x);
    }
  }
}

// One line along z of the chunk (x, y) into the face masks of one axis.
template <int axis, bool fluids>
[[gnu::always_inline]] inline void lineFaces(const MeshGrid& g, const FaceRuleTable& t, const RowPlanes& pl, int x,
                                             int y, uint32_t a, uint32_t o, uint32_t p, uint32_t w, uint32_t s,
                                             uint32_t l, FaceMasks& m) {
  const auto& P = pl.rows[RowPlanes::kPlain];
  const auto& W = pl.rows[RowPlanes::kWater];
  const auto& S = pl.rows[RowPlanes::kSkywater];
  const auto& L = pl.rows[RowPlanes::kLava];
  const auto& T = pl.rows[RowPlanes::kSeeThrough];
  const auto& H = pl.rows[RowPlanes::kShaped];
  const int rx = x + 1, ry = y + 1;
  // Plain cells between plain neighbours on both sides show no face either.
  uint32_t buried;
  if constexpr (axis == 0) buried = P[rx - 1][ry] & P[rx + 1][ry];
  else if constexpr (axis == 1) buried = P[rx][ry - 1] & P[rx][ry + 1];
  else buried = (p << 1) & (p >> 1);
  if ((p & buried & kLineInner) == kLineInner) return;
  auto open = [&](int i, int j) { return T[i][j] & ~H[i][j]; };
  uint16_t neg, pos;
  if constexpr (axis == 0) {
    neg = sideFaces<0, 0, fluids>(g, t, x, y, a, o, p, w, s, l, P[rx - 1][ry], open(rx - 1, ry), W[rx - 1][ry],
                                  S[rx - 1][ry], L[rx - 1][ry]);
    pos = sideFaces<0, 1, fluids>(g, t, x, y, a, o, p, w, s, l, P[rx + 1][ry], open(rx + 1, ry), W[rx + 1][ry],
                                  S[rx + 1][ry], L[rx + 1][ry]);
  } else if constexpr (axis == 1) {
    neg = sideFaces<1, 0, fluids>(g, t, x, y, a, o, p, w, s, l, P[rx][ry - 1], open(rx, ry - 1), W[rx][ry - 1],
                                  S[rx][ry - 1], L[rx][ry - 1]);
    pos = sideFaces<1, 1, fluids>(g, t, x, y, a, o, p, w, s, l, P[rx][ry + 1], open(rx, ry + 1), W[rx][ry + 1],
                                  S[rx][ry + 1], L[rx][ry + 1]);
  } else {
    const uint32_t own = open(rx, ry);
    neg = sideFaces<2, 0, fluids>(g, t, x, y, a, o, p, w, s, l, p << 1, own << 1, w << 1, s << 1, l << 1);
    pos = sideFaces<2, 1, fluids>(g, t, x, y, a, o, p, w, s, l, p >> 1, own >> 1, w >> 1, s >> 1, l >> 1);
  }
  if (neg) storeLine<axis>(x, y, 0, neg, m);
  if (pos) storeLine<axis>(x, y, 1, pos, m);
}

// The visible faces of all three axes, in one pass over the chunk's lines along z.
template <bool fluids>
void facesOfChunk(const MeshGrid& g, const FaceRuleTable& t, const RowPlanes& pl, FaceMasks (&m)[3]) {
  std::memset(m, 0, sizeof m);
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y) {
      const int rx = x + 1, ry = y + 1;
      const uint32_t a = pl.rows[RowPlanes::kAir][rx][ry];
      if ((~a & kLineInner) == 0) continue;  // air shows no face
      const uint32_t p = pl.rows[RowPlanes::kPlain][rx][ry];
      const uint32_t w = pl.rows[RowPlanes::kWater][rx][ry], s = pl.rows[RowPlanes::kSkywater][rx][ry];
      const uint32_t l = pl.rows[RowPlanes::kLava][rx][ry];
      const uint32_t o = pl.rows[RowPlanes::kNoFaces][rx][ry];
      lineFaces<0, fluids>(g, t, pl, x, y, a, o, p, w, s, l, m[0]);
      lineFaces<1, fluids>(g, t, pl, x, y, a, o, p, w, s, l, m[1]);
      lineFaces<2, fluids>(g, t, pl, x, y, a, o, p, w, s, l, m[2]);
    }
}

#endif

}  // namespace

void computeFaceMasks(const MeshGrid& g, const FaceRuleTable& t, const RowPlanes& pl, bool fluids,
                      FaceMasks (&m)[3]) {
  if (fluids) facesOfChunk<true>(g, t, pl, m);
  else facesOfChunk<false>(g, t, pl, m);
}

}  // namespace mesh
