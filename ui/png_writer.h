#pragma once
// The program's own PNG encoder for screenshots, and the byte buffer and CRC-32 that the
// PNG reader shares. 8-bit RGB or RGBA in, one IHDR, IDAT chunks of at most 8,192 bytes
// and IEND out; filter type 0 on every row, one zlib stream at the default level.

#include <cstddef>
#include <cstdint>

namespace ui {

constexpr uint32_t kPngMaxUint = 2147483647u;
constexpr size_t kPngIdatChunkMax = 8192;

// A growable byte array with big-endian writers and readers. `size` is the capacity (for
// a buffer read from a file, its length), `index` the write or read position. Running out
// of memory ends the process with status 1, as does reading past the end: readers of
// outside data check their lengths first, so that exit marks a bug of ours.
struct PngBuffer {
  uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t index = 0;

  void create(size_t n);
  void wrap(uint8_t* bytes, size_t n);  // adopts bytes from malloc
  void release();
  void resize(size_t n);
  void pushByte(uint8_t b);
  void pushBytes(const uint8_t* bytes, size_t n);
  void pushU16(uint16_t v);
  void pushU32(uint32_t v);
  void pushPngU32(uint32_t v);
  const uint8_t* readNext(size_t n);
  uint8_t readByte();
  uint16_t readU16();
  uint32_t readU32();
  uint32_t readPngU32();
  // Bytes left to read.
  uint64_t remaining() const { return index < size ? size - index : 0; }
  // The whole file; 0, or -1 with nothing kept.
  int loadFile(const char* path);
};

// The CRC of the PNG standard (reflected polynomial 0xEDB88320), bit by bit.
uint32_t crcUpdate(uint32_t crc, const uint8_t* bytes, size_t n);
uint32_t crc32Of(const uint8_t* bytes, size_t n);
// Over a chunk's 4 type bytes followed by its data.
uint32_t chunkCrc(const uint8_t* type, const uint8_t* data, size_t n);

// `height` rows of width × channels bytes, first row first. 0 when the file was written
// whole; -1 for a channel count other than 3 or 4, a file that cannot be created, a
// compression error, a short write or a failed close.
int writePng(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels);

// Test seam: when set, every deflate result of the writer passes through it.
using PngDeflateHook = int (*)(int result);
void setPngDeflateHook(PngDeflateHook hook);

}  // namespace ui
