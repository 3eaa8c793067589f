#pragma once
// The block a mod fills during its tick and the main thread draws over the picture. Its
// layout is part of the mod interface: 12,872 bytes, offsets fixed.

#include <cstddef>
#include <cstdint>

namespace client {

inline constexpr int kOverlayPrimitives = 128;
inline constexpr int kOverlayTextPool = 8192;

struct ModOverlayPrimitive {
  uint8_t kind;    // 0 text, 1 line, 2 filled rectangle
  uint8_t anchor;  // 0..8; larger skips the primitive
  uint8_t padding[2];
  float x, y;      // offset from the anchor in pixels
  float x2, y2;    // line end or rectangle extent
  float size;      // text height or line thickness
  uint32_t colour; // 0xAABBGGRR
  uint32_t textOffset;
  uint32_t textLength;
};
static_assert(sizeof(ModOverlayPrimitive) == 36);

struct ModOverlay {
  uint32_t count;  // at most 128 are drawn
  uint32_t reserved;
  ModOverlayPrimitive primitives[kOverlayPrimitives];
  char text[kOverlayTextPool];
  uint8_t tail[64];
};
static_assert(sizeof(ModOverlay) == 12872);
static_assert(offsetof(ModOverlay, text) == 4616);
static_assert(offsetof(ModOverlay, tail) == 12808);

}  // namespace client
