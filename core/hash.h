#pragma once
// The integer-triple hash every position- or coordinate-keyed map of the program uses.

#include <cstddef>
#include <cstdint>

namespace core {

// h = x + 0x9e3779b9, then for y and z: h ^= next + 0x9e3779b9 + (h << 6) + (h >> 2),
// on 64-bit values with the coordinates sign-extended.
constexpr uint64_t hashTriple(int32_t x, int32_t y, int32_t z) {
  uint64_t h = static_cast<uint64_t>(static_cast<int64_t>(x)) + 0x9e3779b9ull;
  h ^= static_cast<uint64_t>(static_cast<int64_t>(y)) + 0x9e3779b9ull + (h << 6) + (h >> 2);
  h ^= static_cast<uint64_t>(static_cast<int64_t>(z)) + 0x9e3779b9ull + (h << 6) + (h >> 2);
  return h;
}

// The SplitMix64 finaliser: the stateless randomness of the simulation and the generator.
constexpr uint64_t splitMix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace core
