#pragma once
// Small KTX (version 1) files for the texture loaders' tests: 2D images with a mip chain
// or cube maps, every level filled with one byte value.

#include <cstdint>
#include <vector>

namespace testsupport {

enum class KtxKind { Bc1, Bc3, Bc5, Rgba8, R8 };

struct KtxSpec {
  KtxKind kind = KtxKind::Bc1;
  uint32_t width = 16, height = 16;
  uint32_t mips = 1;
  uint32_t faces = 1;  // 6: a cube map
  uint8_t fill = 0x5a;
  bool paddedRows = false;  // uncompressed rows padded to four bytes, as KTX 1 asks
};

std::vector<uint8_t> ktxBytes(const KtxSpec& spec);

}  // namespace testsupport
