#pragma once
// The fixed plant meshes: four grass tufts, the crop cards, wheat and cotton. Every plant
// instance of a mesh layer draws the same mesh; the vertices carry a blade's base, height
// fraction, side and random values, and the plant programs shape and sway it.
// The CPU builders are pure; build*Mesh* upload them (main thread, once at start-up).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gfx/gfx.h"

namespace scene {

constexpr int kTuftBlades = 110;   // an 11 x 10 grid per tuft mesh
constexpr int kCropStalks = 56;    // an 8 x 7 grid for wheat and cotton
constexpr int kBladeVertices = 7;  // three pairs up the blade and a tip
constexpr int kBladeIndices = 15;
constexpr int kBollVertices = 12;
constexpr int kBollIndices = 60;

// Floats per vertex of each kind (bytes / 4).
constexpr uint32_t kTuftVertexFloats = 13;  // 52 bytes
constexpr uint32_t kCardVertexFloats = 6;   // 24 bytes
constexpr uint32_t kCropVertexFloats = 17;  // 68 bytes

// One mesh on the CPU: vertices as floats, kVertexFloats per vertex, and 16-bit indices.
struct PlantMeshData {
  uint32_t vertexFloats = 0;
  std::vector<float> vertices;
  std::vector<uint16_t> indices;
  uint32_t vertexCount() const { return vertexFloats ? uint32_t(vertices.size() / vertexFloats) : 0; }
  const float* vertex(uint32_t i) const { return &vertices[size_t(i) * vertexFloats]; }
};

// The mixed 32-bit word of a blade seed and a key, and its value in [0, 1].
uint32_t bladeMix(uint32_t seed, uint32_t key);
float bladeValue(uint32_t seed, uint32_t key);

// The shared blade index pattern repeated for n blades (blade b adds 7 b).
std::vector<uint16_t> bladeIndices(int blades);
// Tuft mesh m = 0..3 (vertices only; the index list is bladeIndices(kTuftBlades)).
PlantMeshData grassTuftMesh(int m);
// A tuft's blades in ascending order of their thinning threshold (the blade order of the
// index list the grass draws with, so a draw of the first n blades' indices shows the n
// blades that thin out last), and those thresholds in the same order.
std::vector<uint16_t> bladesByThreshold(const PlantMeshData& tuft);
std::vector<float> sortedThresholds(const PlantMeshData& tuft);
PlantMeshData cropCardMesh();
PlantMeshData wheatMesh();
PlantMeshData cottonMesh();
// The boll's unit icosahedron: twelve directions and twenty outward-wound triangles.
const std::array<std::array<float, 3>, kBollVertices>& bollDirections();
const std::array<uint16_t, kBollIndices>& bollIndices();

// The stalk variant rows and the tuft shape rows.
extern const float kStalkVariants[6][10];
extern const float kTuftShapes[4][3];

// The vertex layouts of the three vertex kinds.
gfx::VertexLayout tuftVertexLayout();
gfx::VertexLayout cardVertexLayout();
gfx::VertexLayout cropVertexLayout();

struct PlantMeshBuffers {
  gfx::VertexBufferHandle vertices;
  gfx::IndexBufferHandle indices;
};
// The GPU meshes the plant passes draw with.
struct PlantMeshes {
  std::array<gfx::VertexBufferHandle, 4> tufts{};
  gfx::IndexBufferHandle tuftIndices;  // shared by the four tufts
  // Per tuft: its blades by threshold (bladesByThreshold) and the sorted thresholds.
  std::array<gfx::IndexBufferHandle, 4> tuftThinningIndices{};
  std::array<std::vector<float>, 4> tuftThresholds{};
  PlantMeshBuffers card, wheat, cotton;
};
PlantMeshes& plantMeshes();

// Static buffers into plantMeshes(); called once by start-up.
void buildGrassTuftMeshes();
void buildCropCardMesh();
void buildWheatMesh();
void buildCottonMesh();

}  // namespace scene
