/*
 * Answers each question about a texture format by using its enum value as the index into one
 * constant table. Count and anything above it get false, 0 or "?" instead of a read past the end.
 */
#include "gfx/texture_format.h"

namespace gfx {

namespace {
struct FormatInfo {
  const char* name;
  // For compressed rows this counts a whole block: an 8 x 8 BC1 image is four blocks, so 32 bytes.
  uint8_t bytes;
  bool depth;
  bool compressed;
};
// Only position ties a row to its enumerator, so BC5 follows the depth formats here too.
constexpr FormatInfo kFormats[] = {
    {"R8", 1, false, false},    {"RG8", 2, false, false},     {"RGBA8", 4, false, false},
    {"BGRA8", 4, false, false}, {"R16F", 2, false, false},    {"RG16F", 4, false, false},
    {"RGBA16F", 8, false, false}, {"R32F", 4, false, false},  {"RG32F", 8, false, false},
    {"RGBA32F", 16, false, false}, {"R32U", 4, false, false}, {"RGB10A2", 4, false, false},
    {"BC1", 8, false, true},    {"BC2", 16, false, true},     {"BC3", 16, false, true},
    {"D16", 2, true, false},    {"D24S8", 4, true, false},    {"D32F", 4, true, false},
    {"BC5", 16, false, true},
};
// Catches a missing or extra row, but not two rows swapped.
static_assert(sizeof(kFormats) / sizeof(kFormats[0]) == static_cast<int>(TextureFormat::Count));
}  // namespace

bool isDepthFormat(TextureFormat f) { return f < TextureFormat::Count && kFormats[static_cast<int>(f)].depth; }
bool isCompressedFormat(TextureFormat f) {
  return f < TextureFormat::Count && kFormats[static_cast<int>(f)].compressed;
}
uint32_t formatBytes(TextureFormat f) { return f < TextureFormat::Count ? kFormats[static_cast<int>(f)].bytes : 0; }
const char* formatName(TextureFormat f) { return f < TextureFormat::Count ? kFormats[static_cast<int>(f)].name : "?"; }

}  // namespace gfx
