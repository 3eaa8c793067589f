/*
 * Turns rows of RGB or RGBA bytes into a PNG file, and supplies the growable byte buffer and CRC
 * routines that this needs. writePng builds the whole file in one buffer: signature, header chunk,
 * compressed chunks, end chunk. The rows, each with a filter byte in front, go through one zlib
 * stream whose output is cut into IDAT chunks by writeChunk, which adds length and CRC. Only then
 * are the bytes written to disk. In the buffer, pushes and reads share one index, so filling and
 * reading the same buffer needs the index set back in between.
 */
#include "ui/png_writer.h"

#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ui {

namespace {

std::atomic<PngDeflateHook> g_deflateHook{nullptr};

// The hook replaces only the reported code; the stream has already advanced by the time it runs.
// The acquire load pairs with the release store in setPngDeflateHook.
int deflateResult(int ret) {
  PngDeflateHook hook = g_deflateHook.load(std::memory_order_acquire);
  return hook ? hook(ret) : ret;
}

// The format must hold exactly one %zu, which receives n.
[[noreturn]] void outOfMemory(const char* format, size_t n) {
  std::fprintf(stderr, format, n);
  std::exit(1);
}

}  // namespace

void setPngDeflateHook(PngDeflateHook hook) { g_deflateHook.store(hook, std::memory_order_release); }

void PngBuffer::create(size_t n) {
  // malloc(0) may return null, which would look like exhaustion, so an empty buffer still gets one
  // byte.
  data = static_cast<uint8_t*>(std::malloc(n == 0 ? 1 : n));
  if (data == nullptr) outOfMemory("FATAL: Out of memory allocating %zu bytes\n", n);
  size = n;
  index = 0;
}

// The previous data is not freed here, so a buffer that owns memory needs release first, as
// loadFile does.
void PngBuffer::wrap(uint8_t* bytes, size_t n) {
  data = bytes;
  size = n;
  index = 0;
}

void PngBuffer::release() {
  std::free(data);
  data = nullptr;
  size = 0;
  index = 0;
}

void PngBuffer::resize(size_t n) {
  if (n == size && data != nullptr) return;
  uint8_t* grown = static_cast<uint8_t*>(std::realloc(data, n == 0 ? 1 : n));
  if (grown == nullptr) outOfMemory("FATAL: Out of memory resizing buffer to %zu bytes\n", n);
  data = grown;
  size = n;
  // Keeps the position on an existing byte after shrinking: with index 10, a resize to 4 leaves
  // index 3. Shrinking to 0 has no last byte, so index stays as it was.
  if (index >= size && index > 0 && size > 0) {
    std::fprintf(stderr, "WARNING: shrinking buffer but index would be out of bounds! index is set to last byte.\n");
    index = size - 1;
  }
}

void PngBuffer::pushByte(uint8_t b) {
  // Grows to about two and a half times the size, so repeated single pushes seldom reallocate: 10
  // becomes 10 + 15 + 1 = 26. The final 1 lets a buffer of size 0 grow at all.
  if (index + 1 > size) resize(size + size * 3 / 2 + 1);
  data[index++] = b;
}

void PngBuffer::pushBytes(const uint8_t* bytes, size_t n) {
  if (n == 0) return;
  // Grows to exactly what is needed, without the spare room pushByte adds.
  if (index + n > size) resize(index + n);
  std::memcpy(data + index, bytes, n);
  index += n;
}

void PngBuffer::pushU16(uint16_t v) {
  pushByte(uint8_t(v >> 8));
  pushByte(uint8_t(v));
}

void PngBuffer::pushU32(uint32_t v) {
  pushByte(uint8_t(v >> 24));
  pushByte(uint8_t(v >> 16));
  pushByte(uint8_t(v >> 8));
  pushByte(uint8_t(v));
}

void PngBuffer::pushPngU32(uint32_t v) {
  if (v > kPngMaxUint) std::fprintf(stderr, "Warning: Writing value higher than PNG_MAX_UINT: %u > %u\n", v, kPngMaxUint);
  pushU32(v);
}

