#pragma once
// The glTF 2.0 models of players, armour, animals, the boat, the items and the block models.

#include <string>

namespace tools {

// Writes every model (".gltf" with its ".bin" buffer) under `outDir` + "/models/".
bool makeModels(const std::string& outDir);

}  // namespace tools
