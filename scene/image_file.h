#pragma once
// The texture files of the asset set, read by our own small parsers: KTX (version 1: 2D
// images, arrays and cube maps with a mip chain) and uncompressed true-colour TGA. Both
// refuse anything malformed or outside what the client draws with; a refused file is a
// missing one to every caller.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gfx/texture_format.h"

namespace scene {

// The whole file in binary mode; empty when it cannot be opened.
std::vector<uint8_t> readFileBytes(const std::string& path);

struct ImageSlice {
  uint32_t offset = 0;  // in ParsedImage::bytes
  uint32_t size = 0;
};

struct ParsedImage {
  gfx::TextureFormat format = gfx::TextureFormat::Count;
  uint32_t width = 0, height = 0, depth = 1;
  uint32_t layers = 1;  // array layers (1 when not an array)
  uint32_t faces = 1;   // 6 for a cube map
  uint8_t mips = 1;
  bool cubeMap = false;
  std::vector<uint8_t> bytes;      // the file
  std::vector<ImageSlice> slices;  // [mip][layer][face]: one 2D image each
  std::vector<uint32_t> pitches;   // row pitch of each mip level in bytes
};

// Level sizes follow max(1, size >> mip).
uint32_t mipDimension(uint32_t size, uint32_t mip);

bool parseKtx(std::vector<uint8_t> bytes, ParsedImage& out);
bool parseTga(std::vector<uint8_t> bytes, ParsedImage& out);  // gives RGBA8 rows top first
// By the file's first bytes: the KTX identifier, else a TGA.
bool parseImage(std::vector<uint8_t> bytes, ParsedImage& out);

// The raw data of one 2D image of a level; null when the image has no such level.
const uint8_t* imageData(const ParsedImage& image, uint32_t mip, uint32_t layer, uint32_t face, uint32_t* size);

}  // namespace scene