const uint8_t* PngBuffer::readNext(size_t n) {
  if (n == 0) {
    std::fprintf(stderr, "WARN: Attempt to read 0 next bytes from buffer.  index=%zu size=%zu\n", size_t(index), size_t(size));
    return data + index;
  }
  // Testing index first keeps size - index from wrapping below zero, and comparing n with the
  // difference avoids an overflow in index + n.
  if (index > size || n > size - index) {
    const size_t missing = size_t(index + n - size);
    std::fprintf(stderr, "FATAL: Attempted to read %zu bytes past end of buffer (index=%zu count=%zu size=%zu)\n", missing,
                 size_t(index), n, size_t(size));
    std::exit(1);
  }
  // The result points into the buffer, not to a copy, so a later resize or release invalidates it.
  const uint8_t* p = data + index;
  index += n;
  return p;
}

uint8_t PngBuffer::readByte() { return *readNext(1); }

uint16_t PngBuffer::readU16() {
  const uint8_t* p = readNext(2);
  return uint16_t((p[0] << 8) | p[1]);
}

uint32_t PngBuffer::readU32() {
  const uint8_t* p = readNext(4);
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint32_t PngBuffer::readPngU32() {
  const uint32_t v = readU32();
  if (v > kPngMaxUint) std::fprintf(stderr, "Warning: reading value higher than PNG_MAX_UINT: %u > %u\n", v, kPngMaxUint);
  return v;
}

int PngBuffer::loadFile(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "Could not open file. (%s): %s\n", std::strerror(errno), path);
    return -1;
  }
  long length = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fprintf(stderr, "Could not read all of the file. read %zu/%zu of %s\n", size_t(0), size_t(0), path);
    std::fclose(f);
    return -1;
  }
  const size_t n = size_t(length);
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(n == 0 ? 1 : n));
  if (bytes == nullptr) {
    std::fprintf(stderr, "Could not allocate %zu bytes for file: %s\n", n, path);
    std::fclose(f);
    return -1;
  }
  const size_t got = std::fread(bytes, 1, n, f);
  std::fclose(f);
  if (got != n) {
    std::fprintf(stderr, "Could not read all of the file. read %zu/%zu of %s\n", got, n, path);
    std::free(bytes);
    return -1;
  }
  // The old contents go only once the new bytes are complete; every earlier failure leaves the
  // buffer as it was.
  release();
  wrap(bytes, n);
  return 0;
}

// Works on the raw register, without the inversions before and after, so that calls can be chained
// over separate pieces of data. Callers start with 0xFFFFFFFF and invert the final value.
uint32_t crcUpdate(uint32_t crc, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
  }
  return crc;
}

uint32_t crc32Of(const uint8_t* bytes, size_t n) {
  if (n == 0) return 0;
  return ~crcUpdate(0xFFFFFFFFu, bytes, n);
}

uint32_t chunkCrc(const uint8_t* type, const uint8_t* data, size_t n) {
  return ~crcUpdate(crcUpdate(0xFFFFFFFFu, type, 4), data, n);
}

namespace {

// The length field counts the data alone, while the CRC covers type and data but not the length.
void writeChunk(PngBuffer& out, const char* type, const uint8_t* data, size_t n) {
  const uint8_t* t = reinterpret_cast<const uint8_t*>(type);
  out.pushU32(uint32_t(n));
  out.pushBytes(t, 4);
  out.pushBytes(data, n);
  out.pushU32(chunkCrc(t, data, n));
}

void writeIdat(PngBuffer& out, const uint8_t* data, size_t n) {
  writeChunk(out, "IDAT", data, n);
}

}  // namespace

