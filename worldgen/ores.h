#pragma once
// Ore veins: short chains of overlapping balls of one ore block that replace stone,
// placed from a table of thirteen ore kinds. Veins are generated per ore cell of 16
// blocks (the cells coincide with chunks) into a sorted list of vein blocks kept in
// the shared ores cache; a chunk gathers the blocks of the 27 cells around it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "world/chunk.h"
#include "world/gen_features.h"
#include "worldgen/noise.h"

namespace worldgen {

struct OreBlock {
  int32_t x = 0, y = 0, z = 0;  // world block coordinates
  uint16_t block = 0;
};

// The vein blocks of one ore cell, sorted by x, y, z, without duplicates; immutable once
// built and shared.
struct OreCell {
  std::vector<OreBlock> blocks;

  size_t heapBytes() const { return blocks.capacity() * sizeof(OreBlock); }
};

struct OreDef {
  uint16_t block;
  int32_t veinSize;       // the vein has veinSize + 1 balls
  float veinsPerColumn;   // expected veins in a 16 x 16 column of cells over the range
  int32_t minY;           // lowest start y
  int32_t maxY;           // veins start below maxY - 5
};

// In priority order: where veins of two rows meet, the earlier row wins.
inline constexpr int kOreKinds = 13;
extern const OreDef kOreDefs[kOreKinds];

std::shared_ptr<const OreCell> oreCellFor(int32_t cx, int32_t cy, int32_t cz);

// Drops this thread's references to the ore cells of its recent chunks.
void releaseThreadOreCells();

// Fills an empty list with the cell's vein blocks, sorted and without duplicates.
void computeOreCell(std::vector<OreBlock>& out, int32_t cx, int32_t cy, int32_t cz);

// The first half of computeOreCell: every row's veins, in table order, unsorted and with
// the repeats of overlapping balls.
void appendOreVeins(std::vector<OreBlock>& out, int32_t cx, int32_t cy, int32_t cz);

// Appends the blocks of one vein centred at (x, y, z).
void traceOreVein(GenRandom& stream, std::vector<OreBlock>& out, const OreDef& def, float x, float y, float z);

// Empties the list and fills it with every vein block inside the chunk whose lowest
// corner is (x, y, z).
void gatherOres(std::vector<OreBlock>& out, int32_t x, int32_t y, int32_t z);

// Writes each listed block where the chunk holds stone. With gravelDepth > 0, a block in
// a column whose surface is gravel is written only at y <= floor(height) - gravelDepth.
void placeOreBlocks(world::ChunkBlocks& blocks, const std::vector<OreBlock>& ores,
                    const world::GenFeatures& features, int32_t x, int32_t y, int32_t z, int32_t gravelDepth);

}  // namespace worldgen
