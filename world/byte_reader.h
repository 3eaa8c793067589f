#pragma once
// Reads fixed-width little-endian values from a byte range it does not own and never
// reads outside it. The first failing read (or fail()) writes one line to standard error
// and leaves the reader failed for good: every later read returns zero silently, so a
// caller reads a whole record and tests failed() once.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "core/vec.h"

namespace world {

static_assert(std::endian::native == std::endian::little, "byte formats assume a little-endian host");

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : remaining_(size), cursor_(data) {}
  explicit ByteReader(std::span<const uint8_t> bytes) : ByteReader(bytes.data(), bytes.size()) {}

  uint8_t readU8() { return read<uint8_t>("Attempted to read u8 past bounds."); }
  uint16_t readU16() { return read<uint16_t>("Attempted to read u16 past bounds."); }
  int16_t readI16() { return read<int16_t>("Attempted to read i16 past bounds."); }
  uint32_t readU32() { return read<uint32_t>("Attempted to read u32 past bounds."); }
  // Shares the u32 text: stored logs and tools match on it.
  int32_t readI32() { return read<int32_t>("Attempted to read u32 past bounds."); }
  uint64_t readU64() { return read<uint64_t>("Attempted to read u64 past bounds."); }
  float readF32() { return std::bit_cast<float>(read<uint32_t>("Attempted to read float past bounds.")); }
  core::Vec3 readVec3() {
    const float x = readF32();
    const float y = readF32();
    return {x, y, readF32()};
  }
  core::IVec3 readIVec3() {
    const int32_t x = readI32();
    const int32_t y = readI32();
    return {x, y, readI32()};
  }

  // Copies n bytes into dest; when fewer remain, fails and copies nothing.
  bool readBytes(void* dest, size_t n) {
    if (failed_) return false;
    if (n > remaining_) [[unlikely]] {
      failRead("Attempted to read bytes past bounds.");
      return false;
    }
    if (n != 0) std::memcpy(dest, cursor_, n);
    advance(n);
    return true;
  }

  // u32 length below 65,536, then the bytes; zero bytes are dropped from the result.
  std::string readString();

  // Fails the reader as a read past the end would, writing text and one newline.
  void fail(std::string_view text);
  // Leaves the reader spent and failed without a line: a message decoder that is done
  // with its message, so that one reader serves one decoder.
  void spend() { markFailed(); }

  uint64_t remaining() const { return remaining_; }
  const uint8_t* cursor() const { return cursor_; }
  bool failed() const { return failed_; }

 private:
  // A failed reader has nothing remaining, so the one length test also covers it.
  template <class T>
  T read(const char* text) {
    if (remaining_ < sizeof(T)) [[unlikely]] {
      failRead(text);
      return 0;
    }
    T v;
    std::memcpy(&v, cursor_, sizeof v);
    advance(sizeof v);
    return v;
  }
  void advance(size_t n) {
    cursor_ += n;
    remaining_ -= n;
  }
  // A read past the end: the text, a newline and an empty line; nothing when already failed.
  [[gnu::cold]] void failRead(const char* text);
  void markFailed();

  uint64_t remaining_;
  const uint8_t* cursor_;
  bool failed_ = false;
};

}  // namespace world
