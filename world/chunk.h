#pragma once
// A 16 x 16 x 16 cube of block ids and light bytes. Most chunks are one block throughout,
// so a chunk keeps no array while every cell is the same; arrays are shared with other
// threads (mesher, light worker, storage) and copied by the owner before a write while
// anybody else still holds them.

#include <array>
#include <cstdint>
#include <memory>

#include "core/vec.h"

namespace world {

constexpr int kChunkCells = 4096;

using ChunkBlocks = std::array<uint16_t, kChunkCells>;
using ChunkLight = std::array<uint8_t, kChunkCells>;

// Cell index inside both arrays: x outermost, z innermost.
constexpr int cellIndex(int x, int y, int z) { return x * 256 + y * 16 + z; }

// Light byte: high nibble sky, low nibble block.
constexpr uint8_t kFullSky = 0xF0;
constexpr int skyOf(uint8_t light) { return light >> 4; }
constexpr int blockLightOf(uint8_t light) { return light & 15; }

// A new value from a process-wide sequence: never 0, never handed out twice.
uint64_t nextBlockStamp();

class Chunk {
 public:
  // Every write of the block cells goes through the members below (setBlock,
  // setUniformBlock, mutableBlocks, setBlocks), and each gives the chunk a new stamp.
  std::shared_ptr<ChunkBlocks> blocks;  // empty: every cell is uniformBlock
  std::shared_ptr<ChunkLight> light;    // empty: every cell is uniformLight
  uint16_t uniformBlock = 0;
  uint8_t uniformLight = 0;
  uint8_t renderDirty = 1;  // new or changed, not yet handed to the renderer
  uint8_t lightReady = 0;   // light propagation has computed this chunk
  // Names the block cells as they are: no two contents ever had the same stamp, so an
  // answer worked out from this chunk's cells holds while chunk and stamp are the same.
  // A copy keeps the stamp with the cells it copies.
  uint64_t blockStamp = nextBlockStamp();

  bool isUniform() const { return !blocks; }
  bool isLightUniform() const { return !light; }

  uint16_t getBlock(int x, int y, int z) const {
    return blocks ? (*blocks)[cellIndex(x, y, z)] : uniformBlock;
  }
  uint8_t getLight(int x, int y, int z) const {
    return light ? (*light)[cellIndex(x, y, z)] : uniformLight;
  }

  void setUniformBlock(uint16_t id) {
    blocks.reset();
    uniformBlock = id;
    blockStamp = nextBlockStamp();
  }
  // Takes another chunk's cells (the array is shared, not copied).
  void setBlocks(std::shared_ptr<ChunkBlocks> cells, uint16_t uniform) {
    blocks = std::move(cells);
    uniformBlock = uniform;
    blockStamp = nextBlockStamp();
  }
  void setUniformLight(uint8_t value) {
    light.reset();
    uniformLight = value;
  }

  // Drops the block array when all 4,096 ids are equal. Light is never compacted.
  void compact();

  // Writable arrays: a shared array is copied first, a missing one is made from the
  // uniform value. Taking the block array counts as a write of it.
  ChunkBlocks& mutableBlocks();
  ChunkLight& mutableLight();

  // Writes through mutableBlocks() even when the cell already holds id; callers that may
  // repeat a value test getBlock first.
  void setBlock(int x, int y, int z, uint16_t id) {
    if (!blocks && id == uniformBlock) return;
    mutableBlocks()[cellIndex(x, y, z)] = id;
  }
  void setLight(int x, int y, int z, uint8_t value) {
    if (!light && value == uniformLight) return;
    mutableLight()[cellIndex(x, y, z)] = value;
  }
};

// Face directions: 0 -y, 1 -z, 2 -x, 3 +z, 4 +x, 5 +y. Opposites: 0-5, 1-3, 2-4.
core::IVec3 faceOffset(int direction);
constexpr int oppositeFace(int direction) {
  constexpr int kOpposite[6] = {5, 3, 4, 1, 2, 0};
  return kOpposite[direction];
}

}  // namespace world
