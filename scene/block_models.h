#pragma once
// Blocks that are not cubes (torch, wall torch, signs, sapling, bed, doors): eight slots built
// once at start-up, each as a CPU mesh the chunk mesher copies per placed block and as static
// GPU buffers for doors, dropped and held blocks and icons. Model materials become the
// solid-colour layers 64..75 of the colour array.

#include <array>
#include <cstdint>
#include <vector>

#include "gfx/gfx.h"

namespace scene {

struct BlockModelDef {
  const char* path;  // null: built in code
  float scale;
  float offset[3];
  int32_t fixedLayer;   // -1: the materials' layers
  uint32_t fixedColour;  // 0: each material's own colour
};
inline constexpr int kBlockModelCount = 8;
const std::array<BlockModelDef, kBlockModelCount>& blockModelDefs();

struct BlockModelVertex {
  float position[3];
  float normal[3];
  float uv[2];
  float layer;
};
static_assert(sizeof(BlockModelVertex) == 36);

struct BlockModelMesh {
  std::vector<BlockModelVertex> vertices;
  std::vector<uint16_t> indices;
  uint8_t isBed = 0;
};

struct BlockModelGpu {
  gfx::VertexBufferHandle vertexBuffer;
  gfx::IndexBufferHandle indexBuffer;  // 16-bit
  float boundsMin[3] = {0, 0, 0}, boundsMax[3] = {0, 0, 0};
  float anchor[3] = {0, 0, 0};
  float size = 0;
};

// The 44-byte chunk vertex the GPU copies use: position, normal and tangent bytes, uv,
// then (layer, 0, 0, m) with m = -2 for bed slots and -1 for the others.
struct BlockGpuVertex {
  float position[3];
  uint8_t normal[4];
  uint8_t tangent[4];
  float uv[2];
  float extra[4];
};
static_assert(sizeof(BlockGpuVertex) == 44);  // in gfx::chunkVertexLayout()

std::array<BlockModelMesh, kBlockModelCount>& blockModelMeshes();
std::array<BlockModelGpu, kBlockModelCount>& blockModelGpu();

// Builds every slot; `colourArray` receives the material layers (may be invalid in tests).
void loadBlockModels(gfx::TextureHandle colourArray);
// The CPU meshes only (what loadBlockModels builds before uploading), for tests and tools.
void buildBlockModelMeshes(gfx::TextureHandle colourArray);
std::vector<BlockGpuVertex> blockGpuVertices(const BlockModelMesh& mesh, int slot);

// The 0.12 x 0.62 x 0.12 stick shown when a model file is missing (tilted for the wall torch).
BlockModelMesh fallbackStick(bool tilted);

struct ModelCell {
  int x, y, z, kind;  // kind 6 log, 7 leaves
};
int proceduralModelCells(int x, int y0, int z, int height, int flags, std::vector<ModelCell>& out);
BlockModelMesh proceduralTree();

}  // namespace scene
