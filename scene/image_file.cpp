/*
 * Turns the bytes of KTX and TGA files into a ParsedImage: one byte buffer and a table of slices
 * that imageData indexes. readFileBytes supplies the bytes and parseImage picks the parser. Both
 * parsers reset the output first and fill it only after their checks have passed, so a refused
 * file leaves a default image without slices. The KTX parser keeps the whole file and points its
 * slices into it, while the TGA parser builds a new RGBA buffer with a single slice.
 */
#include "scene/image_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace scene {

namespace {

// Sizes no asset of the client comes near; anything above is taken as malformed.
constexpr uint32_t kMaxDimension = 8192;
constexpr uint32_t kMaxLayers = 2048;

uint32_t read32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

constexpr uint8_t kKtxIdentifier[12] = {0xAB, 'K', 'T', 'X', ' ', '1', '1', 0xBB, '\r', '\n', 0x1A, '\n'};

struct KtxFormat {
  uint32_t internal;
  gfx::TextureFormat format;
};
// The OpenGL internal formats the client takes.
constexpr KtxFormat kKtxFormats[] = {
    {0x83F0, gfx::TextureFormat::BC1}, {0x83F1, gfx::TextureFormat::BC1}, {0x83F2, gfx::TextureFormat::BC2},
    {0x83F3, gfx::TextureFormat::BC3}, {0x8DBD, gfx::TextureFormat::BC5}, {0x8058, gfx::TextureFormat::RGBA8},
    {0x8229, gfx::TextureFormat::R8},  {0x822B, gfx::TextureFormat::RG8},
};

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
uint32_t align4(uint64_t v) { return static_cast<uint32_t>((v + 3) & ~uint64_t{3}); }

}  // namespace

std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  // Sized once from the file's length, then read whole; a file that changes under us
  // gives what could be read.
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
      out.resize(static_cast<size_t>(size));
      // The second resize trims the buffer to the bytes that fread delivered.
      out.resize(std::fread(out.data(), 1, out.size(), f));
    }
  }
  std::fclose(f);
  return out;
}

// Shifting a 32-bit value by 32 or more is undefined, hence the early answer of 1 for such levels.
uint32_t mipDimension(uint32_t size, uint32_t mip) { return mip >= 32 ? 1 : std::max<uint32_t>(1, size >> mip); }

bool parseKtx(std::vector<uint8_t> bytes, ParsedImage& out) {
  out = ParsedImage{};
  // The fixed header takes 64 bytes, and the upper bound lets slice offsets fit in 32 bits.
  if (bytes.size() < 64 || bytes.size() > UINT32_MAX || std::memcmp(bytes.data(), kKtxIdentifier, 12) != 0) return false;
  const uint8_t* h = bytes.data();
  if (read32(h + 12) != 0x04030201) return false;  // only little-endian files
  const uint32_t glType = read32(h + 16), internal = read32(h + 28);
  const uint32_t width = read32(h + 36), height = read32(h + 40), depth = read32(h + 44);
  const uint32_t arrayElements = read32(h + 48), faces = read32(h + 52);
  uint32_t mips = read32(h + 56);
  const uint32_t keyValueBytes = read32(h + 60);
  gfx::TextureFormat format = gfx::TextureFormat::Count;
  for (const KtxFormat& f : kKtxFormats)
    if (f.internal == internal) format = f.format;
  if (format == gfx::TextureFormat::Count) return false;
  const bool compressed = gfx::isCompressedFormat(format);
  // In KTX a glType of zero marks compressed data, so a header whose type and internal format
  // disagree is refused.
  if (compressed != (glType == 0)) return false;
  if (width < 1 || width > kMaxDimension || height < 1 || height > kMaxDimension) return false;
  if (depth > 1 || arrayElements > kMaxLayers) return false;  // no 3D textures here
  if (faces != 1 && faces != 6) return false;
  if (faces == 6 && width != height) return false;
  if (mips == 0) mips = 1;  // "generate them": we take the one level that is there
  // Counts the levels down to 1 x 1: for a larger side of 256 the loop stops at 9, since 256 >> 8
  // is 1 and 256 >> 9 is 0.
  uint32_t maxMips = 1;
  while ((std::max(width, height) >> maxMips) != 0) ++maxMips;
  if (mips > maxMips) return false;
  // The subtraction cannot wrap because at least 64 bytes were required above.
  if (keyValueBytes % 4 != 0 || keyValueBytes > bytes.size() - 64) return false;

  const uint32_t layers = std::max<uint32_t>(arrayElements, 1);
  const uint32_t blockBytes = gfx::formatBytes(format);
  size_t pos = 64 + size_t{keyValueBytes};
  std::vector<ImageSlice> slices;
  std::vector<uint32_t> pitches;
  for (uint32_t mip = 0; mip < mips; ++mip) {
    const uint32_t w = mipDimension(width, mip), hh = mipDimension(height, mip);
    uint64_t tightPitch, rows;
    if (compressed) {
      // Compressed levels are counted in 4 x 4 blocks, rounded up: a width of 10 takes 3 blocks,
      // so with 8-byte blocks a row is 24 bytes.
      tightPitch = uint64_t{(w + 3) / 4} * blockBytes;
      rows = (hh + 3) / 4;
    } else {
      tightPitch = uint64_t{w} * blockBytes;
      rows = hh;
    }
    if (pos + 4 > bytes.size()) return false;
    const uint32_t imageSize = read32(bytes.data() + pos);
    pos += 4;
    // A cube map that is no array gives the size of one face; everything else the level.
    const uint64_t imagesInSize = (faces == 6 && arrayElements == 0) ? 1 : uint64_t{layers} * faces;
    uint64_t pitch = tightPitch;
    // The declared size decides the row pitch. A 3 x 3 R8 level is tight at 9 bytes and padded at
    // 12; any other size is refused, and compressed levels must match the tight size.
    if (uint64_t{imageSize} != tightPitch * rows * imagesInSize) {
      // Rows padded to four bytes, as the format's writers may do for small levels.
      pitch = align4(tightPitch);
      if (compressed || uint64_t{imageSize} != pitch * rows * imagesInSize) return false;
    }
    const uint64_t sliceSize = pitch * rows;
    for (uint32_t layer = 0; layer < layers; ++layer) {
      for (uint32_t face = 0; face < faces; ++face) {
        if (pos + sliceSize > bytes.size()) return false;
        slices.push_back({static_cast<uint32_t>(pos), static_cast<uint32_t>(sliceSize)});
        pos += sliceSize;
        if (faces == 6 && arrayElements == 0) pos = align4(pos);  // cube padding
      }
    }
    pos = align4(pos);  // mip padding
    // The last level may lack its padding, so the position may pass the end by up to three bytes;
    // a further level would still fail the size check at the top of the loop.
    if (pos > bytes.size() + 3) return false;
    pitches.push_back(static_cast<uint32_t>(pitch));
  }
  out.format = format;
  out.width = width;
  out.height = height;
  out.layers = layers;
  out.faces = faces;
  out.cubeMap = faces == 6;
  // The narrowing is lossless: a side of at most 8192 allows no more than 14 levels.
  out.mips = static_cast<uint8_t>(mips);
  out.slices = std::move(slices);
  out.pitches = std::move(pitches);
  out.bytes = std::move(bytes);
  return true;
}

