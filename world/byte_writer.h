#pragma once
// Appends fixed-width little-endian values to a growing byte buffer: the one writer of
// every message, chunk payload, snapshot and file. Writes never fail and check no limit.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "core/vec.h"

namespace world {

// Values are stored with memcpy in host order, so the host must be little-endian.
static_assert(std::endian::native == std::endian::little, "byte formats assume a little-endian host");

class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(size_t reserveBytes) { bytes_.reserve(reserveBytes); }

  void writeU8(uint8_t v) { bytes_.push_back(v); }
  void writeU16(uint16_t v) { put(v); }
  void writeI16(int16_t v) { put(v); }
  void writeU32(uint32_t v) { put(v); }
  void writeI32(int32_t v) { put(v); }
  void writeU64(uint64_t v) { put(v); }
  void writeF32(float v) { put(std::bit_cast<uint32_t>(v)); }
  void writeVec3(const core::Vec3& v) {
    writeF32(v.x);
    writeF32(v.y);
    writeF32(v.z);
  }
  void writeIVec3(const core::IVec3& v) {
    writeI32(v.x);
    writeI32(v.y);
    writeI32(v.z);
  }
  void writeBytes(const void* data, size_t n) {
    if (n != 0) std::memcpy(extend(n), data, n);
  }
  // u32 length, then the bytes. Readers refuse 65,536 bytes or more; callers stay below.
  void writeString(std::string_view s) {
    writeU32(static_cast<uint32_t>(s.size()));
    writeBytes(s.data(), s.size());
  }

  // Appends n zero bytes for the caller to fill in place; the pointer is valid until the
  // next write.
  uint8_t* appendZeros(size_t n) { return extend(n); }

  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> take() { return std::exchange(bytes_, {}); }
  void clear() { bytes_.clear(); }
  void reserve(size_t n) { bytes_.reserve(n); }

 private:
  uint8_t* extend(size_t n) {
    const size_t at = bytes_.size();
    bytes_.resize(at + n);
    return bytes_.data() + at;
  }
  template <class T>
  void put(T v) {
    std::memcpy(extend(sizeof v), &v, sizeof v);
  }

  std::vector<uint8_t> bytes_;
};

}  // namespace world
