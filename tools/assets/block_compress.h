#pragma once
// Block compression of RGBA8 pictures into BC1 (with one-bit alpha where a block has holes)
// and of two-channel pictures into BC5.

#include <cstdint>
#include <vector>

namespace tools {

// rgba: width × height × 4 bytes; levels smaller than 4 texels are padded by repeating edges.
std::vector<uint8_t> compressBc1(const std::vector<uint8_t>& rgba, int width, int height);
// rg: width × height × 2 bytes.
std::vector<uint8_t> compressBc5(const std::vector<uint8_t>& rg, int width, int height);

// Decodes BC1 back to RGBA8 (for the review sheet).
std::vector<uint8_t> decodeBc1(const std::vector<uint8_t>& blocks, int width, int height);

}  // namespace tools
