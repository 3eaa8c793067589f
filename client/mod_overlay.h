#pragma once
// The block a mod fills during its tick and the main thread draws over the picture. Its
// layout is part of the mod interface (client/mod_api.h): 12,872 bytes, offsets fixed.
// What a mod writes is outside input: whoever draws it asks modOverlayPrimitive for each
// index and draws only what it returns.

#include <cstdint>
#include <string_view>

#include "client/mod_api.h"

namespace client {

using ModOverlay = ::ModOverlay;
using ModOverlayPrimitive = ::ModOverlayPrimitive;

inline constexpr int kOverlayPrimitives = MOD_OVERLAY_PRIMITIVES;
inline constexpr int kOverlayTextPool = MOD_OVERLAY_TEXT_POOL;
inline constexpr uint32_t kOverlayTextMax = MOD_OVERLAY_TEXT_MAX;

// How many primitive slots are looked at: the count, at most 128.
uint32_t modOverlayCount(const ModOverlay& overlay);
// The primitive at the index when it may be drawn: inside the count, a known kind, an
// anchor 0..8, finite coordinates and, for text, 1..256 bytes inside the text pool.
// Null for anything else.
const ModOverlayPrimitive* modOverlayPrimitive(const ModOverlay& overlay, uint32_t index);
// The text of a drawable text primitive (empty for other kinds); characters outside 32
// to 126 are for the drawer to show as spaces.
std::string_view modOverlayText(const ModOverlay& overlay, const ModOverlayPrimitive& primitive);

}  // namespace client
