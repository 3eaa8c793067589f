/*
 * Builds a KTX file in memory: identifier, thirteen header words, then for each mip a size word
 * and the faces' data. The kind picks the header's format values and the bytes per block or pixel.
 */
#include "tests/support/ktx_bytes.h"

#include <algorithm>

namespace testsupport {

namespace {
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

std::vector<uint8_t> ktxBytes(const KtxSpec& s) {
  uint32_t type = 0, format = 0, internal = 0, base = 0, block = 0;
  bool compressed = true;
  switch (s.kind) {
    case KtxKind::Bc1: internal = 0x83F1; base = 0x1908; block = 8; break;
    case KtxKind::Bc3: internal = 0x83F3; base = 0x1908; block = 16; break;
    case KtxKind::Bc5: internal = 0x8DBD; base = 0x8227; block = 16; break;
    case KtxKind::Rgba8: type = 0x1401; format = internal = 0x1908; internal = 0x8058; base = 0x1908; block = 4; compressed = false; break;
    case KtxKind::R8: type = 0x1401; format = 0x1903; internal = 0x8229; base = 0x1903; block = 1; compressed = false; break;
  }
  static const uint8_t kId[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> out(kId, kId + 12);
  for (uint32_t v : {0x04030201u, type, 1u, format, internal, base, s.width, s.height, 0u, 0u, s.faces, s.mips, 0u}) put32(out, v);
  for (uint32_t mip = 0; mip < s.mips; ++mip) {
    // Halves per level but stops at 1: a 16 x 4 image has 2 x 1 at mip 3.
    const uint32_t w = std::max(1u, s.width >> mip), h = std::max(1u, s.height >> mip);
    const uint32_t row = s.paddedRows ? (w * block + 3) / 4 * 4 : w * block;
    // Partial 4 x 4 blocks count whole: 5 x 5 in Bc1 takes 2 * 2 * 8 = 32 bytes. The size covers
    // one face, without the padding added below.
    const uint32_t size = compressed ? ((w + 3) / 4) * ((h + 3) / 4) * block : row * h;
    put32(out, size);
    for (uint32_t f = 0; f < s.faces; ++f) {
      out.insert(out.end(), size, s.fill);
      while (out.size() % 4) out.push_back(0);
    }
  }
  return out;
}

}  // namespace testsupport
