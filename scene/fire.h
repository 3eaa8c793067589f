#pragma once
// Burning blocks drawn as procedural flames: six tongues per fire cell, their shape a
// hash of the cell's world position and of a 12 Hz animation step, every pixel found by
// casting the view ray against them.
//
// Two paths. The plain one draws mesh layer 3 with fs_fire, which rebuilds the tongues
// for every pixel (the caller does it when drawFire returns -1). The cached one gathers
// the visible fire cells once a frame, lets a compute program write each cell's tongues
// into a shape texture at most once per animation step, and draws each cell as six small
// flame meshes or, when it touches the near plane, as the six faces of its box.
// "QUARVEL_FIRE_CACHE" and "QUARVEL_FIRE_MESH" set to a value starting with '0' turn the
// cache and the meshes off; both are read once, at the first draw. Main thread only.

#include <cstdint>
#include <vector>

#include "core/vec.h"
#include "gfx/handles.h"
#include "scene/fire_cells.h"

namespace scene {

constexpr uint16_t kFireView = 1;
constexpr uint16_t kFireComputeView = 27;

// What the cached path needs of the renderer. Tests may put their own in place.
struct FireCaps {
  bool compute = false;
  bool rgba32fImages = false;  // 2D texture, image read and image write
  uint32_t maxTextureSize = 0;
};
void setFireCapsOverride(const FireCaps* caps);  // null: the renderer's own

// The frame's inputs beyond the pages: the unit quad of the quad layers.
struct FireDrawInputs {
  gfx::VertexBufferHandle unitQuadVertices;
  gfx::IndexBufferHandle unitQuadIndices;
};

// Once: the switches, the capabilities, the programs and buffers; later calls return the
// stored cache switch.
bool setupFire();
// -1: draw layer 3 with fs_fire; otherwise the submissions made (0, 1 or 2). frustum:
// six planes (a, b, c, d), relative to the render origin, in the order left, right,
// bottom, top, near, far.
int drawFire(core::IVec3 renderOrigin, const float fireAnim[4], const float frustum[24], const FirePage* pages,
             size_t pageCount, const FireDrawInputs& inputs);
// Destroys the cache, the buffers, the programs and the uniforms, each only if valid, and
// forgets the switches: a later call sets up anew.
void destroyFire();
void resetFire();  // the same, by the name the tests use

bool fireCacheEnabled();
bool fireMeshEnabled();

// The cached path's state after the last drawFire, for tests.
struct FireCacheView {
  uint16_t capacity = 0;
  uint32_t cellCount = 0, boxInstances = 0, bodyInstances = 0;
  float cacheUniform[4] = {0, 0, 0, 0};
  bool uploaded = false, rebuilt = false;
  const std::vector<core::IVec3>* cells = nullptr;
  const std::vector<uint8_t>* boxFlags = nullptr;
  const std::vector<float>* boxData = nullptr;   // eight floats per box instance
  const std::vector<float>* bodyData = nullptr;  // eight floats per body instance
};
FireCacheView fireCacheView();

// Capacity for count cells: 64, 128, ... (at least count), at most limit.
uint16_t fireCapacityFor(size_t count, uint32_t limit);
// A cell drawn as box faces: it reaches to within 0.01 of the near plane or lies behind.
bool fireCellTouchesNear(const float nearPlane[4], core::IVec3 cellRelative);
// Window depth of a clip-space point: z / w mapped from -1..1 to 0..1 when the renderer's
// clip depth is -1..1 (homogeneous), z / w itself otherwise. The fire programs write
// gl_FragDepth this way on the GL back end.
float fireWindowDepth(float clipZ, float clipW, bool homogeneousDepth);

// The body mesh: 31 vertices (vertex i at (i, 0, 0)) and 165 indices.
void fireBodyMesh(std::vector<float>& vertices, std::vector<uint16_t>& indices);

}  // namespace scene
