// Feeds arbitrary bytes to the TGA reader. An image it takes holds exactly its RGBA rows.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "scene/image_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scene::ParsedImage image;
  if (!scene::parseTga(std::vector<uint8_t>(data, data + size), image)) return 0;
  if (image.format != gfx::TextureFormat::RGBA8 || image.bytes.size() != size_t{image.width} * image.height * 4) std::abort();
  uint32_t n = 0;
  if (!scene::imageData(image, 0, 0, 0, &n) || n != image.bytes.size()) std::abort();
  return 0;
}