int writePng(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels) {
  if (channels != 3 && channels != 4) {
    std::fprintf(stderr, "Can't save. Only 3 or 4 channel input (RGB or RGBA) supported for now.\n");
    return -1;
  }
  // No decoder takes an empty image, and one zlib call takes at most 4 GiB of input.
  if (width == 0 || height == 0 || (uint64_t(width) * channels + 1) * height > 0xFFFFFFFFull) {
    std::fprintf(stderr, "Can't save. Image size %ux%u is empty or too large.\n", width, height);
    return -1;
  }
  // Opening for writing empties an existing file before compression starts, so a later compression
  // error leaves it empty.
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "Could not open file. (%s): %s\n", std::strerror(errno), path);
    return -1;
  }
  const size_t r = size_t(width) * channels;
  const size_t bitmapSize = r * height;
  const size_t packedSize = bitmapSize + height;

  PngBuffer out;
  // Only a starting size; the pushes enlarge the buffer if the chunks need more.
  out.create(packedSize + 64);
  static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  out.pushBytes(kSignature, 8);

  PngBuffer ihdr;
  ihdr.create(13);
  ihdr.pushPngU32(width);
  ihdr.pushPngU32(height);
  ihdr.pushByte(8);
  // PNG colour type 6 is RGBA and 2 is RGB. The three zeros after it select deflate, the standard
  // filter method and no interlacing.
  ihdr.pushByte(channels == 4 ? 6 : 2);
  ihdr.pushByte(0);
  ihdr.pushByte(0);
  ihdr.pushByte(0);
  writeChunk(out, "IHDR", ihdr.data, 13);
  ihdr.release();

  PngBuffer raw;
  raw.create(packedSize);
  for (uint32_t y = 0; y < height; ++y) {
    // Filter type 0 leaves the row unchanged. With 2 RGB pixels per row, r is 6 and each row takes
    // 7 bytes in raw.
    raw.pushByte(0);
    raw.pushBytes(pixels + r * y, r);
  }

  // A stream that did not end, or did not start, leaves no valid image: report it.
  bool ok = true;
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) {
    std::fprintf(stderr, "Compression error! ret=%d msg=%s\n", Z_STREAM_ERROR, z.msg ? z.msg : "(none)");
    ok = false;
  } else {
    z.next_in = raw.data;
    z.avail_in = uInt(raw.index);
    PngBuffer work;
    work.create(kPngIdatChunkMax);
    for (;;) {
      z.next_out = work.data;
      z.avail_out = uInt(kPngIdatChunkMax);
      // All input is supplied at once, so Z_FINISH applies from the first call, and Z_OK or
      // Z_BUF_ERROR means more output space is needed. A stream of 20,000 bytes gives chunks of
      // 8,192, 8,192 and 3,616.
      const int ret = deflateResult(deflate(&z, Z_FINISH));
      if (ret == Z_OK || ret == Z_BUF_ERROR) {
        // The work buffer is full: one whole chunk, then the next round.
        writeIdat(out, work.data, kPngIdatChunkMax - z.avail_out);
        continue;
      }
      if (ret == Z_STREAM_END) {
        const size_t n = kPngIdatChunkMax - z.avail_out;
        if (n != kPngIdatChunkMax && n > 0) work.resize(n);
        // A stream that ended exactly on a full chunk leaves nothing more to write.
        if (n > 0) writeIdat(out, work.data, n);
        break;
      }
      writeIdat(out, work.data, kPngIdatChunkMax - z.avail_out);
      std::fprintf(stderr, "Compression error! ret=%d msg=%s\n", ret, z.msg ? z.msg : "(none)");
      ok = false;
      break;
    }
    work.release();
    // Frees zlib's state after success and failure alike. An error here is printed but does not
    // change the result.
    const int end = deflateEnd(&z);
    if (end != Z_OK && ok) std::fprintf(stderr, "deflateEnd error: %d msg=%s\n", end, z.msg ? z.msg : "(none)");
  }
  // Must come after the deflate loop, because z.next_in points into raw.
  raw.release();

  // The end chunk has no data, so its CRC covers just the four type bytes and is a constant.
  static const uint8_t kIendCrc[4] = {0xAE, 0x42, 0x60, 0x82};
  out.pushU32(0);
  out.pushBytes(reinterpret_cast<const uint8_t*>("IEND"), 4);
  out.pushBytes(kIendCrc, 4);

  if (ok) {
    // index is the number of bytes pushed; size would also count unused capacity.
    ok = std::fwrite(out.data, 1, size_t(out.index), f) == size_t(out.index);
  }
  // The file is closed whatever happened before; a failed close means lost bytes.
  ok = std::fclose(f) == 0 && ok;
  out.release();
  return ok ? 0 : -1;
}

}  // namespace ui
