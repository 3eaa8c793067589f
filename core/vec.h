#pragma once
// Small value types shared by every module.

#include <cstdint>

#include "core/hash.h"

namespace core {

struct Vec3 {
  float x = 0, y = 0, z = 0;
  friend bool operator==(const Vec3&, const Vec3&) = default;
};

struct IVec3 {
  int32_t x = 0, y = 0, z = 0;
  friend bool operator==(const IVec3&, const IVec3&) = default;
};

struct IVec3Hash {
  size_t operator()(const IVec3& v) const { return static_cast<size_t>(hashTriple(v.x, v.y, v.z)); }
};

// Floor division and modulo for the world's negative coordinates (d > 0). Sound over
// the whole int32 range: the quotient is corrected after the division, never the
// dividend before it.
constexpr int32_t floorDiv(int32_t v, int32_t d) {
  const int32_t q = v / d;
  return (v % d != 0 && v < 0) ? q - 1 : q;
}
constexpr int32_t floorMod(int32_t v, int32_t d) {
  const int32_t r = v % d;
  return r < 0 ? r + d : r;
}

}  // namespace core
