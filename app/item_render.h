#pragma once
// How any item or block id is drawn outside the terrain: which mesh (item model, block
// model, block cube or shaped-block mesh, the boat, a built-in extruded shape), which
// texture layers, its first-person and in-hand placement, alpha, culling and size. Every
// drawer of items asks itemRenderInfo(id). The mapping functions are pure; the meshes come
// from start-up (loadClientAssets).

#include <array>
#include <cstdint>

#include "gfx/handles.h"
#include "scene/extruded_shapes.h"
#include "scene/model_vertex.h"

namespace app {

enum ItemRenderKind : int32_t {
  kKindNone = -1,
  kKindBlockModel = 0,
  kKindBlock = 1,
  kKindTool = 2,
  kKindGem = 3,
  kKindBucket = 4,
  kKindBoat = 5,
  kKindSeeds = 6,
  kKindWheat = 7,
  kKindArm = 8,
  kKindCotton = 9,
};
const char* itemKindLabel(int32_t kind);  // "BLOCKMODEL" ... "COTTON", "-" for none

struct ItemRenderInfo {
  gfx::VertexBufferHandle vertexBuffer, outlineVertexBuffer;
  gfx::IndexBufferHandle indexBuffer;
  float viewOffset[3] = {0, 0, 0}, viewRotation[3] = {0, 0, 0}, viewScale = 1;
  float pivot[3] = {0, 0, 0};
  float viewYaw = 0;
  float swingAngles[3] = {20, 20, 80}, swingShift[3] = {0.4f, 0.2f, 0.2f}, swingExtra[2] = {0, 0};
  float swingPivot[3] = {0, 0, 0};
  const char* kindLabel = "-";
  int32_t kind = kKindNone;
  float textureLayer = -1;
  uint8_t useFaceLayers = 0;
  float faceLayers[6] = {0, 0, 0, 0, 0, 0};  // +z, -z, +y, -y, +x, -x
  int32_t faceFirstIndex[6] = {0, 0, 0, 0, 0, 0}, faceIndexCount[6] = {0, 0, 0, 0, 0, 0};
  float size = 1;
  float handOffset[3] = {0, 0, 0}, handRotation[3] = {0, 0, 0}, handScale = 0;
  uint8_t cull = 1;
  float alpha = 1;
  uint8_t translucentBoots = 0;
  uint8_t valid = 0;
};

ItemRenderInfo itemRenderInfo(uint16_t id);
ItemRenderInfo handRenderInfo();
float itemTextureLayer(uint16_t id);
int toolModelIndex(uint16_t id);
int itemMeshFor(uint16_t id);  // shape slot 0..15
uint16_t familyItemTextureId(uint16_t id);
int ingotVariant(uint16_t id);
float boatModelSize();
std::array<float, 3> boatModelCentre();

// The block item cube: 24 vertices (four a face, +z, -z, +y, -y, +x, -x) with tangents, and
// its 36 indices. The break overlay draws the same cube.
const std::array<scene::ModelVertex, 24>& blockItemCubeVertices();
const std::array<uint32_t, 36>& blockItemCubeIndices();

struct ShapedItemMesh {
  uint16_t blockId = 0;
  gfx::VertexBufferHandle vertexBuffer;
  gfx::IndexBufferHandle indexBuffer;
  uint32_t faceFirstIndex[6] = {0, 0, 0, 0, 0, 0}, faceIndexCount[6] = {0, 0, 0, 0, 0, 0};
};
inline constexpr std::array<uint16_t, 9> kShapedItemBlocks = {96, 104, 112, 120, 122, 124, 126, 130, 134};
std::array<ShapedItemMesh, 9>& shapedItemMeshes();
// The geometry of one shaped block's item mesh (stairs, slabs, vertical slabs).
void shapedItemGeometry(uint16_t blockId, std::vector<scene::ModelVertex>& vertices, std::vector<uint32_t>& indices,
                        uint32_t faceFirstIndex[6], uint32_t faceIndexCount[6]);
void buildShapedItemMesh(uint16_t blockId, ShapedItemMesh& out);

}  // namespace app
