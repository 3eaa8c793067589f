#pragma once
// The four land biomes: their climate points, surface blocks, blended chances and
// height functions. Every biome weight vector of the generator is in table order.

#include <cstdint>

namespace worldgen {

// Land height of block column (x, z) for a biome whose own blend weight is w (> 0).
using HeightFunction = float (*)(int32_t x, int32_t z, float w);

struct BiomeDef {
  const char* name;
  float temperature;
  float humidity;
  HeightFunction heightFunction;
  uint16_t surfaceBlock;
  float treeChance;
  float overhang;
  float plantChance;
};

inline constexpr int kBiomeCount = 4;
enum BiomeIndex : int { kSeacliff = 0, kPlains = 1, kForest = 2, kDesert = 3 };

float seacliffHeight(int32_t x, int32_t z, float w);
float plainsHeight(int32_t x, int32_t z, float w);
float forestHeight(int32_t x, int32_t z, float w);
float desertHeight(int32_t x, int32_t z, float w);

extern const BiomeDef kBiomes[kBiomeCount];

// Index of the largest weight; the lower index wins a tie.
int dominantBiome(const float weights[kBiomeCount]);

// Blended fields: the sum over the rows of weight x field.
inline float blendTreeChance(const float w[kBiomeCount]) {
  float s = 0.0f;
  for (int i = 0; i < kBiomeCount; ++i) s += w[i] * kBiomes[i].treeChance;
  return s;
}
inline float blendOverhang(const float w[kBiomeCount]) {
  float s = 0.0f;
  for (int i = 0; i < kBiomeCount; ++i) s += w[i] * kBiomes[i].overhang;
  return s;
}
inline float blendPlantChance(const float w[kBiomeCount]) {
  float s = 0.0f;
  for (int i = 0; i < kBiomeCount; ++i) s += w[i] * kBiomes[i].plantChance;
  return s;
}

}  // namespace worldgen
