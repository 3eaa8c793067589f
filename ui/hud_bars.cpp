// Sections: health and armour rows; hotbar; mod overlay.

#include "ui/hud_bars.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// A row of 15 icons 18 apart: the empty ones, then the filled ones from the left, the
// last one halved when n is odd.
void iconRow(UiContext& ctx, float x, float y, int n, float emptyLayer, float fullLayer) {
  for (int i = 0; i < 15; ++i) addUiQuad(ctx, 0xe6b0b0b0, x + 18.0f * float(i), y, 20, 20, 0, 0, 1, 1, emptyLayer);
  // n counts half icons, so an odd n rounds up: n = 7 fills four icons and the fourth is the half
  // one.
  const int filled = std::min((n + 1) / 2, 15);
  for (int i = 0; i < filled; ++i) {
    const bool half = (n % 2 == 1) && i == filled - 1;
    // Halving the quad and its texture range together shows the left half of the icon unsquashed.
    addUiQuad(ctx, 0xffffffff, x + 18.0f * float(i), y, half ? 10.0f : 20.0f, 20, 0, 0, half ? 0.5f : 1.0f, 1,
              fullLayer);
  }
}

bool finite(float v) { return std::isfinite(v); }

}  // namespace

// Health and armour rows.

void drawHealthBar(UiContext& ctx, int32_t health, float x, float y) {
  iconRow(ctx, x, y - 22, std::clamp(health, 0, 30), kLayerHeartEmpty, kLayerHeartFull);
}

void drawArmorBar(UiContext& ctx, float armour, float x, float y) {
  // The negated test also turns away NaN, which could not be converted to int below.
  if (!(armour > 0)) return;
  // Capping at 1000 first keeps an infinite or huge value within int range. 27 points map to 30
  // half icons, so 10 points give 11.1, drawn as five and a half; the lower bound of 1 keeps a
  // half icon for tiny positive values.
  const int n = std::clamp(int(std::round(std::min(armour, 1000.0f) / 27.0f * 30.0f)), 1, 30);
  iconRow(ctx, x, y - 42, n, kLayerArmourEmpty, kLayerArmourFull);
}

// Hotbar.

UiPoint drawHotbar(UiContext& ctx, const UiFont& font, const SlotDisplay& d, int32_t first, int32_t selected, float W,
                   float H) {
  SlotGridLayout l;
  l.x = (W - 400) * 0.5f;
  l.y = H - 48;
  l.columns = 9;
  l.rows = 1;
  l.cellSize = 40;
  l.gap = 4;
  l.cornerCut = 2;
  l.chamferEveryCell = 0;
  l.cornerMask = 3;
  l.firstSlot = first;
  l.slotCount = 9;
  // The arrays are shifted so that entry 0 is slot base, and the clamp leaves nine entries before
  // kMaxSlots. A null array stays null instead of becoming an offset from null.
  const int32_t base = std::clamp(first, 0, kMaxSlots - 9);
  SlotDisplay from;
  from.icons = d.icons != nullptr ? d.icons + base : nullptr;
  from.counts = d.counts != nullptr ? d.counts + base : nullptr;
  from.alphas = d.alphas != nullptr ? d.alphas + base : nullptr;
  from.wears = d.wears != nullptr ? d.wears + base : nullptr;
  slotGrid(ctx, font, 1, kIdHotbarSlot, l, from, 9, selected, true);
  return {l.x, l.y};
}

// Mod overlay.

bool overlayAnchor(uint8_t anchor, float W, float H, float& ax, float& ay, int& fx, int& fy) {
  // Factors count half screens: anchors 0 to 3 are the corners, 4 the centre and 5 to 8 the edge
  // midpoints.
  static const int kFactors[9][2] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}, {1, 1}, {0, 1}, {2, 1}, {1, 0}, {1, 2}};
  if (anchor > 8) return false;
  fx = kFactors[anchor][0];
  fy = kFactors[anchor][1];
  ax = float(fx) * W / 2;
  ay = float(fy) * H / 2;
  return true;
}

void drawOverlayItems(UiContext& ctx, const UiFont& font, const OverlayItem* items, uint32_t count, float W, float H) {
  if (items == nullptr) return;
  const uint32_t n = std::min<uint32_t>(count, kOverlayItemsDrawn);
  for (uint32_t i = 0; i < n; ++i) {
    const OverlayItem& it = items[i];
    float ax = 0, ay = 0;
    int fx = 0, fy = 0;
    if (!overlayAnchor(it.anchor, W, H, ax, ay, fx, fy)) continue;
    if (!finite(it.x) || !finite(it.y) || !finite(it.x2) || !finite(it.y2) || !finite(it.size)) continue;
    if (it.kind == 2) {
      addUiQuad(ctx, it.colour, ax + it.x, ay + it.y, it.x2, it.y2, 0, 0, 0, 0, kLayerFlat);
    } else if (it.kind == 1) {
      const float x1 = ax + it.x, y1 = ay + it.y, x2 = ax + it.x2, y2 = ay + it.y2;
      const float dx = x2 - x1, dy = y2 - y1, len = std::sqrt(dx * dx + dy * dy);
      if (!(len > 0)) continue;
      // The unit normal scaled to half the thickness: a horizontal line of size 4 spans 2 units
      // either side.
      const float nx = -dy / len * it.size * 0.5f, ny = dx / len * it.size * 0.5f;
      const UiPoint quad[4] = {{x1 + nx, y1 + ny}, {x2 + nx, y2 + ny}, {x2 - nx, y2 - ny}, {x1 - nx, y1 - ny}};
      fillConvexPolygon(ctx, quad, 4, it.colour, kLayerFlat);
    } else if (it.kind == 0) {
      if (it.text == nullptr || it.textLength < 1 || it.textLength > kOverlayTextMax) continue;
      char text[kOverlayTextMax + 1];
      for (uint32_t c = 0; c < it.textLength; ++c) {
        // Bytes outside printable ASCII become one space each, so an embedded zero cannot cut the
        // text short.
        const auto b = static_cast<unsigned char>(it.text[c]);
        text[c] = b >= 32 && b <= 126 ? char(b) : ' ';
      }
      text[it.textLength] = 0;
      // The two font sizes are scaled against 28 and 15: size 24 uses index 0 at 0.857, size 20
      // uses index 1 at 1.33.
      const int sizeIndex = it.size >= 24 ? 0 : 1;
      const float scale = sizeIndex == 0 ? it.size / 28.0f : it.size / 15.0f;
      const float w = textWidthUi(ctx, font, sizeIndex, text), h = lineHeight(ctx, font, sizeIndex);
      // Factor 0 starts the text at the anchor, 1 centres it and 2 ends it there, so text on the
      // right edge grows inwards.
      drawText(ctx, font, sizeIndex, text, it.colour, kTextShadow, ax + it.x - 0.5f * w * scale * float(fx),
               ay + it.y - 0.5f * h * scale * float(fy), 0, scale);
    }
  }
}

}  // namespace ui
