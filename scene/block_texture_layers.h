#pragma once
// The texture layers of the two block texture arrays: row index = layer number.

#include <array>
#include <cstdint>
#include <string>

namespace scene {

inline constexpr int kTextureLayerCount = 342;

struct TextureLayerRow {
    const char* colourStem;  // colour file stem, or null when the layer has no file
    const char* normalStem;  // normal-map file stem, or null
    uint32_t fallback;       // 0xRRGGBB shown when the colour file is missing; 0 = none
};

const std::array<TextureLayerRow, kTextureLayerCount>& textureLayerTable();

// "textures/" + stem + ".ktx": where every layer file is looked for.
std::string textureLayerPath(const char* stem);

}  // namespace scene
