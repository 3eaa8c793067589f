/*
 * Turns a tightly packed 8-bit RGB or RGBA image into a complete PNG in memory and then writes it
 * in one go. Each row gets a leading filter byte, the rows are deflated as one stream, and that
 * stream becomes the only IDAT between IHDR and IEND. Bad arguments and file errors return -1, but
 * a failed compression ends the process.
 */
#include "app/png_writer.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/log.h"

namespace app {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// The length field counts the data alone, while the CRC covers the four type letters too, so start
// is taken after the length is written.
void chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
  put32(out, static_cast<uint32_t>(size));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  put32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(size + 4))));
}

}  // namespace

int writePng(const char* path, const uint8_t* pixels, int w, int h, int channels) {
  if (path == nullptr || pixels == nullptr || w <= 0 || h <= 0 || (channels != 3 && channels != 4)) return -1;
  const size_t row = size_t(w) * channels;
  std::vector<uint8_t> raw;
  raw.reserve((row + 1) * h);
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);  // filter: none
    raw.insert(raw.end(), pixels + row * y, pixels + row * (y + 1));
  }
  // compressBound gives the worst case; compress2 then replaces packedSize with the real length,
  // which IDAT must use because packed is not shrunk.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) {
    std::fprintf(stderr, "FATAL: Out of memory while compressing %s\n", path);
    std::exit(1);
  }
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  uint8_t ihdr[13];
  const uint32_t dims[2] = {uint32_t(w), uint32_t(h)};
  for (int i = 0; i < 2; ++i) {
    ihdr[i * 4 + 0] = uint8_t(dims[i] >> 24);
    ihdr[i * 4 + 1] = uint8_t(dims[i] >> 16);
    ihdr[i * 4 + 2] = uint8_t(dims[i] >> 8);
    ihdr[i * 4 + 3] = uint8_t(dims[i]);
  }
  ihdr[8] = 8;                          // bit depth
  ihdr[9] = channels == 4 ? 6 : 2;      // colour type
  ihdr[10] = ihdr[11] = ihdr[12] = 0;   // deflate, adaptive filters, no interlace
  chunk(out, "IHDR", ihdr, sizeof(ihdr));
  chunk(out, "IDAT", packed.data(), packedSize);
  chunk(out, "IEND", nullptr, 0);
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return -1;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // fclose comes first so that the file is closed even after a short write, and its own failure
  // also yields -1.
  return std::fclose(f) == 0 && ok ? 0 : -1;
}

}  // namespace app
