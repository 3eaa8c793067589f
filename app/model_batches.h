#pragma once
// Instanced model batches: every small model the frame shows in numbers (dropped items,
// block entities, tank lava, molten metal, ingots, doors) becomes one 96-byte instance in
// the batch of its mesh and render state; after the collecting steps every batch is drawn
// once per view with one instanced draw. Main thread only.
//
// Per frame: resetInstanceBatches(), the collecting steps add instances, then
// submitInstanceBatches(). The batch list keeps every key ever used, in the order keys
// first occurred; each batch's instance array keeps its capacity.

#include <array>
#include <cstdint>
#include <vector>

#include "gfx/gfx.h"

namespace app {

// The per-instance attributes i_data0..5 of vs_bump_inst.
struct ModelInstance {
  float row0[4], row1[4], row2[4];  // the 3 x 4 model matrix, relative to the render origin
  float skyLight, blockLight;       // 0..15
  float useVertexLayers;            // 1: layer and light term from the mesh's vertices
  float reserved0;
  float faceLayers[6];  // +x, -x, +y, -y, +z, -z
  float reserved1[2];
};
static_assert(sizeof(ModelInstance) == 96);

struct InstanceBatch {
  uint16_t vertexBuffer = gfx::kInvalidHandle;
  uint16_t indexBuffer = gfx::kInvalidHandle;
  uint8_t cullMode = 0;  // 0 none, 1 cull clockwise faces
  std::vector<ModelInstance> instances;
  uint8_t castsShadow = 0;
  uint16_t outlineBuffer = gfx::kInvalidHandle;
  float alpha = 1;  // below 1: translucent
  uint8_t flatWhite = 0;
};

// The process-wide list, in submission order.
std::vector<InstanceBatch>& instanceBatches();

// Empties every batch (keeping capacity) and clears its shadow flag.
void resetInstanceBatches();
// The batch of that key, appended when new. The reference lasts until the next call.
InstanceBatch& findInstanceBatch(uint16_t vertexBuffer, uint16_t indexBuffer, uint8_t cullMode, uint8_t flatWhite,
                                 uint16_t outlineBuffer, float alpha);
// ORs the shadow flag in and appends one zero-filled instance for the caller to fill.
ModelInstance& addInstance(InstanceBatch& batch, bool castsShadow);

// Forty colours, four per molten metal kind 1..10 (dark to bright), sent as u_moltenRamp.
const std::array<std::array<float, 4>, 40>& moltenRampColors();

// What a submission binds besides the batches: programs, textures and the frame's values.
struct InstanceSubmitContext {
  gfx::ProgramHandle opaque, blend, outline, shadow;  // shadow: vs_shadow_map_inst + fs_shadow_map
  gfx::TextureHandle colourArray, normalArray, lightmap, lavaPattern;
  float rawSun[3] = {0.8f, 0.6f, 0.2f};
  float lavaAnim[4] = {}, lavaOrigin[4] = {}, fireAnim[4] = {};
  void (*bindSunMap)(void* user) = nullptr;
  void* user = nullptr;
  bool shadows = true;  // the cascades are drawn this frame
};

struct InstanceSubmitCounts {
  uint32_t opaque = 0, translucent = 0, outlines = 0, shadow = 0;  // draws
  uint32_t instances = 0;  // instances drawn (after truncation)
};

// Samplers and uniforms of the submission, by name (start-up, once a renderer runs).
void createInstanceBatchUniforms();
// Every non-empty batch once per view: forward (or the two translucent views), its
// outline, and the three cascades when it casts.
InstanceSubmitCounts submitInstanceBatches(const InstanceSubmitContext& context);
// The context of the running client (its assets and the frame's values).
InstanceSubmitContext clientInstanceSubmitContext(const float lavaAnim[4], const float lavaOrigin[4],
                                                  const float fireAnim[4]);

}  // namespace app
