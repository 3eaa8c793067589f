#pragma once
// The middle of the frame: the world geometry in its fixed order. Block-model extras of
// the meshed chunks, the quad page upload, the visibility walk and the per-group
// visibility, the mesh layers (opaque, cutout, plants, fire, water with its depth pre-pass), the
// sun map's update, the block outline, the break overlay and the mod scene. Main thread only.

#include <array>
#include <cstdint>

#include "app/chunk_intake.h"
#include "app/frame_begin.h"
#include "client/render_bridge.h"
#include "core/vec.h"
#include "world/block_shape.h"

namespace app {

// The frame's material values of the terrain and water programs.
struct FrameMaterials {
  float eyePos[4], waterParams[4], waterDeep[4], waterAnim[4], waterOrigin[4], lavaAnim[4], lavaOrigin[4];
  float fireAnim[4], glassLayer[4], waterCol2[4], skywaterDeep[4], skywaterCol2[4], cloudOre[4];
  float waterFoam[4], waterFoamShape[4], waterFoamMix[4], waterFoam2[4], waterFoam2Shape[4], waterFoam2Soft[4];
};
// t: seconds of the animation clock; products with the origin are taken in double.
FrameMaterials frameMaterials(core::IVec3 origin, core::Vec3 eyeOffset, float t);
// Seconds since the first call (the clock starts when the values are first computed).
float animationClock();

// The union of a shape's boxes (the first box alone when it has fewer than two); false
// for a shape without boxes.
bool unionBox(const world::BlockShape& shape, core::Vec3& min, core::Vec3& max);
// Scale by the union's extent + 2 grow, then translate to (block - origin) + min - grow.
void boxModelMatrix(float out[16], const world::BlockShape& shape, core::IVec3 block, core::IVec3 origin, float grow);
// The overlay's stage: progress / 0.95, or 1 from 0.95 on.
float breakStage(float progress);

// Calls of the sun map's owner; null entries do nothing.
struct WorldPassHooks {
  void* user = nullptr;
  // Binds the sun-map samplers and uniforms (and the shadow atlas) before a lit draw.
  void (*bindSunMap)(void* user) = nullptr;
  // The map's per-frame rebuild, upload and scan; returns the column changes it took.
  uint64_t (*updateSunMap)(void* user) = nullptr;
};
WorldPassHooks& worldPassHooks();

// The opaque and cutout terrain draw only the face directions of a page that can face
// the eye (true, the default); false draws whole pages, to compare pictures with.
bool& terrainFaceCulling();

struct WorldDrawCounts {
  uint32_t extras = 0, opaque = 0, cutout = 0, fire = 0, water = 0;
  uint32_t plants = 0;  // the plant and crop-card draws, also counted in opaque
  uint32_t groups = 0, visibleGroups = 0;
  bool outline = false, breakOverlay = false, modScene = false;
};

// Samplers and uniforms of the passes, by name (start-up, after the programs).
void createWorldPassUniforms();

// Phases 1 to 10 of the world passes (the sign text, phase 9, is drawn by its own pass) for this frame's values; submitChunksStartNs is when
// the material values were computed (the "gfx.submitchunks" probe runs from there).
WorldDrawCounts drawWorldPasses(ChunkIntake& intake, client::RenderBridge& bridge, const FrameValues& frame,
                                core::IVec3 cameraChunk, const FrameMaterials& materials, int64_t submitChunksStartNs);

}  // namespace app
