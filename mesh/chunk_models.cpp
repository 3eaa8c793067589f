/*
 * Turns a chunk's model mesh into GPU buffers held by its ChunkRenderRecord, and draws them from
 * there. The record's handles, bounds and hasModels flag change together with the chunk's
 * membership in the ModelChunkSet, so the pass can walk that set instead of every loaded chunk.
 * For each member submitModelPass asks the caller for the record, and submitChunkExtras places,
 * culls and draws it with the bindings in the context. The uniform handles are created before the
 * first draw that points to them and destroyed after the last. Eviction must go through
 * destroyChunkModels while the record still exists, since the record holds the buffer handles.
 */
#include "mesh/chunk_models.h"

#include <algorithm>

#include "gfx/chunk_vertex_layout.h"
#include "world/probes.h"

namespace mesh {

// New buffers are built before the old ones are released, so a failure can return with record and
// set untouched. An empty layer skips the building and leaves both handles invalid, which makes
// the code below drop the old models and take the chunk out of the set.
void uploadChunkModels(ModelChunkSet& modelChunks, core::IVec3 chunk, ChunkRenderRecord& record, const MeshLayer& layer) {
  const auto& v = layer.vertices;
  const auto& idx = layer.indices;
  gfx::VertexBufferHandle vb;
  gfx::IndexBufferHandle ib;
  if (!v.empty() && !idx.empty()) {
    if (!renderBufferFault(RenderBufferKind::ModelVertices))
      vb = gfx::createVertexBuffer(gfx::copy(v.data(), uint32_t(v.size() * sizeof(ChunkVertex))),
                                   gfx::chunkVertexLayout());
    if (vb.valid() && !renderBufferFault(RenderBufferKind::ModelIndices))
      ib = gfx::createIndexBuffer(gfx::copy(idx.data(), uint32_t(idx.size() * sizeof(uint16_t))));
    // One buffer may exist without the other; it is released here because nothing else holds its
    // handle yet.
    if (!vb.valid() || !ib.valid()) {
      if (vb.valid()) gfx::destroy(vb);
      if (ib.valid()) gfx::destroy(ib);
      return;
    }
  }
  if (record.modelVertexBuffer.valid()) gfx::destroy(record.modelVertexBuffer);
  if (record.modelIndexBuffer.valid()) gfx::destroy(record.modelIndexBuffer);
  record.modelVertexBuffer = vb;
  record.modelIndexBuffer = ib;
  // Past the check above both handles are valid or both are invalid, so testing one is enough.
  record.hasModels = vb.valid() ? 1 : 0;
  if (record.hasModels) {
    // Bounds start at the first vertex, not at zero, which would stretch the box to the chunk
    // corner. A valid vertex buffer implies v is not empty.
    for (int a = 0; a < 3; ++a) record.modelBoundsMin[a] = record.modelBoundsMax[a] = v[0].position[a];
    for (const ChunkVertex& cv : v)
      for (int a = 0; a < 3; ++a) {
        record.modelBoundsMin[a] = std::min(record.modelBoundsMin[a], cv.position[a]);
        record.modelBoundsMax[a] = std::max(record.modelBoundsMax[a], cv.position[a]);
      }
    modelChunks.insert(chunk);
  } else {
    modelChunks.erase(chunk);
  }
}

void destroyChunkModels(ModelChunkSet& modelChunks, core::IVec3 chunk, ChunkRenderRecord& record) {
  if (record.modelVertexBuffer.valid()) gfx::destroy(record.modelVertexBuffer);
  if (record.modelIndexBuffer.valid()) gfx::destroy(record.modelIndexBuffer);
  // Cleared handles make a second call destroy nothing.
  record.modelVertexBuffer = {};
  record.modelIndexBuffer = {};
  record.hasModels = 0;
  modelChunks.erase(chunk);
}

const std::array<float, 64>& variantSetTable() {
  static const std::array<float, 64> table = [] {
    std::array<float, 64> t{};
    // Row r fills floats 4r to 4r + 3, so row 12 lands in 48 to 51.
    auto row = [&](int r, float x, float y, float z, float w) {
      t[r * 4 + 0] = x;
      t[r * 4 + 1] = y;
      t[r * 4 + 2] = z;
      t[r * 4 + 3] = w;
    };
    row(0, 31, 5, 4, 1);
    // The first value runs from 36 in row 1 to 46 in row 11.
    for (int r = 1; r <= 11; ++r) row(r, float(35 + r), 1, 2, 0);
    row(12, 47, 8, 1, 2);
    row(13, 55, 8, 1, 2);
    row(14, 2, 1, 2, 1);
    row(15, 3, 1, 2, 1);
    return t;
  }();
  return table;
}

TerrainUniforms createTerrainUniforms() {
  TerrainUniforms u;
  u.texColor = gfx::createUniform("s_texColor", gfx::UniformType::Sampler);
  u.texNormal = gfx::createUniform("s_texNormal", gfx::UniformType::Sampler);
  u.lightmap = gfx::createUniform("s_lightmap", gfx::UniformType::Sampler);
  u.lavaPattern = gfx::createUniform("s_lavaPattern", gfx::UniformType::Sampler);
  u.lavaAnim = gfx::createUniform("u_lavaAnim", gfx::UniformType::Vec4);
  u.lavaOrigin = gfx::createUniform("u_lavaOrigin", gfx::UniformType::Vec4);
  u.fireAnim = gfx::createUniform("u_fireAnim", gfx::UniformType::Vec4);
  // Eight vec4 match the 32 floats of the context's array and the count passed when it is set;
  // u_variantSets likewise has 16 for 64 floats.
  u.smelteryDebug = gfx::createUniform("u_smelteryDebug", gfx::UniformType::Vec4, 8);
  u.lightParams = gfx::createUniform("u_lightParams", gfx::UniformType::Vec4);
  u.hurt = gfx::createUniform("u_hurt", gfx::UniformType::Vec4);
  u.cel = gfx::createUniform("u_cel", gfx::UniformType::Vec4);
  u.variantSets = gfx::createUniform("u_variantSets", gfx::UniformType::Vec4, 16);
  return u;
}

void destroyTerrainUniforms(TerrainUniforms& u) {
  // Pointers are walked so that the handles inside u are reset, not copies of them.
  for (gfx::UniformHandle* h : {&u.texColor, &u.texNormal, &u.lightmap, &u.lavaPattern, &u.lavaAnim, &u.lavaOrigin,
                                &u.fireAnim, &u.smelteryDebug, &u.lightParams, &u.hurt, &u.cel, &u.variantSets}) {
    if (h->valid()) gfx::destroy(*h);
    *h = {};
  }
}

void setFixedBlockUniforms(const TerrainUniforms& u) {
  static const float kZero[4] = {0, 0, 0, 0};
  static const float kCel[4] = {0, 0.8f, 0.6f, 0.2f};
  gfx::setUniform(u.lightParams, kZero);
  gfx::setUniform(u.hurt, kZero);
  gfx::setUniform(u.cel, kCel);
  gfx::setUniform(u.variantSets, variantSetTable().data(), 16);
}

void submitChunkExtras(ChunkExtrasContext& ctx, core::IVec3 c, const ChunkRenderRecord& record) {
  if (record.hasModels != 1) return;
  // Subtracting as integers before converting keeps far chunks exact: chunk x 2000001 with origin
  // x 32000000 gives 32000016 - 32000000 = 16. Unsigned arithmetic lets the difference wrap with
  // defined behaviour.
  const float ox = float(int32_t(uint32_t(16 * c.x) - uint32_t(ctx.origin.x)));
  const float oy = float(int32_t(uint32_t(16 * c.y) - uint32_t(ctx.origin.y)));
  const float oz = float(int32_t(uint32_t(16 * c.z) - uint32_t(ctx.origin.z)));
  const core::Vec3 mn{ox + record.modelBoundsMin[0], oy + record.modelBoundsMin[1], oz + record.modelBoundsMin[2]};
  const core::Vec3 mx{ox + record.modelBoundsMax[0], oy + record.modelBoundsMax[1], oz + record.modelBoundsMax[2]};
  if (!boxInFrustum(ctx.frustum, mn, mx)) return;
  ctx.draws += 1;
  // Translation only, held in the last four floats; the vertices are relative to the chunk corner,
  // as are the bounds tested above.
  const float mtx[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, ox, oy, oz, 1};
  gfx::setTransform(mtx);
  gfx::setVertexBuffer(0, record.modelVertexBuffer);
  gfx::setIndexBuffer(record.modelIndexBuffer);
  // The submit at the end discards the draw's bindings, so they are set again for each chunk.
  if (ctx.uniforms != nullptr) {
    const TerrainUniforms& u = *ctx.uniforms;
    gfx::setTexture(0, u.texColor, ctx.texColor);
    gfx::setTexture(1, u.texNormal, ctx.texNormal);
    gfx::setTexture(2, u.lightmap, ctx.lightmap);
    gfx::setTexture(6, u.lavaPattern, ctx.lavaPattern);
    gfx::setUniform(u.lavaAnim, ctx.lavaAnim);
    gfx::setUniform(u.lavaOrigin, ctx.lavaOrigin);
    gfx::setUniform(u.fireAnim, ctx.fireAnim);
    gfx::setUniform(u.smelteryDebug, ctx.smelteryDebug, 8);
    setFixedBlockUniforms(u);
  }
  if (ctx.bindSunMap != nullptr) ctx.bindSunMap(ctx.sunMapUser);
  // Depth is tested and written without blending, so chunks can come in the set's unspecified
  // order.
  gfx::setState(gfx::kStateWriteRgb | gfx::kStateWriteA | gfx::kStateWriteZ | gfx::kStateDepthTestLess | gfx::kStateCullCw);
  gfx::submit(1, ctx.program, 0, gfx::kDiscardAll);
}

uint32_t submitModelPass(ChunkExtrasContext& ctx, const ModelChunkSet& modelChunks, ChunkRecordLookup lookup,
                         void* user) {
  world::ProbeScope scope(world::kProbeGfxChunkWalk, modelChunks.size());
  // The context's count may already hold earlier draws, so the result is a difference.
  const uint32_t before = ctx.draws;
  // The lookup must not add or remove set members, which could invalidate this iteration.
  for (const core::IVec3& c : modelChunks)
    if (const ChunkRenderRecord* r = lookup(user, c)) submitChunkExtras(ctx, c, *r);
  return ctx.draws - before;
}

}  // namespace mesh
