#pragma once
// The eleven glTF item models (tools, tool heads, ingots) with their placement for the
// three ways an item is shown (dropped, first person, in a humanoid's hand), the normal
// adjustments that keep their pixel-art faces crisp, and their outline meshes.

#include <array>
#include <cstdint>
#include <vector>

#include "gfx/handles.h"
#include "scene/model_vertex.h"

namespace scene {

struct ItemModel {
  gfx::VertexBufferHandle vertexBuffer;
  gfx::IndexBufferHandle indexBuffer;  // 32-bit
  float boundsMin[3] = {0, 0, 0}, boundsMax[3] = {0, 0, 0};
  float size = 1, centreY = 0;
  float dropRotation[3] = {0, 0, 0};
  float viewOffset[3] = {0, 0, 0}, viewRotation[3] = {0, 0, 0}, viewScale = 1;
  float handOffset[3] = {0, 0, 0}, handRotation[3] = {0, 0, 0}, handScale = 0;
  float scale[3] = {1, 1, 1};
  float viewYaw = 0;
  int32_t headMaterial = -1, handleMaterial = -1;
  uint8_t snapNormals = 0, hasOutline = 0;
  gfx::VertexBufferHandle outlineVertexBuffer;  // shares indexBuffer
  bool loaded() const { return vertexBuffer.valid(); }
};
inline constexpr int kItemModelSlots = 11;
std::array<ItemModel, kItemModelSlots>& itemModels();

// The built-in parameters of every slot (heads copy their tool's whole record), no buffers.
void initItemModelDefaults();

// Snap face normals to the axes: with materials, triangles not of the head material; without,
// triangles inside the head box. Shared vertices are split per class.
void classifyToolFaces(std::vector<ModelVertex>& vertices, std::vector<uint32_t>& indices,
                       std::vector<uint16_t>& vertexMaterials, int headMaterial);
// The banded shading normals and tangents of a blade's flat sides.
void smoothBladeNormals(std::vector<ModelVertex>& vertices, std::vector<uint32_t>& indices,
                        std::vector<uint16_t>& vertexMaterials, int headMaterial, int handleMaterial);
// A copy of the vertices with normals averaged over welded positions (the inverted hull).
std::vector<ModelVertex> buildOutlineMesh(const std::vector<ModelVertex>& vertices, const std::vector<uint32_t>& indices);

// The CPU side of loading one slot: load, scale, adjust, measure. False when the file failed
// (logged "item model %d: failed to load %s").
bool prepareItemModel(int slot, const char* path, std::vector<ModelVertex>& vertices, std::vector<uint32_t>& indices);
// Every slot in order 0..10 from the paths of model_files.h under the asset root, uploaded.
void loadItemModels();

// What an outline draw binds, set once at start-up.
struct ToolOutlineResources {
  gfx::ProgramHandle program;
  gfx::UniformHandle texColor, lightParams;
  gfx::TextureHandle colourArray;
};
ToolOutlineResources& toolOutlineResources();
void drawToolOutline(gfx::ViewId view, const float* transform, gfx::VertexBufferHandle outlineVertexBuffer,
                     gfx::IndexBufferHandle indexBuffer, float textureLayer);

}  // namespace scene
