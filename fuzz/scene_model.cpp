// glTF model files through the model loader (Assimp, then our flattening into parts,
// bounds and tangents), then the armour's normal rebuild and rim collection over its
// parts. The loader reads files, so the input goes to a file first: a ".glb" when it
// starts with the binary form's magic, else a ".gltf".

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "scene/entity_models.h"
#include "scene/model_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Binary glTF goes to a ".glb", anything else to a ".gltf": the loader takes both.
  const bool binary = size >= 4 && std::memcmp(data, "glTF", 4) == 0;
  const std::string path = fuzzfiles::writeInput(binary ? "model.glb" : "model.gltf", data, size);
  std::vector<scene::ModelVertex> v;
  std::vector<uint32_t> i;
  std::vector<uint16_t> mats;
  std::vector<uint32_t> colours;
  std::vector<scene::ModelPart> parts;
  scene::loadModel(path, v, i, &mats, &colours, &parts);
  // The armour's extras over whatever parts the file gave, as pieces 0..7 in order.
  scene::ArmorPieces pieces;
  for (size_t k = 0; k < 8 && k < parts.size(); ++k) pieces.index[k] = static_cast<int32_t>(k);
  std::array<scene::ArmorRim, 8> rims;
  scene::rebuildArmorNormals(parts, pieces, v, i);
  scene::collectArmorRims(parts, pieces, v, i, rims);
  std::vector<scene::ModelVertex> v2;
  std::vector<uint32_t> i2;
  scene::loadModel(path, v2, i2, nullptr, nullptr, nullptr);
  std::remove(path.c_str());
  return 0;
}
