#pragma once
// The glTF 2.0 models of players, armour, animals, the boat, the items and the block models.

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// Writes every model (".gltf" with its ".bin" buffer) under `outDir` + "/models/".
// With the layer pictures at hand, also draws every model into `reviewPng`.
bool makeModels(const std::string& outDir, const std::vector<std::vector<uint8_t>>* layers = nullptr,
                const std::string& reviewPng = "");

}  // namespace tools
