#pragma once
// Items without a model or a block form are drawn as thin solid cut-outs of their own
// texture: a front and a back cap showing the texture, closed by narrow walls. The
// silhouettes are tables in texture coordinates (scene/shape_tables.h); sixteen shapes are
// built once at start-up into the sixteen slots of shapeMeshes().

#include <array>
#include <cstdint>
#include <vector>

#include "gfx/handles.h"
#include "scene/model_vertex.h"

namespace scene {

struct ShapeMesh {
  gfx::VertexBufferHandle vertexBuffer;
  gfx::IndexBufferHandle indexBuffer;  // 32-bit
  float boxMin[3] = {0, 0, 0};
  float boxMax[3] = {0, 0, 0};
};
inline constexpr int kShapeSlots = 16;
std::array<ShapeMesh, kShapeSlots>& shapeMeshes();

// One closed outline of `count` points (x, y pairs), fanned from its centroid. sideUv null:
// walls take the rim coordinates. Wall normals point out of the shape.
void extrudeOutline(std::vector<ModelVertex>& vertices, std::vector<uint32_t>& indices, const float* points, int count,
                    const float* sideUv, float uvInset, float thickness);
// One triangulated silhouette with its wall segments (x0, y0, x1, y1 each), centred on (cx, cy).
void extrudeSilhouette(std::vector<ModelVertex>& vertices, std::vector<uint32_t>& indices, const float* points,
                       int pointCount, const int32_t* triangleIndices, int indexCount, const float* segments,
                       int segmentCount, float thickness, float uvInset, float cx, float cy);

// Box and two static buffers (the index buffer 32-bit).
ShapeMesh uploadShapeMesh(const std::vector<ModelVertex>& vertices, const std::vector<uint32_t>& indices);
void buildOutlineShape(int slot, const float* points, int count, const float* sideUv, float uvInset);
void buildDoubleOutlineShape(int slot, const float* pointsA, int countA, const float* pointsB, int countB);
void buildTripleOutlineShape(int slot, const float* pointsA, int countA, const float* pointsB, int countB,
                             const float* pointsC, int countC, float uvInset, float thickness, const float* sideUv);
void buildIndexedShape(int slot, const float* points, int pointCount, const int32_t* triangleIndices, int indexCount,
                       const float* segments, int segmentCount, float thickness, float uvInset, float cx, float cy);
void buildCentredIndexedShape(int slot, const float* points, int pointCount, const int32_t* triangleIndices,
                              int indexCount, const float* segments, int segmentCount);

// The geometry of one slot as the start-up builder makes it (before upload).
void shapeGeometry(int slot, std::vector<ModelVertex>& vertices, std::vector<uint32_t>& indices);
// All sixteen slots, in the start-up order 0, 1, 12, 13, 2, 3, 4, 14, 5, 6, 15, 7, 8..11.
void buildShapeMeshes();

}  // namespace scene
