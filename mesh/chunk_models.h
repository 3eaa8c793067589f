#pragma once
// Block models of chunks (torches, signs, beds, saplings): the mesher writes them as
// triangles of ChunkVertex into layer 0 of a MeshResult. Each chunk keeps them in one
// static vertex and one static index buffer of its own, uploaded once per meshing, and
// each frame every chunk whose model bounds pass the frustum test gets one draw.
// Main thread only.

#include <array>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "core/vec.h"
#include "gfx/gfx.h"
#include "mesh/chunk_groups.h"
#include "mesh/mesh_result.h"
#include "mesh/visibility_walk.h"

namespace mesh {

// The chunks whose hasModels is 1.
using ModelChunkSet = std::unordered_set<core::IVec3, core::IVec3Hash>;

// Replaces the chunk's model buffers with layer's vertices and indices. When either
// buffer cannot be made the chunk keeps its previous models, bounds and flag.
void uploadChunkModels(ModelChunkSet& modelChunks, core::IVec3 chunk, ChunkRenderRecord& record, const MeshLayer& layer);
// At eviction: both buffers destroyed, the chunk out of the set.
void destroyChunkModels(ModelChunkSet& modelChunks, core::IVec3 chunk, ChunkRenderRecord& record);

// The 16 texture-variant rows the block draws upload unchanged into "u_variantSets".
const std::array<float, 64>& variantSetTable();

// Uniform and sampler handles of the block draws, created by name once.
struct TerrainUniforms {
  gfx::UniformHandle texColor, texNormal, lightmap, lavaPattern;
  gfx::UniformHandle lavaAnim, lavaOrigin, fireAnim, smelteryDebug;
  gfx::UniformHandle lightParams, hurt, cel, variantSets;
};
TerrainUniforms createTerrainUniforms();
void destroyTerrainUniforms(TerrainUniforms& u);
// The fixed values block draws use: u_lightParams and u_hurt zero, u_cel (0, 0.8, 0.6,
// 0.2), u_variantSets the table.
void setFixedBlockUniforms(const TerrainUniforms& u);

struct ChunkExtrasContext {
  core::IVec3 origin;
  Frustum frustum;
  uint32_t draws = 0;
  float lavaAnim[4] = {}, lavaOrigin[4] = {}, fireAnim[4] = {};
  float smelteryDebug[32] = {};
  // What the frame's block draws bind.
  gfx::ProgramHandle program;  // vs_bump + fs_forward
  gfx::TextureHandle texColor, texNormal, lightmap, lavaPattern;
  const TerrainUniforms* uniforms = nullptr;
  // The sun map's samplers and uniforms, bound before each draw when set.
  void (*bindSunMap)(void* user) = nullptr;
  void* sunMapUser = nullptr;
};

// One chunk's models: nothing when it has none or their box is outside the frustum.
void submitChunkExtras(ChunkExtrasContext& context, core::IVec3 chunk, const ChunkRenderRecord& record);

// The model pass: submitChunkExtras for every chunk of the set whose record lookup finds
// (a chunk without a record is skipped). Returns the draws it added to the context.
using ChunkRecordLookup = const ChunkRenderRecord* (*)(void* user, core::IVec3 chunk);
uint32_t submitModelPass(ChunkExtrasContext& context, const ModelChunkSet& modelChunks, ChunkRecordLookup lookup,
                         void* user);

}  // namespace mesh
