#pragma once
// The texture formats the layer offers.

#include <cstdint>

namespace gfx {

enum class TextureFormat : uint8_t {
  R8 = 0, RG8, RGBA8, BGRA8, R16F, RG16F, RGBA16F, R32F, RG32F, RGBA32F, R32U, RGB10A2,
  BC1, BC2, BC3,
  D16, D24S8, D32F,
  BC5,  // two-channel blocks (normal maps)
  Count
};

bool isDepthFormat(TextureFormat format);
bool isCompressedFormat(TextureFormat format);
// Bytes per pixel of an uncompressed format; for block formats the bytes of a 4 x 4 block.
uint32_t formatBytes(TextureFormat format);
const char* formatName(TextureFormat format);

}  // namespace gfx
