#include "world/chunk_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#include "world/byte_reader.h"
#include "world/byte_writer.h"
#include "world/chunk.h"

namespace world {
namespace {

constexpr uint8_t kModePalette = 0;
constexpr uint8_t kModeUniform = 1;
constexpr int kMaxPalette = 256;
constexpr int kMaxBits = 16;
constexpr int kRowCells = 16;

// A row of 16 cells (fixed y and x, z = 0..15) is contiguous in the chunk array and, being
// 16 * b bits long, starts on a byte boundary of the stream: 2 * b bytes per row. So the
// stream is packed row by row with a straight-line routine per width, and the y-major
// stream order only changes which array row goes to which stream row.
constexpr int streamRowOffset(int y, int x, int bits) { return (y * 16 + x) * 2 * bits; }
constexpr int arrayRowOffset(int y, int x) { return x * 256 + y * 16; }

// ---- Encoding ----

constexpr uint32_t kAbsent = 0xFFFFFFFFu;

// id -> palette index, all absent between chunks: only the palette's entries are set and
// reset, so the 256 KiB table is never cleared wholesale.
struct EncodeScratch {
  std::unique_ptr<uint32_t[]> paletteIndex{new uint32_t[65536]};
  EncodeScratch() { std::fill_n(paletteIndex.get(), 65536, kAbsent); }
};

EncodeScratch& encodeScratch() {
  thread_local EncodeScratch scratch;
  return scratch;
}

template <int B>
inline void packRow(const uint16_t* row, const uint32_t* index, uint8_t* out) {
  constexpr int kWords = (kRowCells * B + 63) / 64;
  uint64_t words[kWords] = {};
#pragma GCC unroll 16
  for (int i = 0; i < kRowCells; ++i) {
    const uint64_t v = index[row[i]];
    const int bit = i * B;
    words[bit / 64] |= v << (bit % 64);
    if (bit % 64 + B > 64) words[bit / 64 + 1] |= v >> (64 - bit % 64);
  }
  std::memcpy(out, words, 2 * B);
}

template <int B>
void packCells(const uint16_t* cells, const uint32_t* index, uint8_t* out) {
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) packRow<B>(cells + arrayRowOffset(y, x), index, out + streamRowOffset(y, x, B));
}

using PackFn = void (*)(const uint16_t*, const uint32_t*, uint8_t*);

template <int... B>
constexpr auto makePackers(std::integer_sequence<int, B...>) {
  return std::array<PackFn, sizeof...(B)>{&packCells<B + 1>...};
}
constexpr auto kPackers = makePackers(std::make_integer_sequence<int, kMaxBits>{});

// ---- Decoding ----

// Index stream of one chunk, with slack so a row may be loaded in whole 64-bit words.
struct DecodeScratch {
  std::unique_ptr<uint8_t[]> stream{new uint8_t[512 * kMaxBits + 8]()};
};

DecodeScratch& decodeScratch() {
  thread_local DecodeScratch scratch;
  return scratch;
}

// lut holds kMaxPalette + 1 ids: the palette, then air. Indices are clamped to the last
// entry (only needed above 8 bits) and their maximum is kept to detect ones past the palette.
template <int B>
inline uint32_t unpackRow(const uint8_t* in, const uint16_t* lut, uint16_t* row, uint32_t maxIndex) {
  constexpr int kWords = (kRowCells * B + 63) / 64;
  constexpr uint64_t kMask = (uint64_t{1} << B) - 1;
  uint64_t words[kWords];
  std::memcpy(words, in, sizeof words);
#pragma GCC unroll 16
  for (int i = 0; i < kRowCells; ++i) {
    const int bit = i * B;
    uint64_t v = words[bit / 64] >> (bit % 64);
    if (bit % 64 + B > 64) v |= words[bit / 64 + 1] << (64 - bit % 64);
    const uint32_t index = static_cast<uint32_t>(v & kMask);
    maxIndex = std::max(maxIndex, index);
    if constexpr (B > 8)
      row[i] = lut[std::min<uint32_t>(index, kMaxPalette)];
    else
      row[i] = lut[index];
  }
  return maxIndex;
}

template <int B>
uint32_t unpackCells(const uint8_t* in, const uint16_t* lut, uint16_t* cells) {
  uint32_t maxIndex = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      maxIndex = unpackRow<B>(in + streamRowOffset(y, x, B), lut, cells + arrayRowOffset(y, x), maxIndex);
  return maxIndex;
}

using UnpackFn = uint32_t (*)(const uint8_t*, const uint16_t*, uint16_t*);

template <int... B>
constexpr auto makeUnpackers(std::integer_sequence<int, B...>) {
  return std::array<UnpackFn, sizeof...(B)>{&unpackCells<B + 1>...};
}
constexpr auto kUnpackers = makeUnpackers(std::make_integer_sequence<int, kMaxBits>{});

// Stored id -> this build's id; false when the id has no mapping.
inline bool mapStoredId(uint16_t stored, const std::optional<std::span<const uint16_t>>& remap, uint16_t& id) {
  if (remap) {
    if (stored >= remap->size()) return false;
    id = (*remap)[stored];
    return true;
  }
  id = stored;
  return stored < kChunkCodecIdLimit;
}

inline void markPresent(BlockIdSet& present, uint16_t id) {
  if (id < present.size()) present.set(id);
}

}  // namespace

