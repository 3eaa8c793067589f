#pragma once
// Chunks and chunk encodings for codec tests, built independently of the codec: random
// chunks with a chosen number of distinct ids, and palette encodings packed bit by bit
// with any palette order and width.

#include <cstdint>
#include <random>
#include <vector>

#include "world/chunk.h"

namespace testsupport {

// Stream order of the encoding: y outermost, then x, z innermost.
constexpr int streamIndex(int x, int y, int z) { return y * 256 + x * 16 + z; }

// A chunk with a block array holding exactly `distinct` ids from 0..maxId, shuffled.
world::Chunk randomChunk(std::mt19937& rng, int distinct, int maxId = 249);

// Mode 0, the palette as given, the width, then one index per cell in stream order.
std::vector<uint8_t> paletteEncoding(const std::vector<uint16_t>& palette, int bits,
                                     const std::vector<uint32_t>& streamIndices);

// The bytes the writer must produce for a chunk with a block array and two ids or more:
// the sorted palette and the smallest width.
std::vector<uint8_t> expectedEncoding(const world::Chunk& chunk);

}  // namespace testsupport
