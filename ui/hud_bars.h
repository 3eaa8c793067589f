#pragma once
// The head-up display's own drawing: the health and armour rows above the hotbar, the
// hotbar itself and the primitives the linked-in mod publishes. The overlay's bytes
// are checked by the client (client/mod_overlay.h); the app hands the drawable items
// here, and the drawing still refuses what it cannot draw safely. UI units; 0xAABBGGRR.

#include <cstdint>

#include "ui/item_slots.h"
#include "ui/ui_context.h"
#include "ui/ui_font.h"

namespace ui {

// Layer codes of the HUD icons in the block texture array.
constexpr float kLayerHeartFull = 108, kLayerHeartEmpty = 109;
constexpr float kLayerArmourFull = 265, kLayerArmourEmpty = 266;
constexpr int kOverlayItemsDrawn = 128;
constexpr uint32_t kOverlayTextMax = 256;

// Health in half hearts (clamped to 0..30; negative draws no filled heart) above a
// hotbar whose top-left is (x, y).
void drawHealthBar(UiContext& ctx, int32_t health, float x, float y);
// Armour points 0..27 (nothing at 0 or less) above the health row.
void drawArmorBar(UiContext& ctx, float armour, float x, float y);
// The hotbar over slots first..first + 8 of the display values, the selected slot
// marked; returns its top-left (for the two rows above it).
UiPoint drawHotbar(UiContext& ctx, const UiFont& font, const SlotDisplay& display, int32_t first, int32_t selected,
                   float W, float H);

// One overlay primitive as the client's checks hand it over.
struct OverlayItem {
  uint8_t kind = 0;    // 0 text, 1 line, 2 rectangle
  uint8_t anchor = 0;  // 0..8
  float x = 0, y = 0, x2 = 0, y2 = 0, size = 0;
  uint32_t colour = 0;
  const char* text = nullptr;  // not NUL-terminated
  uint32_t textLength = 0;     // 1..256
};

// Anchor point of an anchor 0..8 on a W × H screen, with its x and y factors (0..2).
bool overlayAnchor(uint8_t anchor, float W, float H, float& ax, float& ay, int& fx, int& fy);
// Draws the first 128 items in order; unknown kinds, anchors above 8, zero-length lines
// and texts outside 1..256 bytes are skipped without stopping the rest.
void drawOverlayItems(UiContext& ctx, const UiFont& font, const OverlayItem* items, uint32_t count, float W, float H);

}  // namespace ui
