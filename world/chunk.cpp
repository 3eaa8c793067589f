#include "world/chunk.h"

#include <algorithm>

namespace world {

void Chunk::compact() {
  if (!blocks) return;
  const ChunkBlocks& b = *blocks;
  const uint16_t first = b[0];
  for (int i = 1; i < kChunkCells; ++i)
    if (b[i] != first) return;
  setUniformBlock(first);
}

ChunkBlocks& Chunk::mutableBlocks() {
  if (blocks) {
    if (blocks.use_count() >= 2) blocks = std::make_shared<ChunkBlocks>(*blocks);
    return *blocks;
  }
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
