#pragma once
// Deterministic building blocks of the asset maker: hashes, tiling noise, colours.
// Everything is a pure function of its arguments and seeds, so every run gives the same files.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tools {

inline uint32_t hash32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

inline uint32_t hash3(int x, int y, uint32_t seed) {
    return hash32(static_cast<uint32_t>(x) * 0x9E3779B1U ^ hash32(static_cast<uint32_t>(y) * 0x85EBCA77U ^ seed));
}

// 0..1 from a lattice point.
inline float hashUnit(int x, int y, uint32_t seed) { return (hash3(x, y, seed) & 0xFFFFFF) / 16777216.0f; }

inline int wrapMod(int v, int p) {
    int r = v % p;
    return r < 0 ? r + p : r;
}

// Value noise of period `period` cells over the unit square (u, v in 0..1), tiling.
inline float tileNoise(float u, float v, int period, uint32_t seed) {
    float x = u * period, y = v * period;
    int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    float fx = x - ix, fy = y - iy;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    int x0 = wrapMod(ix, period), x1 = wrapMod(ix + 1, period);
    int y0 = wrapMod(iy, period), y1 = wrapMod(iy + 1, period);
    float a = hashUnit(x0, y0, seed), b = hashUnit(x1, y0, seed);
    float c = hashUnit(x0, y1, seed), d = hashUnit(x1, y1, seed);
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

// Sum of octaves starting at `period`, each doubling it; result about 0..1.
inline float tileFbm(float u, float v, int period, int octaves, uint32_t seed) {
    float sum = 0, amp = 0.5f, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * tileNoise(u, v, period << o, seed + 101 * o);
        norm += amp;
        amp *= 0.5f;
    }
    return sum / norm;
}

struct Rgba {
    float r = 0, g = 0, b = 0, a = 1;
};

inline Rgba rgbHex(uint32_t hex, float a = 1) {
    return {((hex >> 16) & 255) / 255.0f, ((hex >> 8) & 255) / 255.0f, (hex & 255) / 255.0f, a};
}

inline Rgba mix(const Rgba& x, const Rgba& y, float t) {
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

inline Rgba scale(const Rgba& c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }

inline float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

inline uint8_t toByte(float v) { return static_cast<uint8_t>(clamp01(v) * 255.0f + 0.5f); }

// A small deterministic generator for placements and sound.
struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 32);
    }
    float unit() { return (next() >> 8) / 16777216.0f; }
    float range(float lo, float hi) { return lo + (hi - lo) * unit(); }
};

// Seed from a name, so each file's content depends only on its own name.
inline uint32_t nameSeed(const char* name) {
    uint32_t h = 2166136261U;
    for (const char* p = name; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 16777619U;
    return h;
}

}  // namespace tools
