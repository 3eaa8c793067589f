#pragma once
// The plant layers of the world passes: grass tufts (layers 4..7), wheat (8) and cotton
// (9) drawn with one fixed mesh per kind instanced over the chunks in view, and the crop
// cards that stand in for wheat and cotton beyond the jittered reach of the full plants.
// Also the CPU mirrors of the programs' distance terms. Main thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/vec.h"
#include "gfx/gfx.h"
#include "mesh/chunk_groups.h"

namespace app {

// The five plant draws, in their order.
enum class PlantDraw : uint8_t { Grass, Wheat, WheatCard, Cotton, CottonCard, Count };

// One uniform a plant draw sets: its name, element count and values (count x 4 floats).
struct PlantUniform {
  const char* name;
  uint16_t count;
  std::vector<float> values;
};
// The uniforms of a draw at animation time t; layerWidth = the colour array's layer width
// in texels (the crop cards' mip choice).
std::vector<PlantUniform> plantUniforms(PlantDraw draw, float t, float layerWidth);

// Group distance limits of the draws (0: none).
float plantDrawReach(PlantDraw draw);

// CPU mirrors of the vertex programs.
// The jitter noise N (0..1) of a world column; cell size as the programs get it (8).
float plantJitterNoise(int32_t x, int32_t z, float cellSize = 8.0f);
// Grass: the fade F at an eye distance (1 to 32 blocks, 0 from 48) and a blade's height
// (thinning threshold r, height factor) at that distance.
float grassFade(float dist);
float grassBladeHeight(float threshold, float heightFactor, float dist);
// Wheat and cotton: where the full plant stops and the card begins for that column
// (32 +- 4 blocks); the card collapses nearer.
float cropReach(int32_t x, int32_t z);
bool cropCardShown(float dist, int32_t x, int32_t z);

struct PlantDrawCounts {
  std::array<uint32_t, size_t(PlantDraw::Count)> draws{};
  uint32_t total() const {
    uint32_t n = 0;
    for (uint32_t d : draws) n += d;
    return n;
  }
};

// Handles of the plant uniforms and samplers, by name (start-up, after the programs).
void createPlantPassUniforms();
// Layers 4 to 9 and the crop cards on the forward view, one instanced draw per chunk
// and layer within the draw's reach and, when frustum is given, in view; draws whose
// program is invalid are skipped. bindSun binds the sun map before each draw; t is the
// animation clock.
PlantDrawCounts drawPlantLayers(mesh::ChunkGroups& groups, core::IVec3 origin, core::Vec3 eye, float t,
                                void (*bindSun)(), const mesh::Frustum* frustum = nullptr);

}  // namespace app
