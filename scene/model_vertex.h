#pragma once
// The 24-byte vertex every model, shape and item cube is drawn with, and its byte packing.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gfx/vertex_layout.h"

namespace scene {

struct ModelVertex {
  float position[3] = {0, 0, 0};
  uint8_t normal[4] = {128, 128, 128, 128};
  uint8_t tangent[4] = {0, 0, 0, 0};
  int16_t uv[2] = {0, 0};
};
static_assert(sizeof(ModelVertex) == 24);

// -1..1 into a byte: 0 is -1, 128 is 0, 255 is +1. A NaN (from a model file's vertex
// data, or a degenerate triangle's tangent) packs as 0.
inline uint8_t packUnit(float v) {
  if (std::isnan(v)) return 128;
  const float c = std::clamp(v * 0.5f + 0.5f, 0.0f, 1.0f);
  return static_cast<uint8_t>(c * 255.0f + 0.5f);
}
inline float unpackUnit(uint8_t b) { return b / 255.0f * 2.0f - 1.0f; }

// A texture coordinate into the normalised 16-bit store, clamped to [-1, 1] first: values
// outside would not fit an int16 at all, and a NaN would convert to nothing defined.
inline int16_t packTexCoord(float c) {
  if (std::isnan(c)) return 0;
  return static_cast<int16_t>(std::clamp(c, -1.0f, 1.0f) * 32767.0f);
}
inline float unpackTexCoord(int16_t v) { return v / 32767.0f; }

inline void setNormal(ModelVertex& v, float x, float y, float z) {
  v.normal[0] = packUnit(x), v.normal[1] = packUnit(y), v.normal[2] = packUnit(z), v.normal[3] = 128;
}

// Position 3 float; normal and tangent 4 normalised bytes; texcoord 2 normalised int16.
const gfx::VertexLayout& modelVertexLayout();

}  // namespace scene