void encodeChunk(ByteWriter& out, const Chunk& chunk) {
  if (!chunk.blocks) {
    out.writeU8(kModeUniform);
    out.writeU16(chunk.uniformBlock);
    return;
  }
  const uint16_t* cells = chunk.blocks->data();
  uint32_t* index = encodeScratch().paletteIndex.get();

  // Distinct ids; runs of one id are common in terrain and skip the table.
  uint16_t palette[kChunkCells];
  int n = 0;
  uint16_t previous = cells[0];
  index[previous] = 0;
  palette[n++] = previous;
  for (int i = 1; i < kChunkCells; ++i) {
    const uint16_t id = cells[i];
    if (id == previous) continue;
    previous = id;
    if (index[id] == kAbsent) {
      index[id] = 0;
      palette[n++] = id;
    }
  }

  if (n == 1) {
    index[palette[0]] = kAbsent;
    out.writeU8(kModeUniform);
    out.writeU16(palette[0]);
    return;
  }

  std::sort(palette, palette + n);
  for (int i = 0; i < n; ++i) index[palette[i]] = static_cast<uint32_t>(i);

  // A chunk has at most 250 distinct ids in practice; more still packs, up to 12 bits.
  const int bits = std::bit_width(static_cast<unsigned>(n - 1));
  out.writeU8(kModePalette);
  out.writeU16(static_cast<uint16_t>(n));
  out.writeBytes(palette, 2 * static_cast<size_t>(n));
  out.writeU8(static_cast<uint8_t>(bits));
  kPackers[bits - 1](cells, index, out.appendZeros(512 * static_cast<size_t>(bits)));

  for (int i = 0; i < n; ++i) index[palette[i]] = kAbsent;
}

bool decodeChunk(ByteReader& in, Chunk& chunk, std::optional<std::span<const uint16_t>> remap, BlockIdSet* present) {
  const uint8_t mode = in.readU8();
  if (in.failed()) return false;

  if (mode == kModeUniform) {
    const uint16_t stored = in.readU16();
    // A short id is a failure too, not a chunk of air.
    if (in.failed()) return false;
    uint16_t id;
    if (!mapStoredId(stored, remap, id)) {
      in.fail("bad uniform chunk id");
      return false;
    }
    chunk.setUniformBlock(id);
    if (present) {
      present->reset();
      markPresent(*present, id);
    }
    return true;
  }
  if (mode != kModePalette) {
    in.fail("unknown chunk encoding");
    return false;
  }

  const uint16_t n = in.readU16();
  if (in.failed() || n < 2 || n > kMaxPalette) {
    in.fail("bad chunk palette");
    return false;
  }
  uint16_t lut[kMaxPalette + 1] = {};  // past the palette: air
  for (int i = 0; i < n; ++i) {
    if (!mapStoredId(in.readU16(), remap, lut[i])) {
      in.fail("bad chunk palette id");
      return false;
    }
  }
  const uint8_t bits = in.readU8();
  if (in.failed() || bits == 0 || bits > kMaxBits) {
    in.fail("bad chunk bit width");
    return false;
  }
  uint8_t* stream = decodeScratch().stream.get();
  if (!in.readBytes(stream, 512 * static_cast<size_t>(bits))) return false;

  const uint32_t maxIndex = kUnpackers[bits - 1](stream, lut, chunk.mutableBlocks().data());
  if (maxIndex >= n) {
    in.fail("chunk index past its palette");
    return false;
  }
  if (present) {
    present->reset();
    for (int i = 0; i < n; ++i) markPresent(*present, lut[i]);
  }
  return true;
}

}  // namespace world
