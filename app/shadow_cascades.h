#pragma once
// The three sun-shadow cascades near the camera: fitted around the eye, snapped to a
// world-fixed texel grid so they do not shimmer, rendered into one 6144 x 2048 depth atlas
// (cascade i in the square from x = 2048 i). Casters submit depth-only draws to views 21,
// 22 and 23; the shading programs read the atlas through u_lightViewProj.

#include <array>

#include "core/vec.h"
#include "gfx/gfx.h"
#include "scene/sky.h"

namespace app {

constexpr int kShadowCascadeCount = 3;
constexpr float kShadowCascadeHalfExtents[kShadowCascadeCount] = {6, 14, 32};
constexpr int kShadowCascadeSize = 2048;
constexpr int kShadowAtlasWidth = kShadowCascadeSize * kShadowCascadeCount;

struct ShadowCascades {
  std::array<std::array<float, 16>, kShadowCascadeCount> view{}, projection{};
  std::array<std::array<float, 16>, 4> lightViewProj{};  // T x projection x view; [3] identity
  std::array<float, 4> params{};                        // u_shadowParams
  std::array<float, 4> lightDir{};                      // u_lightDir
  scene::Vec3f s{}, t{}, light{};                       // the light basis
};

// The cascades of a frame from the render origin, the eye relative to it, the raw sun
// direction and the renderer's depth range and texture origin.
void computeShadowCascades(ShadowCascades& out, core::IVec3 renderOrigin, core::Vec3 eyeOffset, scene::Vec3f rawSun,
                           bool homogeneousDepth, bool originBottomLeft);

struct ShadowCascadeTargets {
  gfx::FrameBufferHandle atlas;
  gfx::UniformHandle lightViewProj, shadowParams, lightDir;
  gfx::ViewId clearView = 20, firstView = 21;
  bool clear = true;  // false when the atlas is known to hold nothing but the cleared depth
};
// Views 20 (clears the atlas, when asked) and 21..23 (one per cascade), and the three
// frame uniforms.
void setupShadowCascades(const ShadowCascades& c, const ShadowCascadeTargets& targets);

// Whether any point of the box [boxMin, boxMin + size] (relative to the render origin)
// can fall inside a cascade as the shading programs test it: false only when, for each
// cascade, all eight corners of the box grown by half a block lie beyond the same side
// of its unit square or past its far depth. Such a box is lit fully by the cascades.
bool boxMeetsCascades(const ShadowCascades& c, const float boxMin[3], float size);

// Whether the atlas may hold casters' depth: true for a new atlas and after a frame that
// drew casters, false after a frame that cleared it and drew none. Clearing 6144 x 2048
// depth texels costs a software renderer some 12 ms a frame, and an atlas already clear
// needs none.
bool& shadowAtlasHolds();
// After the frame's draws are submitted: notes whether any caster reached views 21..23.
void noteShadowCasters();

// The frame's cascades, as the last frame begin left them.
ShadowCascades& frameCascades();

}  // namespace app

namespace app {

// Casters: one model (column-major model matrix relative to the render origin) drawn
// depth-only into views 21..23 with vs_shadow_map + fs_shadow_map; cull as setState's cull
// bits. Instanced casters: the instance rows of vs_bump_inst, vs_shadow_map_inst. Both
// do nothing when the program is invalid; they return the draws submitted.
uint32_t submitShadowCaster(gfx::ProgramHandle program, const float* model, gfx::VertexBufferHandle vertices,
                            gfx::IndexBufferHandle indices, uint64_t cullBits);
uint32_t submitInstancedShadowCasters(gfx::ProgramHandle program, const gfx::InstanceDataBuffer& instances,
                                      gfx::VertexBufferHandle vertices, gfx::IndexBufferHandle indices,
                                      uint64_t cullBits);

}  // namespace app
