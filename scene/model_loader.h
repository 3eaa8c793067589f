#pragma once
// glTF models (".gltf", ".glb") read through Assimp into one flat vertex list and one 32-bit
// index list, optionally with named parts, per-vertex material numbers and material colours.
// Main thread, start-up only; each call is self-contained.

#include <cstdint>
#include <string>
#include <vector>

#include "scene/model_vertex.h"

namespace scene {

// One glTF node that carries meshes.
struct ModelPart {
  std::string name;
  uint32_t firstIndex = 0;
  uint32_t indexCount = 0;
  float origin[3] = {0, 0, 0};  // the node's world translation (its pivot)
  float boundsMin[3] = {0, 0, 0};
  float boundsMax[3] = {0, 0, 0};
};

// Appends to vertices and indices; the three optional outputs may be null (materialColours
// and parts are cleared first). Colours are 0xRRGGBB in sRGB, in the file's material order.
// True when the file was read and gave at least one vertex and one index. Logs nothing.
bool loadModel(const std::string& path, std::vector<ModelVertex>& vertices, std::vector<uint32_t>& indices,
               std::vector<uint16_t>* vertexMaterials = nullptr, std::vector<uint32_t>* materialColours = nullptr,
               std::vector<ModelPart>* parts = nullptr);

// Fills the tangent bytes in place from the triangles' texture directions (Gram-Schmidt
// against the normal, w = handedness).
void computeTangents(ModelVertex* vertices, size_t vertexCount, const uint32_t* indices, size_t indexCount);

// The part named exactly so, or null.
const ModelPart* findPart(const std::vector<ModelPart>& parts, const char* name);

}  // namespace scene
