// Sections: display values; wear bar; one slot; grids; inventory layout; carried stack.

#include "ui/item_slots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ui {

namespace {

// The four accessors supply the defaults for arrays the caller left null. An icon of -1 falls
// between the two icon tests in itemSlot (>= 0 and < -9.5), so neither branch draws, and a wear of
// -1 is refused by drawDurabilityBar.
float iconAt(const SlotDisplay& d, int k) { return d.icons != nullptr ? d.icons[k] : -1.0f; }
uint32_t countAt(const SlotDisplay& d, int k) { return d.counts != nullptr ? d.counts[k] : 0u; }
float alphaAt(const SlotDisplay& d, int k) { return d.alphas != nullptr ? d.alphas[k] : 1.0f; }
float wearAt(const SlotDisplay& d, int k) { return d.wears != nullptr ? d.wears[k] : -1.0f; }

// Pixel rounding of a UI length: whole pixels, halves away from zero.
float pixelRound(float v, float scale) { return std::round(v * scale) / scale; }

// Right-aligns the number: its measured width is subtracted from the right edge, and the glyph
// set's ascent, divided by the scale to become UI units, turns the baseline into a top edge.
void countText(UiContext& ctx, const UiFont& font, int sizeIndex, uint32_t count, float right, float baseline) {
  // Ten digits of the largest 32-bit count and the terminator fit in 12 bytes.
  char text[12];
  std::snprintf(text, sizeof text, "%u", count);
  const GlyphSet* set = glyphSet(font, sizeIndex);
  // Written as !(scale > 0) so that a NaN scale is refused along with zero, before the division
  // below.
  if (set == nullptr || !(ctx.scale > 0)) return;
  const float w = textWidthUi(ctx, font, sizeIndex, text);
  drawText(ctx, font, sizeIndex, text, 0xffffffff, kTextShadow, right - w, baseline - set->ascent / ctx.scale, 0, 1.0f);
}

// Lava and molten icons: the pattern in screen space, so neighbouring slots continue it.
void moltenQuad(UiContext& ctx, float icon, float x, float y, float w, float h) {
  // Rounds the icon code to a whole layer at or below -10: -12.3 gives floor(2.8) = 2 and so layer
  // -12, while -10 gives floor(0.5) = 0 and stays -10.
  const float layer = -10.0f - std::floor(-10.0f - icon + 0.5f);
  addUiQuad(ctx, 0xffffffff, x, y, w, h, 0.00625f * x, 0.00625f * y, 0.00625f * (x + w), 0.00625f * (y + h), layer);
}

// Reduces the hits of many slots to one event. A later slot replaces an earlier one, and within
// one slot a right drag replaces a right press, which replaces a click. The hovered slot is kept
// separately, so it may differ from the event's slot.
struct EventFold {
  SlotEvents e;
  void add(int k, UiHit hit) {
    if (hit.hot()) e.hoveredSlot = k;
    if (hit.clicked()) {
      e.eventSlot = k;
      e.rightButton = 0;
      e.rightDrag = 0;
    }
    if (hit.rightPressed()) {
      e.eventSlot = k;
      e.rightButton = 1;
      e.rightDrag = 0;
    }
    if (hit.rightDragged()) {
      e.eventSlot = k;
      e.rightButton = 1;
      e.rightDrag = 1;
    }
  }
};

}  // namespace

// Display values.

uint8_t iconAlphaByte(float alpha) {
  // The negated test also catches NaN, whose conversion to int would be undefined. An alpha of 0.5
  // gives 127.5 + 0.5 = 128.
  if (!(alpha >= 0)) return 0;
  return static_cast<uint8_t>(int(std::min(alpha, 1.0f) * 255.0f + 0.5f));
}

// Finds the pair of colour stops around f and blends each channel linearly. For 0.375 the segment
// is 0.25 to 0.5 and t is 0.5, giving red 241, green 155 and blue 59, packed with red in the
// lowest byte as 0xff3b9bf1.
uint32_t durabilityColour(float f) {
  static const float kAt[7] = {0, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 1};
  static const uint8_t kRgb[7][3] = {{236, 47, 60},   {216, 82, 43},  {237, 129, 49}, {245, 180, 68},
                                     {235, 229, 203}, {98, 200, 231}, {17, 141, 214}};
  // The last segment is preset because the loop stops at 0.9; the clamp on t then holds values
  // outside 0..1 at the end colours.
  int seg = 5;
  for (int i = 1; i <= 5; ++i) {
    if (f <= kAt[i]) {
      seg = i - 1;
      break;
    }
  }
  const float t = std::clamp((f - kAt[seg]) / (kAt[seg + 1] - kAt[seg]), 0.0f, 1.0f);
  uint32_t c = 0xff000000u;
  for (int ch = 0; ch < 3; ++ch) {
    const float v = float(kRgb[seg][ch]) + (float(kRgb[seg + 1][ch]) - float(kRgb[seg][ch])) * t;
    c |= uint32_t(std::lround(v)) << (8 * ch);
  }
  return c;
}

