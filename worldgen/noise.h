#pragma once
// The generator's deterministic primitives: seeded 3D gradient noise, integer cell
// hashes with one shared finaliser and a small xorshift stream. None of them keeps state
// or reads a clock, so every result depends on coordinates and constant seeds only.
//
// Precision rule of the whole generator: noise coordinates are double, noise values and
// all shaping arithmetic float, integer hashing 32-bit with wrap-around. A float
// constant that enters double arithmetic is widened from its float value (wide(0.0036f)
// is 0.003599999938160181), never written as a double literal.

#include <cmath>
#include <cstdint>

namespace worldgen {

constexpr double wide(float f) { return static_cast<double>(f); }

// The y slices of the two-dimensional uses, widened from their float values.
inline constexpr double kSliceY = wide(16.96f);
inline constexpr double kWarpSliceY = wide(53.96f);

float gradientNoise3(uint32_t seed, double x, double y, double z);

constexpr uint32_t hashMix(uint32_t h) {
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

constexpr uint32_t cellHash2(int32_t x, int32_t z, uint32_t salt) {
  return hashMix(static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(z) * 0xD8163841u ^ salt);
}

constexpr uint32_t cellHash3(int32_t x, int32_t y, int32_t z, uint32_t salt) {
  return hashMix(static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u ^
                 static_cast<uint32_t>(z) * 0xC2B2AE3Du ^ salt);
}

// [0, 1) from the low 24 bits.
constexpr float unitFloat(uint32_t h) { return static_cast<float>(h & 0xFFFFFFu) * (1.0f / 16777216.0f); }

// 32-bit xorshift stream; the state is never 0. Every draw steps first.
class GenRandom {
 public:
  explicit constexpr GenRandom(uint32_t h) : state_(h | 1u) {}
  constexpr uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  constexpr float nextUnit() { return unitFloat(next()); }
  constexpr uint32_t state() const { return state_; }

 private:
  uint32_t state_;
};

constexpr float clamp01(float t) { return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t); }

constexpr float smoothstep01(float t) {
  t = clamp01(t);
  return t * t * (3.0f - 2.0f * t);
}

// Octave sum at the y slice y: octave i uses seed + 131 i, frequency frequency ·
// lacunarity^i (in double, from the float values), weight 0.5^i; divided by the sum of
// the weights.
float fractalNoise(uint32_t seed, float frequency, float lacunarity, int octaves, double x, double y, double z);

// The same sum with the octave frequencies written out one by one.
float fractalNoiseFreqs(uint32_t seed, const float* frequencies, int octaves, double x, double y, double z);

}  // namespace worldgen
