/*
 * Makes random chunks and builds, apart from the chunk's own code, the palette bytes a chunk
 * should encode to. expectedEncoding works out palette, bit width and indices, and paletteEncoding
 * lays them out.
 */
#include "tests/support/chunk_bytes.h"

#include <algorithm>
#include <set>

#include "world/byte_writer.h"

namespace testsupport {

// distinct must lie in 1..maxId + 1, or the loop that collects ids never ends or there is none to
// pick.
world::Chunk randomChunk(std::mt19937& rng, int distinct, int maxId) {
  std::uniform_int_distribution<int> pickId(0, maxId);
  std::set<uint16_t> chosen;
  while (static_cast<int>(chosen.size()) < distinct) chosen.insert(static_cast<uint16_t>(pickId(rng)));
  const std::vector<uint16_t> ids(chosen.begin(), chosen.end());
  world::Chunk c;
  world::ChunkBlocks& cells = c.mutableBlocks();
  // The first cells take each id once, so none is missing after the shuffle.
  for (int i = 0; i < world::kChunkCells; ++i) cells[i] = ids[i < distinct ? i : rng() % ids.size()];
  std::shuffle(cells.begin(), cells.end(), rng);
  return c;
}

std::vector<uint8_t> paletteEncoding(const std::vector<uint16_t>& palette, int bits,
                                     const std::vector<uint32_t>& streamIndices) {
  world::ByteWriter w;
  w.writeU8(0);
  w.writeU16(static_cast<uint16_t>(palette.size()));
  for (uint16_t id : palette) w.writeU16(id);
  w.writeU8(static_cast<uint8_t>(bits));
  uint8_t* stream = w.appendZeros(512 * static_cast<size_t>(bits));
  for (int s = 0; s < world::kChunkCells; ++s)
    for (int i = 0; i < bits; ++i)
      if ((streamIndices[s] >> i) & 1) {
        // Bits run from the lowest up and may cross bytes: with 3 bits, cell 3 starts at bit 9,
        // bit 1 of byte 1.
        const int p = s * bits + i;
        stream[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
      }
  return w.take();
}

std::vector<uint8_t> expectedEncoding(const world::Chunk& chunk) {
  const std::set<uint16_t> distinct(chunk.blocks->begin(), chunk.blocks->end());
  const std::vector<uint16_t> palette(distinct.begin(), distinct.end());
  // At least one bit: 1 or 2 ids need 1, 3 need 2, 17 need 5.
  int bits = 1;
  while ((size_t{1} << bits) < palette.size()) ++bits;
  std::vector<uint32_t> indices(world::kChunkCells);
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) {
        const auto it = std::lower_bound(palette.begin(), palette.end(), chunk.getBlock(x, y, z));
        indices[streamIndex(x, y, z)] = static_cast<uint32_t>(it - palette.begin());
      }
  return paletteEncoding(palette, bits, indices);
}

}  // namespace testsupport
