/*
 * Backs a chunk's write access and its stamps, and gives the cell step for each face direction. A
 * writer gets an array that no other holder shares, copied or filled from the uniform value first,
 * and a block write takes a fresh stamp.
 */
#include "world/chunk.h"

#include <algorithm>
#include <atomic>

namespace world {

uint64_t nextBlockStamp() {
  // Each thread takes its stamps from a block of its own, so that writers on many
  // threads share no counter between blocks.
  constexpr uint64_t kBlock = 1u << 16;
  static std::atomic<uint64_t> blocksTaken{0};
  thread_local uint64_t next = 0, end = 0;
  // Starting at 1 keeps 0 unused. A block yields 65,535 stamps: the first gives 1 to 65535, the
  // second starts at 65537. Relaxed order is enough because only uniqueness matters.
  if (next == end) {
    next = blocksTaken.fetch_add(1, std::memory_order_relaxed) * kBlock + 1;
    end = next + kBlock - 1;
  }
  return next++;
}

void Chunk::compact() {
  if (!blocks) return;
  const ChunkBlocks& b = *blocks;
  const uint16_t first = b[0];
  for (int i = 1; i < kChunkCells; ++i)
    if (b[i] != first) return;
  // This also takes a new stamp, although every cell still reads the same.
  setUniformBlock(first);
}

ChunkBlocks& Chunk::mutableBlocks() {
  blockStamp = nextBlockStamp();
  if (blocks) {
    if (blocks.use_count() >= 2) blocks = std::make_shared<ChunkBlocks>(*blocks);
    return *blocks;
  }
  // The array is left uninitialised because fill writes every cell next.
  blocks = std::make_shared_for_overwrite<ChunkBlocks>();
  blocks->fill(uniformBlock);
  return *blocks;
}

ChunkLight& Chunk::mutableLight() {
  if (light) {
    if (light.use_count() >= 2) light = std::make_shared<ChunkLight>(*light);
    return *light;
  }
  light = std::make_shared_for_overwrite<ChunkLight>();
  light->fill(uniformLight);
  return *light;
}

core::IVec3 faceOffset(int direction) {
  static constexpr core::IVec3 kOffsets[6] = {{0, -1, 0}, {0, 0, -1}, {-1, 0, 0},
                                              {0, 0, 1},  {1, 0, 0},  {0, 1, 0}};
  if (direction < 0 || direction > 5) return {0, 0, 0};
  return kOffsets[direction];
}

}  // namespace world
