#pragma once
// The block texture arrays' layer files, the sky cube map, the lava heat pattern, the
// one-texel red texture and a review sheet of every layer.

#include <string>

namespace tools {

inline constexpr int kLayerSize = 64;    // every layer file: 64 × 64 texels
inline constexpr int kLayerMips = 7;     // 64 down to 1

// Writes every file under `outDir` + "/textures/" and the review sheet to `reviewPng`.
bool makeTextures(const std::string& outDir, const std::string& reviewPng);

}  // namespace tools
