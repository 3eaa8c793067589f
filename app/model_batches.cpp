/*
 * Gathers a frame's instanced models into batches and submits each batch as instanced draws.
 * Callers look up a batch by its buffers and drawing options and append instances;
 * submitInstanceBatches then copies them into a per-frame buffer and draws them opaque or
 * translucent, with outline and shadow where they apply. The batch list is shared, unlocked state
 * that outlives the frame, so resetInstanceBatches has to run before the next frame's models are
 * added, or the old ones are drawn again. The uniforms must be created before the first
 * submission.
 */
#include "app/model_batches.h"

#include <cstring>

#include "app/client_assets.h"
#include "app/frame_begin.h"
#include "app/render_view.h"
#include "app/shadow_cascades.h"
#include "app/world_passes.h"
#include "mesh/chunk_models.h"
#include "scene/model_shading.h"

namespace app {

namespace {

struct BatchUniforms {
  gfx::UniformHandle lavaAnim, lavaOrigin, fireAnim, variantSets;
};
BatchUniforms& batchUniforms() {
  static BatchUniforms u;
  return u;
}

// Ten ramps of four colours, each from dark to light, so ramp m starts at entry 4 * m: gold, the
// second, starts at 4. The length of 40 must match the count passed with the moltenRamp uniform.
constexpr std::array<uint32_t, 40> kMoltenHex = {
    0x6e4238, 0xa87264, 0xd09c88, 0xfad8c8,  // iron
    0xb27812, 0xe3a824, 0xf7d24a, 0xfff4b0,  // gold
    0x8c3a1c, 0xc8663a, 0xe89464, 0xffd0b0,  // copper
    0x6e7682, 0xa2aab6, 0xcbd2dc, 0xf6f9ff,  // tin
    0x0e2c74, 0x1f52b8, 0x3e80e8, 0xa8d0ff,  // cobalt
    0x7a4418, 0xb8783a, 0xdca25e, 0xffe0b0,  // bronze
    0x9c5a3c, 0xd08a62, 0xedb48c, 0xffe6cc,  // rose gold
    0x1e2a48, 0x3c5484, 0x6a88bc, 0xc0d4f4,  // blue steel
    0x34363a, 0x5e6268, 0x8e949a, 0xd0d4d8,  // steel
    0x141312, 0x2a2826, 0x46423e, 0x7a746c,  // no metal
};

// Widened to 64 bits before the shift, because a uint8_t is otherwise shifted as an int and high
// state bits would be lost.
uint64_t cullBits(uint8_t cullMode) { return uint64_t(cullMode) << gfx::kStateCullShift; }

}  // namespace

std::vector<InstanceBatch>& instanceBatches() {
  static std::vector<InstanceBatch> list;
  return list;
}

// Keeps the batches and their vectors' capacity, so a steady scene does not allocate again each
// frame. castsShadow must be cleared here because addInstance only ever raises it.
void resetInstanceBatches() {
  for (InstanceBatch& b : instanceBatches()) {
    b.instances.clear();
    b.castsShadow = 0;
  }
}

// Alpha is compared exactly, so models at 0.5 and 0.25 land in separate batches. The returned
// reference holds only until a later call adds a batch, as the list may then move in memory.
InstanceBatch& findInstanceBatch(uint16_t vb, uint16_t ib, uint8_t cull, uint8_t flatWhite, uint16_t outline,
                                 float alpha) {
  std::vector<InstanceBatch>& list = instanceBatches();
  for (InstanceBatch& b : list)
    if (b.vertexBuffer == vb && b.indexBuffer == ib && b.cullMode == cull && b.alpha == alpha &&
        b.flatWhite == flatWhite && b.outlineBuffer == outline)
      return b;
  InstanceBatch& b = list.emplace_back();
  b.vertexBuffer = vb, b.indexBuffer = ib, b.cullMode = cull, b.flatWhite = flatWhite, b.outlineBuffer = outline;
  b.alpha = alpha;
  return b;
}

// Shadow casting is not part of the batch key: a single casting instance makes the whole batch
// cast. The returned reference is good until the next instance is added to the same batch.
ModelInstance& addInstance(InstanceBatch& batch, bool castsShadow) {
  batch.castsShadow |= castsShadow ? 1 : 0;
  return batch.instances.emplace_back(ModelInstance{});
}

const std::array<std::array<float, 4>, 40>& moltenRampColors() {
  static const std::array<std::array<float, 4>, 40> table = [] {
    std::array<std::array<float, 4>, 40> t{};
    for (size_t i = 0; i < t.size(); ++i) {
      const uint32_t c = kMoltenHex[i];
      // Splits 0xRRGGBB into channels from 0 to 1: 0x6e4238 gives 110, 66 and 56, so about 0.431,
      // 0.259 and 0.220, with alpha 1.
      t[i] = {float((c >> 16) & 255) / 255.0f, float((c >> 8) & 255) / 255.0f, float(c & 255) / 255.0f, 1.0f};
    }
    return t;
  }();
  return table;
}

void createInstanceBatchUniforms() {
  scene::createModelShadingUniforms();
  BatchUniforms& u = batchUniforms();
  u.lavaAnim = gfx::createUniform("u_lavaAnim", gfx::UniformType::Vec4);
  u.lavaOrigin = gfx::createUniform("u_lavaOrigin", gfx::UniformType::Vec4);
  u.fireAnim = gfx::createUniform("u_fireAnim", gfx::UniformType::Vec4);
  // Sixteen vectors, the same count that submitInstanceBatches uploads from the variant table.
  u.variantSets = gfx::createUniform("u_variantSets", gfx::UniformType::Vec4, 16);
}

InstanceSubmitCounts submitInstanceBatches(const InstanceSubmitContext& c) {
  InstanceSubmitCounts n;
  const scene::ModelShadingUniforms& su = scene::modelShadingUniforms();
  const BatchUniforms& bu = batchUniforms();
  const uint64_t writeAll = gfx::kStateWriteRgb | gfx::kStateWriteA | gfx::kStateWriteZ | gfx::kStateDepthTestLess;
  for (const InstanceBatch& b : instanceBatches()) {
    if (b.instances.empty()) continue;
    // The buffer may have room for fewer instances than the batch holds; then only the first avail
    // are copied and drawn this frame, and with no room the batch is skipped.
    const uint32_t avail = gfx::getAvailInstanceDataBuffer(uint32_t(b.instances.size()), sizeof(ModelInstance));
    if (avail == 0) continue;
    gfx::InstanceDataBuffer idb;
    if (!gfx::allocInstanceDataBuffer(&idb, avail, sizeof(ModelInstance))) continue;
    std::memcpy(idb.data, b.instances.data(), size_t(avail) * sizeof(ModelInstance));
    n.instances += avail;
    const gfx::VertexBufferHandle vb{b.vertexBuffer};
    const gfx::IndexBufferHandle ib{b.indexBuffer};
    const uint64_t cull = cullBits(b.cullMode);

    // Common bindings.
    gfx::setVertexBuffer(0, vb);
    gfx::setIndexBuffer(ib);
    gfx::setInstanceDataBuffer(&idb);
    scene::bindModelTextures(c.colourArray, c.normalArray, c.lightmap, c.lavaPattern);
    const float zero[4] = {0, 0, 0, 0};
    const float cel[4] = {b.castsShadow ? 1.0f : 0.0f, c.rawSun[0], c.rawSun[1], c.rawSun[2]};
    gfx::setUniform(su.hurt, zero);
    gfx::setUniform(su.cel, cel);
    if (c.bindSunMap) c.bindSunMap(c.user);
    gfx::setUniform(bu.lavaAnim, c.lavaAnim);
    gfx::setUniform(bu.lavaOrigin, c.lavaOrigin);
    gfx::setUniform(bu.fireAnim, c.fireAnim);
    gfx::setUniform(bu.variantSets, mesh::variantSetTable().data(), 16);
    gfx::setUniform(su.moltenRamp, moltenRampColors().data(), 40);

    if (b.alpha < 1.0f) {
      const float itemAlpha[4] = {b.alpha, b.flatWhite ? 1.0f : 0.0f, 0, 0};
      gfx::setUniform(su.itemAlpha, itemAlpha);
      // Depth is written first without colour, and the blend pass then draws only where depth is
      // equal. Just the nearest surface is blended, so a model's own back parts do not show
      // through it.
      gfx::setState(gfx::kStateWriteZ | gfx::kStateDepthTestLess | cull);
      // Nothing is discarded here, so the second submission reuses the same buffers, textures and
      // uniforms.
      gfx::submit(kViewItemBlendDepth, c.blend, 0, gfx::kDiscardNone);
      gfx::setState(gfx::kStateWriteRgb | gfx::kStateDepthTestEqual | gfx::kStateBlendAlpha |
                    gfx::kStateBlendIndependent | cull);
      gfx::submit(kViewItemBlend, c.blend, 0, gfx::kDiscardAll);
      n.translucent += 2;
    } else {
      gfx::setState(writeAll | cull);
      gfx::submit(kViewForward, c.opaque, 0, gfx::kDiscardAll);
      ++n.opaque;
      if (b.outlineBuffer != gfx::kInvalidHandle && c.outline.valid()) {
        // The opaque submission discarded the bindings, so they are set again. The outline shares
        // the model's index buffer, so its vertices must be in the same order.
        gfx::setVertexBuffer(0, gfx::VertexBufferHandle{b.outlineBuffer});
        gfx::setIndexBuffer(ib);
        gfx::setInstanceDataBuffer(&idb);
        gfx::setTexture(scene::kStageTexColor, su.texColor, c.colourArray);
        gfx::setState(writeAll | gfx::kStateCullCcw);
        gfx::submit(kViewForward, c.outline, 0, gfx::kDiscardAll);
        ++n.outlines;
      }
    }
    // Needs both the batch's flag and the context's. Translucent batches reach this line too, and
    // the instance data already filled is used again.
    if (b.castsShadow && c.shadows) n.shadow += submitInstancedShadowCasters(c.shadow, idb, vb, ib, cull);
  }
  return n;
}

InstanceSubmitContext clientInstanceSubmitContext(const float lavaAnim[4], const float lavaOrigin[4],
                                                  const float fireAnim[4]) {
  const ClientAssets& a = clientAssets();
  InstanceSubmitContext c;
  c.opaque = a.programs[16];
  c.blend = a.programs[19];
  c.outline = a.programs[21];
  c.shadow = a.programs[29];
  c.colourArray = a.colourArray;
  c.normalArray = a.normalArray;
  c.lightmap = a.lightLut;
  c.lavaPattern = a.lavaHeat;
  const scene::Vec3f sun = frameValues().rawSun;
  c.rawSun[0] = sun.x, c.rawSun[1] = sun.y, c.rawSun[2] = sun.z;
  // The size comes from the destination member, because an array parameter is really a pointer and
  // its sizeof would be that of the pointer.
  std::memcpy(c.lavaAnim, lavaAnim, sizeof(c.lavaAnim));
  std::memcpy(c.lavaOrigin, lavaOrigin, sizeof(c.lavaOrigin));
  std::memcpy(c.fireAnim, fireAnim, sizeof(c.fireAnim));
  const WorldPassHooks& h = worldPassHooks();
  c.bindSunMap = h.bindSunMap;
  c.user = h.user;
  return c;
}

}  // namespace app
