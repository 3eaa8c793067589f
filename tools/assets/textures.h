#pragma once
// The block texture arrays' layer files, the sky cube map, the lava heat pattern, the
// one-texel red texture and a review sheet of every layer.

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

inline constexpr int kLayerSize = 64;    // every layer file: 64 × 64 texels
inline constexpr int kLayerMips = 7;     // 64 down to 1

// Writes every file under `outDir` + "/textures/" and the review pictures next to
// `reviewPng`. `shown` receives each layer as the colour array shows it (64 × 64 RGBA8, the
// fallback colour flat, empty for an unwritten layer), for the model review.
bool makeTextures(const std::string& outDir, const std::string& reviewPng, std::vector<std::vector<uint8_t>>* shown = nullptr);

}  // namespace tools