// Wear bar.

void drawDurabilityBar(UiContext& ctx, float x, float y, float w, float h, float fraction) {
  // A full item (1) shows no bar, just like the negative "no bar" value; NaN fails the test as
  // well.
  if (!(fraction >= 0 && fraction < 1)) return;
  const float s = ctx.scale > 0 ? ctx.scale : 1.0f;
  const float px = 1.0f / s;
  // The frame is half a UI unit rounded to whole pixels, but at least one pixel, so it does not
  // vanish at small scales.
  const float t = std::max(std::round(0.5f * s), 1.0f) / s;
  const float brX = pixelRound(x + w - 3, s), brY = pixelRound(y + h - 3, s);
  const float tlX = pixelRound(x + 3, s), tlY = pixelRound(brY - 4, s);
  addUiQuad(ctx, 0xff000000, tlX, tlY, brX - tlX, brY - tlY, 0, 0, 0, 0, kLayerFlat);
  const float tx = tlX + t, ty = tlY + t, tw = brX - tlX - 2 * t, th = brY - tlY - 2 * t;
  addUiQuad(ctx, 0xff0e0c0c, tx, ty, tw, th, 0, 0, 0, 0, kLayerFlat);
  // At least one pixel stays filled, so a nearly broken item still shows its colour. With a
  // 40-unit slot at scale 1 the track is 32 wide: a fraction of 0.25 fills 8, and 0.01 rounds to 0
  // and is raised to 1.
  const float fill = std::max(px, pixelRound(fraction * tw, s));
  addUiQuad(ctx, durabilityColour(fraction), tx, ty, fill, th, 0, 0, 0, 0, kLayerFlat);
}

// One slot.

UiHit itemSlot(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t id, uint32_t count, bool hitTest, float x,
               float y, float w, float h, float icon, float cornerCut, float alpha, float wear, uint8_t corners,
               uint32_t background) {
  UiHit hit;
  if (hitTest) hit = uiHitTest(ctx, id, x, y, w, h);
  UiPoint outline[8];
  // Without a cut no corner is chamfered, and the body is then drawn as a plain quad; the outline
  // is still needed for the edge shading.
  const uint8_t set = cornerCut > 0 ? corners : 0;
  const int n = chamferedRectPoints(outline, set, x, y, w, h, cornerCut);
  uint32_t colour = background;
  if (hit.hot()) colour = ctx.activeId == id ? kSlotActive : kSlotHot;
  if (cornerCut > 0 && set != 0) {
    fillConvexPolygon(ctx, outline, n, colour, kLayerFlat);
  } else {
    addUiQuad(ctx, colour, x, y, w, h, 0, 0, 0, 0, kLayerFlat);
  }
  shadePolygonEdge(ctx, outline, n, true);
  // Both insets come from the width: a 40 × 40 slot places a 32 × 32 icon 4 units in.
  const float ix = x + 0.1f * w, iy = y + 0.1f * w, iw = w - 0.2f * w, ih = h - 0.2f * w;
  if (icon >= 0) {
    drawUiImage(ctx, 0x00ffffffu | uint32_t(iconAlphaByte(alpha)) << 24, ix, iy, iw, ih, icon);
  } else if (icon < -9.5f) {
    moltenQuad(ctx, icon, ix, iy, iw, ih);
  }
  drawDurabilityBar(ctx, x, y, w, h, wear);
  // A single item shows no number.
  if (count > 1) countText(ctx, font, sizeIndex, count, x + w - 3, y + h - 3);
  return hit;
}

// Grids.

UiPoint gridCellOrigin(const SlotGridLayout& l, int j) {
  // Keeps the division valid for a layout without columns. One gap precedes every row and column:
  // with 9 columns, cells of 40 and a gap of 4, slot 10 is row 1, column 1 and starts 48 units
  // right of and below the grid's corner.
  const int columns = std::max(l.columns, 1);
  const int row = j / columns, column = j % columns;
  return {l.x + l.gap + float(column) * (l.cellSize + l.gap), l.y + l.gap + float(row) * (l.cellSize + l.gap)};
}

SlotEvents slotGrid(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t baseId, const SlotGridLayout& l,
                    const SlotDisplay& d, int slotCount, int highlight, bool hitTest) {
  EventFold fold;
  // Must come before the loop, which divides by the column count.
  if (l.columns <= 0) return fold.e;
  drawGridPanel(ctx, l, slotCount, 0x66303030);
  for (int i = 0; i < slotCount; ++i) {
    const UiPoint p = gridCellOrigin(l, i);
    const uint8_t corners = gridCellCorners(l, i / l.columns, i % l.columns);
    const UiHit hit = itemSlot(ctx, font, sizeIndex, baseId + uint64_t(i), countAt(d, i), hitTest, p.x, p.y,
                               l.cellSize, l.cellSize, iconAt(d, i), l.cornerCut, alphaAt(d, i), wearAt(d, i), corners,
                               0xc00a0a0a);
    fold.add(i, hit);
  }
  // Stroked after all cells, so that a neighbouring cell cannot paint over the outline.
  if (highlight >= 0 && highlight < slotCount) {
    const UiPoint p = gridCellOrigin(l, highlight);
    strokeChamferedRect(ctx, gridCellCorners(l, highlight / l.columns, highlight % l.columns), p.x, p.y, l.cellSize,
                        l.cellSize, l.cornerCut);
  }
  return fold.e;
}

