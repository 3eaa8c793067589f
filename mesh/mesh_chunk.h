#pragma once
// The mesher: one chunk and its 26 neighbours into a MeshResult. Pure; any number of
// threads may mesh different chunks at once.

#include <cstdint>
#include <span>
#include <vector>

#include "mesh/mesh_grid.h"
#include "mesh/mesh_result.h"

namespace mesh {

// neighbours: 27 pointers by neighbourIndex (13 is the centre), null for absent chunks.
// (x, y, z) are the chunk's coordinates; they only seed the grass-tuft hash.
void meshChunk(const world::Chunk& centre, const world::Chunk* const* neighbours, MeshResult& result, int32_t x,
               int32_t y, int32_t z);

// Lowering in ninths of the corner at lattice point (x, z) on top of layer y.
int waterCornerHeight(const MeshGrid& grid, int x, int y, int z, bool skywaterFamily);
int lavaCornerHeight(const MeshGrid& grid, int x, int y, int z);

void columnTopMaps(const MeshGrid& grid, MeshResult& result);
void uniformChunkSummary(uint16_t id, MeshResult& result);
int16_t chunkConnectivity(const MeshGrid& grid);

// Grass tuft layer (4..7) and variant (0..7) of a world cell.
struct TuftChoice {
  int layer, variant;
};
TuftChoice grassTuftOf(int32_t wx, int32_t wy, int32_t wz);

// Block-model meshes by slot (0 standing torch, 1 wall torch, 2 sign, 3 sapling,
// 5 bed foot, 6 bed head), in unit-cell coordinates. Installed once at start-up by the
// scene side before the first mesh; empty slots add nothing.
struct BlockModel {
  std::vector<ChunkVertex> vertices;
  std::vector<uint16_t> indices;
};
inline constexpr int kBlockModelSlots = 7;
void setBlockModels(std::span<const BlockModel> models);
void appendModelInstance(const BlockModel& model, int rotation, int x, int y, int z, int sky, int block,
                         MeshLayer& layer);

}  // namespace mesh
