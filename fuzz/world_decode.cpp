// Feeds arbitrary bytes to the byte reader and the chunk decoder. Besides what the
// sanitizers catch (any read outside the input), it checks that every read consumes
// exactly its width and returns the bytes it passed, that a failed reader is spent, and
// that every chunk decoded is re-encoded to one with the same ids.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "world/byte_reader.h"
#include "world/byte_writer.h"
#include "world/chunk.h"
#include "world/chunk_codec.h"

namespace {

using world::BlockIdSet;
using world::ByteReader;
using world::ByteWriter;
using world::Chunk;

void require(bool ok) {
  if (!ok) std::abort();
}

template <class T>
T load(const uint8_t* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// A fixed-width read either returns the bytes under the cursor and consumes them, or
// fails because fewer remain and returns zero.
template <class T, class Read>
void checkFixed(ByteReader& r, const uint8_t* at, uint64_t left, Read read) {
  const T v = read(r);
  if (left >= sizeof(T)) {
    require(!r.failed() && std::memcmp(&v, at, sizeof v) == 0 && r.remaining() == left - sizeof(T));
  } else {
    require(r.failed() && v == T{});
  }
}

void walkReads(const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  std::vector<uint8_t> scratch;
  while (true) {
    const uint8_t op = r.readU8();
    if (r.failed()) break;
    const uint8_t* at = r.cursor();
    const uint64_t left = r.remaining();
    require(at >= data && at <= data + size && left == static_cast<uint64_t>(data + size - at));
    switch (op % 12) {
      case 0: checkFixed<uint8_t>(r, at, left, [](ByteReader& b) { return b.readU8(); }); break;
      case 1: checkFixed<uint16_t>(r, at, left, [](ByteReader& b) { return b.readU16(); }); break;
      case 2: checkFixed<int16_t>(r, at, left, [](ByteReader& b) { return b.readI16(); }); break;
      case 3: checkFixed<uint32_t>(r, at, left, [](ByteReader& b) { return b.readU32(); }); break;
      case 4: checkFixed<int32_t>(r, at, left, [](ByteReader& b) { return b.readI32(); }); break;
      case 5: checkFixed<uint64_t>(r, at, left, [](ByteReader& b) { return b.readU64(); }); break;
      case 6: {
        const float v = r.readF32();
        if (left >= 4) require(!r.failed() && std::memcmp(&v, at, 4) == 0);
        else require(r.failed() && v == 0.0f);
        break;
      }
      case 7: {
        const core::Vec3 v = r.readVec3();
        if (left >= 12) require(!r.failed() && std::memcmp(&v.x, at, 4) == 0 && std::memcmp(&v.z, at + 8, 4) == 0);
        else require(r.failed());
        break;
      }
      case 8: {
        const core::IVec3 v = r.readIVec3();
        if (left >= 12) require(!r.failed() && v.x == load<int32_t>(at) && v.z == load<int32_t>(at + 8));
        else require(r.failed() && v.z == 0);
        break;
      }
      case 9:
      case 10: {
        // Short lengths from the op byte, now and then one just past the input, or one
        // near SIZE_MAX that must fail before it touches the (small) destination.
        const size_t n = op >= 248 ? SIZE_MAX - (op - 248) : op >= 240 ? left + 1 + (op - 240) : op / 12u;
        scratch.assign(op >= 248 ? 16 : n, 0xA5);
        const bool copied = r.readBytes(scratch.data(), n);
        if (n <= left) {
          require(copied && !r.failed() && (n == 0 || std::memcmp(scratch.data(), at, n) == 0));
        } else {
          require(!copied && r.failed());
          for (uint8_t b : scratch) require(b == 0xA5);
        }
        break;
      }
      default: {
        const std::string s = r.readString();
        if (left < 4) {
          require(r.failed() && s.empty());
          break;
        }
        const uint32_t n = load<uint32_t>(at);
        if (n >= 65536 || n > left - 4) {
          require(r.failed() && s.empty());
          break;
        }
        std::string expected;
        for (uint32_t i = 0; i < n; ++i)
          if (at[4 + i] != 0) expected.push_back(static_cast<char>(at[4 + i]));
        require(!r.failed() && s == expected && r.remaining() == left - 4 - n);
        break;
      }
    }
    if (r.failed()) break;
  }
  // Spent for good: nothing remains and every read is zero.
  require(r.failed() && r.remaining() == 0 && r.cursor() == nullptr);
  require(r.readU8() == 0 && r.readU64() == 0 && r.readString().empty() && !r.readBytes(nullptr, 0));
}

// Decodes chunks back to back, as a batch or a region file would.
void decodeChunks(const uint8_t* data, size_t size, std::optional<std::span<const uint16_t>> remap) {
  ByteReader r(data, size);
  for (int k = 0; k < 4 && r.remaining() > 0; ++k) {
    const uint8_t* at = r.cursor();
    const uint64_t left = r.remaining();
    Chunk chunk;
    BlockIdSet present;
    if (!decodeChunk(r, chunk, remap, &present)) {
      require(r.failed() && r.remaining() == 0);
      return;
    }
    const uint64_t used = left - r.remaining();
    require(r.cursor() == at + used);
    if (at[0] == 1) {
      require(used == 3 && chunk.isUniform());
    } else {
      const uint64_t n = load<uint16_t>(at + 1);
      require(used == 4 + 2 * n + 512 * uint64_t{at[3 + 2 * n]});
    }

    // Every id is a mapped one and named in the set; remap tables here map below 250.
    for (int i = 0; i < world::kChunkCells; ++i) {
      const uint16_t id = chunk.blocks ? (*chunk.blocks)[i] : chunk.uniformBlock;
      require(id < world::kChunkCodecIdLimit && present.test(id));
    }

    ByteWriter w;
    encodeChunk(w, chunk);
    ByteReader again(w.bytes());
    Chunk copy;
    require(decodeChunk(again, copy) && again.remaining() == 0);
    for (int i = 0; i < world::kChunkCells; ++i) {
      const uint16_t a = chunk.blocks ? (*chunk.blocks)[i] : chunk.uniformBlock;
      const uint16_t b = copy.blocks ? (*copy.blocks)[i] : copy.uniformBlock;
      require(a == b);
    }
    ByteWriter w2;
    encodeChunk(w2, copy);
    require(w2.bytes() == w.bytes());
  }
}

// A chunk whose cells repeat the input bytes, so short inputs reach every palette width:
// it must round-trip, and every cut of its encoding must fail without touching the chunk.
void roundTripCells(const uint8_t* data, size_t size) {
  if (size == 0) return;
  Chunk chunk;
  world::ChunkBlocks& cells = chunk.mutableBlocks();
  for (int i = 0; i < world::kChunkCells; ++i) cells[i] = data[static_cast<size_t>(i) % size] % 250;
  ByteWriter w;
  encodeChunk(w, chunk);

  Chunk back;
  BlockIdSet present;
  ByteReader r(w.bytes());
  require(decodeChunk(r, back, std::nullopt, &present) && r.remaining() == 0);
  for (int i = 0; i < world::kChunkCells; ++i) {
    require(back.getBlock(i / 256, i / 16 % 16, i % 16) == cells[i]);
    require(present.test(cells[i]));
  }

  const size_t cut = (data[0] * 131u + size) % w.size();
  Chunk untouched;
  untouched.setUniformBlock(7);
  ByteReader shortReader(w.data(), cut);
  require(!decodeChunk(shortReader, untouched) && shortReader.failed());
  require(untouched.isUniform() && untouched.uniformBlock == 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  walkReads(data, size);
  roundTripCells(data, size);
  decodeChunks(data, size, std::nullopt);

  // A remap table whose length the input's last byte picks: tiny, or past 250 entries so
  // that stored ids from 250 up map too.
  const uint8_t last = size ? data[size - 1] : 0;
  std::vector<uint16_t> table(last < 16 ? last : 250u + last);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint16_t>((i * 37 + 11) % 250);
  decodeChunks(data, size, std::span<const uint16_t>(table));
  return 0;
}