SlotEvents slotGridGroup(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t baseId,
                         const SlotGridLayout* layouts, int layoutCount, const SlotDisplay& d) {
  // One fold serves all grids, so the whole group yields a single event, numbered by slot and not
  // by position in a grid.
  EventFold fold;
  for (int g = 0; g < layoutCount; ++g) {
    const SlotGridLayout& l = layouts[g];
    if (l.slotCount <= 0 || l.columns <= 0) continue;
    drawGridPanel(ctx, l, l.slotCount, 0xbf303030);
    for (int j = 0; j < l.slotCount; ++j) {
      const int k = l.firstSlot + j;
      // Slots outside the range the display arrays are sized for are neither read nor drawn.
      if (k < 0 || k >= kMaxSlots) continue;
      const UiPoint p = gridCellOrigin(l, j);
      const uint8_t corners = gridCellCorners(l, j / l.columns, j % l.columns);
      const UiHit hit = itemSlot(ctx, font, sizeIndex, baseId + uint64_t(k), countAt(d, k), true, p.x, p.y,
                                 l.cellSize, l.cellSize, iconAt(d, k), l.cornerCut, alphaAt(d, k), wearAt(d, k),
                                 corners, 0xe60a0a0a);
      // Records every slot the held left button passes over, once and in the order reached, until
      // the list is full. The list is only appended to here. The cast to int16_t loses nothing
      // because k is below kMaxSlots.
      if (ctx.leftDown && hit.hovered() && ctx.leftDragCount < kMaxDragEntries) {
        const int16_t* begin = ctx.leftDragSlots;
        const int16_t* end = begin + ctx.leftDragCount;
        if (std::find(begin, end, int16_t(k)) == end) ctx.leftDragSlots[ctx.leftDragCount++] = int16_t(k);
      }
      fold.add(k, hit);
    }
    // highlightSlot is a slot number of the group, so each grid first converts it to its own
    // position and draws it only if it lies inside.
    const int h = l.highlightSlot - l.firstSlot;
    if (l.highlightSlot >= 0 && h >= 0 && h < l.slotCount) {
      const UiPoint p = gridCellOrigin(l, h);
      strokeChamferedRect(ctx, gridCellCorners(l, h / l.columns, h % l.columns), p.x, p.y, l.cellSize, l.cellSize,
                          l.cornerCut);
    }
  }
  return fold.e;
}

// Inventory layout.

int layoutInventoryGrids(SlotGridLayout* out, int32_t firstSlot, int32_t selected, float x, float y, float cellSize,
                         float gap) {
  SlotGridLayout base;
  base.columns = 9;
  base.cellSize = cellSize;
  base.gap = gap;
  base.cornerCut = 2;
  base.chamferEveryCell = 0;
  base.cornerMask = 15;
  // Both grids get the same highlight, and slotGridGroup sorts out which one shows it: with
  // firstSlot 27 and selected 2 it is slot 29, position -7 in the main grid and 2 in the hotbar.
  base.highlightSlot = selected >= 0 ? firstSlot + selected : -1;
  out[0] = base;
  out[0].x = x;
  out[0].y = y;
  out[0].rows = 3;
  out[0].firstSlot = firstSlot + 9;
  out[0].slotCount = 27;
  out[1] = base;
  out[1].x = x;
  // Three rows with their gaps, the closing gap and 8 units of space: cells of 40 and a gap of 4
  // put the hotbar 144 below y.
  out[1].y = y + 3 * (cellSize + gap) + gap + 8;
  out[1].rows = 1;
  out[1].firstSlot = firstSlot;
  out[1].slotCount = 9;
  return 2;
}

// Carried stack.

void drawItemStack(UiContext& ctx, const UiFont& font, int sizeIndex, uint32_t count, float cellSize, float icon,
                   float alpha, float wear) {
  // An empty hand draws nothing. A stack with a count but no icon still gets its number and wear
  // bar.
  if (icon < 0 && count == 0) return;
  const float px = ctx.pointerX, py = ctx.pointerY;
  const float s = 0.8f * cellSize;
  if (icon >= 0) {
    drawUiImage(ctx, 0x00ffffffu | uint32_t(iconAlphaByte(alpha)) << 24, px - s / 2, py - s / 2, s, s, icon);
  }
  drawDurabilityBar(ctx, px - cellSize / 2, py - cellSize / 2, cellSize, cellSize, wear);
  // The number hangs on the corner of the icon, which is 0.8 of a cell, while the wear bar above
  // uses the full cell as it does in a slot.
  if (count >= 2) countText(ctx, font, sizeIndex, count, px + s / 2 - 2, py + s / 2 - 2);
}

}  // namespace ui
