// Feeds arbitrary bytes to the KTX reader. An image it takes must be whole: every slice
// of every level lies inside the file and has the size its level's dimensions give.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "scene/image_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scene::ParsedImage image;
  if (!scene::parseKtx(std::vector<uint8_t>(data, data + size), image)) return 0;
  if (image.slices.size() != size_t{image.mips} * image.layers * image.faces) std::abort();
  const bool compressed = gfx::isCompressedFormat(image.format);
  for (uint32_t mip = 0; mip < image.mips; ++mip) {
    const uint32_t w = scene::mipDimension(image.width, mip), h = scene::mipDimension(image.height, mip);
    const uint64_t rows = compressed ? (h + 3) / 4 : h;
    const uint64_t tight = compressed ? uint64_t{(w + 3) / 4} * gfx::formatBytes(image.format) : uint64_t{w} * gfx::formatBytes(image.format);
    if (image.pitches[mip] < tight) std::abort();
    for (uint32_t layer = 0; layer < image.layers; ++layer)
      for (uint32_t face = 0; face < image.faces; ++face) {
        uint32_t n = 0;
        const uint8_t* p = scene::imageData(image, mip, layer, face, &n);
        if (!p || n != image.pitches[mip] * rows) std::abort();
        if (p < image.bytes.data() || p + n > image.bytes.data() + image.bytes.size()) std::abort();
      }
  }
  return 0;
}
