#pragma once
// The block colour and normal-map texture arrays (342 layers each, one per texture
// layer number), the loader of single texture files, and the two generated water
// textures. All of it runs once at start-up on the main thread.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gfx/gfx.h"

namespace scene {

// What the colour array was built with; the normal array and the block-model materials
// follow it.
struct ColourArrayInfo {
  gfx::TextureFormat format = gfx::TextureFormat::Count;  // Count: not built
  uint16_t width = 0, height = 0;
  uint8_t mipCount = 1;
};
ColourArrayInfo& colourArrayInfo();

// The directory the texture paths are relative to ("" = the working directory).
void setAssetRoot(const std::string& root);
const std::string& assetRoot();

// One BC1 block whose every texel shows the colour (0xRRGGBB) rounded to 5:6:5.
std::array<uint8_t, 8> solidColorBlock(uint32_t rgb);
// One BC5 block of the flat normal (x = y = 128).
std::array<uint8_t, 16> flatNormalBlock();

// A texture shaped like the file (cube, or 2D with its layers and mips), unnamed sampler
// flags; the invalid handle when the file is missing or refused.
gfx::TextureHandle loadTexture(const std::string& path);
// The colour array (false), then the normal-map array (true).
gfx::TextureHandle loadTextureArray(bool normalMaps);
// Every level of one layer of a BC1 array filled with the colour.
void solidColorTexture(gfx::TextureHandle array, uint16_t layer, uint32_t rgb, uint16_t width, uint16_t height,
                       uint8_t mipCount, gfx::TextureFormat format);

// How each layer of the last build of an array was filled, and a seam that sees every
// upload of the array builds (tests check the bytes the renderer was given).
enum class LayerSource : uint8_t { Unwritten, File, Fallback, Flat };
struct TextureArrayReport {
  gfx::TextureHandle handle;
  gfx::TextureFormat format = gfx::TextureFormat::Count;
  uint16_t width = 0, height = 0;
  uint8_t mipCount = 0;
  std::array<LayerSource, 342> sources{};
};
const TextureArrayReport& textureArrayReport(bool normalMaps);
using LayerUploadHook = void (*)(bool normalMaps, uint16_t layer, uint8_t mip, uint16_t width, uint16_t height,
                                 const uint8_t* data, uint32_t size);
void setLayerUploadHook(LayerUploadHook hook);

// The water textures: the one-channel circle field (s_waterPattern, R8) and the
// two-channel cell pattern (s_waterVoronoi, RG8), 512 x 512 with 10 levels each.
constexpr int kWaterTextureSize = 512;
constexpr int kWaterTextureMips = 10;
struct WaterCircle {
  float x, y, radiusSquared;
};
const std::array<WaterCircle, 75>& waterCircles();
// The whole mip chain, level 0 first, rows of the level after each other.
std::vector<uint8_t> waterPatternPixels();
std::vector<uint8_t> waterVoronoiPixels();
gfx::TextureHandle createWaterPatternTexture();
gfx::TextureHandle createWaterVoronoiTexture();

}  // namespace scene
