#pragma once
// Dropped items and block entities of the frame snapshot, each one instance in the
// batches: items spin and bob, block entities stand still at full size. A block is a small
// textured cube (or its family's shape, or its block model), a tool its glTF model, a flat
// item its built-in mesh. Main thread only; begins the instanced-model phase of the frame.

#include <cstdint>
#include <vector>

#include "app/chunk_intake.h"
#include "client/frame_snapshot.h"
#include "core/vec.h"
#include "mesh/visibility_walk.h"

namespace app {

// How a record is drawn.
enum class DropMeshClass : uint8_t { None, BlockModel, Cube, Boat, ItemModel, SeedsMesh, FlatMesh };

// The spin angle (radians, about +y) and the height above the position of a dropped
// item at world x, z and animation time t; a block entity has neither.
struct DropMotion {
  float angle = 0, height = 0.5f;
};
DropMotion dropMotion(bool blockEntity, float worldX, float worldZ, float t);

// Texture layers of a dropped block's cube faces, +x, -x, +y, -y, +z, -z.
void cubeFaceLayers(uint16_t blockId, float out[6]);
// Alpha, flat-white flag and blue-steel tool family of an item id.
float dropAlpha(uint16_t itemId);
bool dropFlatWhite(uint16_t itemId);
bool blueSteelFamily(uint16_t itemId);

struct DropCounts {
  uint32_t added = 0, culled = 0, skipped = 0;
};
// Resets the batch list and adds the records of both lists (items, then block entities).
// With meshed given, a record is left out (skipped) until the chunk it is in or the one
// below it is meshed: before that its light is not there and it would hang black in the
// sky where its ground is not drawn yet.
DropCounts collectDroppedItems(const std::vector<client::EntityRenderRecord>& droppedItems,
                               const std::vector<client::EntityRenderRecord>& blockEntities, core::IVec3 origin,
                               const mesh::Frustum& frustum, float t, const ChunkMeshTable* meshed = nullptr);

// An affine map as the three rows of its 3 x 4 matrix (world = rows x (p, 1)). Its makers
// are members: free app::translation(float, float, float) and app::rotationY(float) are the
// figures' inline Mat4 ones, and two functions with one name and one parameter list are one
// symbol to the linker, whatever they return.
struct Affine {
  float r[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  static Affine translation(float x, float y, float z);
  static Affine scaling(float x, float y, float z);
  static Affine rotationX(float radians);
  static Affine rotationY(float radians);  // row 0 = (cos, 0, sin), row 2 = (-sin, 0, cos)
  static Affine rotationZ(float radians);
};
Affine operator*(const Affine& a, const Affine& b);
// The world box of a local box under the map (the instance culling box).
void transformedBox(const Affine& m, const float bmin[3], const float bmax[3], core::Vec3& outMin, core::Vec3& outMax);
// The instance's rows and light from the map and a light byte (zero-filled otherwise).
struct ModelInstance;
void placeInstance(ModelInstance& instance, const Affine& m, uint8_t lightByte);

}  // namespace app