bool parseTga(std::vector<uint8_t> bytes, ParsedImage& out) {
  out = ParsedImage{};
  if (bytes.size() < 18) return false;
  const uint8_t* h = bytes.data();
  const uint32_t idLength = h[0], colourMapType = h[1], imageType = h[2];
  const uint32_t width = uint32_t{h[12]} | uint32_t{h[13]} << 8, height = uint32_t{h[14]} | uint32_t{h[15]} << 8;
  const uint32_t bits = h[16], descriptor = h[17];
  if (colourMapType != 0 || imageType != 2) return false;  // uncompressed true colour only
  if (bits != 24 && bits != 32) return false;
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension) return false;
  if (descriptor & 0xC0) return false;  // interleaving bits are reserved
  const uint32_t channels = bits / 8;
  const size_t start = 18 + size_t{idLength};
  const size_t need = size_t{width} * height * channels;
  // The start is compared first so that the subtraction cannot wrap when the id field runs past
  // the end.
  if (bytes.size() < start || bytes.size() - start < need) return false;
  const bool topFirst = (descriptor & 0x20) != 0, rightFirst = (descriptor & 0x10) != 0;
  std::vector<uint8_t> rgba(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    // Output rows run top first, so a file stored bottom first is read from its last row: with
    // height 4, output row 0 comes from stored row 3.
    const uint32_t sy = topFirst ? y : height - 1 - y;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t sx = rightFirst ? width - 1 - x : x;
      const uint8_t* s = &bytes[start + (size_t{sy} * width + sx) * channels];
      uint8_t* d = &rgba[(size_t{y} * width + x) * 4];
      // TGA stores blue, green, red; the channels are swapped here, and 24-bit pixels become
      // opaque.
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = channels == 4 ? s[3] : 255;
    }
  }
  out.format = gfx::TextureFormat::RGBA8;
  out.width = width;
  out.height = height;
  out.bytes = std::move(rgba);
  // Must follow the move above, because the slice size is taken from the new contents of
  // out.bytes.
  out.slices = {{0, static_cast<uint32_t>(out.bytes.size())}};
  out.pitches = {width * 4};
  return true;
}

bool parseImage(std::vector<uint8_t> bytes, ParsedImage& out) {
  // The TGA header has no leading identifier to test, so KTX is recognised first and everything
  // else is left to the TGA checks.
  if (bytes.size() >= 12 && std::memcmp(bytes.data(), kKtxIdentifier, 12) == 0) return parseKtx(std::move(bytes), out);
  return parseTga(std::move(bytes), out);
}

const uint8_t* imageData(const ParsedImage& image, uint32_t mip, uint32_t layer, uint32_t face, uint32_t* size) {
  if (mip >= image.mips || layer >= image.layers || face >= image.faces) return nullptr;
  // Slices run by level, then layer, then face: with 2 layers and 6 faces, level 1, layer 1, face
  // 2 is slice (1 * 2 + 1) * 6 + 2 = 20.
  const size_t i = (size_t{mip} * image.layers + layer) * image.faces + face;
  // A default image claims one level, layer and face but has no slices; this check catches it.
  if (i >= image.slices.size()) return nullptr;
  if (size) *size = image.slices[i].size;
  return image.bytes.data() + image.slices[i].offset;
}

}  // namespace scene
