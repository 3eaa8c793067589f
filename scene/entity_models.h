#pragma once
// The facts that drawing needs of the entity models beyond their buffers: the named parts
// of the humanoids, the eight armour pieces, the armour's facet-even normals and the open
// rims of its pieces (short point loops the armour shading bevels), and the pig's scale.
// Pure functions over the loader's lists; start-up only.

#include <array>
#include <cstdint>
#include <vector>

#include "scene/model_loader.h"
#include "scene/model_vertex.h"

namespace scene {

inline constexpr int kArmorRimMax = 48;  // ARMOR_RIM_MAX

// torso, head, arm.L, arm.R, leg.L, leg.R; -1 = missing.
struct HumanoidParts {
  std::array<int32_t, 6> index{-1, -1, -1, -1, -1, -1};
};
enum HumanoidPart { kTorso, kHead, kArmL, kArmR, kLegL, kLegR };

// helmet, chestplate.M, chestplate.L, chestplate.R, legging.L, legging.R, boot.L, boot.R.
struct ArmorPieces {
  std::array<int32_t, 8> index{-1, -1, -1, -1, -1, -1, -1, -1};
};

// At most kArmorRimMax points (x, y, z, w) in model space; w 0 ends a loop, and a closed
// loop repeats its first point at its end.
struct ArmorRim {
  std::vector<std::array<float, 4>> points;
};

// The first part of each name, or -1 with the line "<label> model: no part named '<name>'".
void findModelParts(const std::vector<ModelPart>& parts, HumanoidParts& out, const char* label);
// The same over the armour names: "<label> model: no armor piece named '<name>'".
void findArmorPieces(const std::vector<ModelPart>& parts, ArmorPieces& out, const char* label);

// In place: each vertex of a valid piece takes the area-weighted (area^4 of its flat facet)
// normal of the facets at its position within 60 degrees of its own triangle's face.
void rebuildArmorNormals(const std::vector<ModelPart>& parts, const ArmorPieces& pieces, std::vector<ModelVertex>& vertices,
                         const std::vector<uint32_t>& indices);

// The edges each piece's triangles use once, walked into loops; a loop that would overflow
// kArmorRimMax is skipped with its line.
void collectArmorRims(const std::vector<ModelPart>& parts, const ArmorPieces& pieces, const std::vector<ModelVertex>& vertices,
                      const std::vector<uint32_t>& indices, std::array<ArmorRim, 8>& rims);

// 0.9 / (max y - min y), or 1 when that height is not positive.
float pigModelScale(const float boundsMin[3], const float boundsMax[3]);

}  // namespace scene
