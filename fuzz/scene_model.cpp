// glTF model files through the model loader (Assimp, then our flattening into parts,
// bounds and tangents). The loader reads files, so the input goes to a file first.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "scene/model_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/quarvel_fuzz_model_" + std::to_string(getpid()) + ".gltf";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::vector<scene::ModelVertex> v;
  std::vector<uint32_t> i;
  std::vector<uint16_t> mats;
  std::vector<uint32_t> colours;
  std::vector<scene::ModelPart> parts;
  scene::loadModel(path, v, i, &mats, &colours, &parts);
  std::vector<scene::ModelVertex> v2;
  std::vector<uint32_t> i2;
  scene::loadModel(path, v2, i2, nullptr, nullptr, nullptr);
  std::remove(path.c_str());
  return 0;
}
