#pragma once
// The byte form of a chunk's block ids, shared by chunk-batch messages and region files.
// Light is not encoded; receivers recompute it.
//
// Uniform: u8 1, u16 id. Palette: u8 0, u16 n (2..256), n u16 ids, u8 bits per index b
// (1..16), then 512 * b bytes holding 4,096 b-bit indices least significant bit first,
// cells in y-major order (y * 256 + x * 16 + z), unlike the chunk's x-major arrays.

#include <bitset>
#include <cstdint>
#include <optional>
#include <span>

namespace world {

class ByteReader;
class ByteWriter;
class Chunk;

// Without a remap table, stored ids must lie below this.
constexpr uint32_t kChunkCodecIdLimit = 250;

// The block ids a decoded chunk names (its palette, or its one uniform id).
using BlockIdSet = std::bitset<256>;

// Appends the chunk's encoding: uniform when every cell holds one id, otherwise a sorted
// palette with the fewest bits per index.
void encodeChunk(ByteWriter& out, const Chunk& chunk);

// Reads one encoding into the chunk. remap, when given, maps each stored id (its index)
// to this build's id; present, when given, is cleared and receives the decoded palette
// ids below 256. On false the reader is failed and its line written; a malformed header,
// palette or a short index stream leaves the chunk untouched, while an index past the
// palette leaves the decoded cells with air in its place.
bool decodeChunk(ByteReader& in, Chunk& chunk, std::optional<std::span<const uint16_t>> remap = std::nullopt,
                 BlockIdSet* present = nullptr);

}  // namespace world
