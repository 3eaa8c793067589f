// Sections: names and numbers; cast patterns; melting grid; lava gauge; molten column;
// smelting table.

#include "ui/smeltery_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/ui_shapes.h"
#include "world/display_name.h"

namespace ui {

namespace {

// Draws the smelting table and the pieces of the smeltery controller's screen, and turns gestures
// on them into bridge requests. The code is immediate mode: one call lays out, hit-tests and draws
// in a single pass, and what must survive between frames (pattern, carried metal, painting flag)
// lives in InventoryScreen. drawSmelteryPanel runs column, layer slots, cast grid and result slot
// in that order, so an edit to the pattern is matched and shown in the same frame. Presses are
// edges, down now but not in the previous frame, so holding a button does not repeat them.
bool leftPressedNow(const UiContext& ctx) { return ctx.leftDown && !ctx.leftWasDown; }
bool rightPressedNow(const UiContext& ctx) { return ctx.rightDown && !ctx.rightWasDown; }
float bodyLine(const UiContext& ctx, const UiFont& font) { return lineHeight(ctx, font, 1); }

void flat(UiContext& ctx, uint32_t colour, float x, float y, float w, float h) {
  addUiQuad(ctx, colour, x, y, w, h, 0, 0, 0, 0, kLayerFlat);
}

// The lava or a molten ramp, its pattern continuous in screen space.
void patternQuad(UiContext& ctx, float x, float y, float w, float h, float layer) {
  // Texture coordinates come from the screen position and not from the quad's corner, so
  // neighbouring or resized quads join without a seam. The factor is 1/160: a quad from x = 320 to
  // 480 spans u = 2 to 3.
  addUiQuad(ctx, 0xffffffff, x, y, w, h, 0.00625f * x, 0.00625f * y, 0.00625f * (x + w), 0.00625f * (y + h), layer);
}

void metalQuad(UiContext& ctx, uint8_t metal, float x, float y, float w, float h) {
  // Metals 1..10 select layers -11..-20; other ids get plain grey, so an unknown metal still shows
  // as a block.
  if (metal >= 1 && metal <= 10) {
    patternQuad(ctx, x, y, w, h, -10.0f - float(metal));
  } else {
    flat(ctx, 0xff808080, x, y, w, h);
  }
}

void centredText(UiContext& ctx, const UiFont& font, const char* text, uint32_t colour, float cx, float top) {
  const float w = textWidthUi(ctx, font, 1, text);
  drawText(ctx, font, 1, text, colour, kTextShadow, cx - w / 2, top, 0, 1.0f);
}

void setPanelText(InventoryScreen& state, const char* a, const std::string& b) {
  // snprintf cuts a long text to the panel buffer and still terminates it.
  std::snprintf(state.panelText, sizeof state.panelText, "%s: %s", a, b.c_str());
}

}  // namespace

// Names and numbers.

const char* metalName(uint8_t metal) {
  static const char* const kNames[10] = {"Molten Iron",   "Molten Gold",      "Molten Copper",     "Molten Tin",
                                         "Molten Cobalt", "Molten Bronze",    "Molten Rose Gold",  "Molten Blue Steel",
                                         "Molten Steel",  "Carbon"};
  return metal >= 1 && metal <= 10 ? kNames[metal - 1] : "?";
}

uint32_t metalLineColour(uint8_t metal) {
  if (metal < 1 || metal > 10) return 0xff808080;
  // The ramp table holds four stops per metal and four floats per stop, so metal 1 reads from
  // float 8 and metal 2 from float 24.
  const float* c = moltenRampColours() + ((metal - 1) * 4 + 2) * 4;
  auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  // The first component goes into the lowest byte and alpha is fixed at opaque. Clamping before
  // rounding keeps each component within its own byte.
  return 0xff000000u | byte(c[2]) << 16 | byte(c[1]) << 8 | byte(c[0]);
}

// Splits at 9 units to the ingot and leaves out a zero part: 21 gives "2 ingots, 3 nuggets", 9
// gives "1 ingot", and 0 gives "0 nuggets".
std::string formatIngots(uint32_t units) {
  const uint32_t ingots = units / 9, nuggets = units % 9;
  auto plural = [](uint32_t n) { return n == 1 ? "" : "s"; };
  char text[64];
  if (ingots == 0) {
    std::snprintf(text, sizeof text, "%u nugget%s", nuggets, plural(nuggets));
  } else if (nuggets == 0) {
    std::snprintf(text, sizeof text, "%u ingot%s", ingots, plural(ingots));
  } else {
    std::snprintf(text, sizeof text, "%u ingot%s, %u nugget%s", ingots, plural(ingots), nuggets, plural(nuggets));
  }
  return text;
}

std::string formatMillilitres(uint32_t amount) {
  const std::string digits = std::to_string(amount);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, this one included, are a multiple of
    // three. For 1234567 that is at i = 1 and i = 4, giving "1,234,567 mL"; the i > 0 test
    // prevents a leading comma for 123456.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped + " mL";
}

// Cast patterns.

// Melting grid.

int layoutContainerGrid(SlotGridLayout* layouts, int start, int count, int slots, int pageRow, float cellSize,
                        float gap, int* slotsShown) {
  const UiRect box = gridsBounds(layouts, start, count);
  // Without slots an empty 3 × 3 grid is still laid out, so the screen keeps its shape.
  int c = 3, v = 3, shown = 0;
  if (slots > 0) {
    c = std::min(slots, 9);
    // Rounds up to whole rows, of which at most four are visible. With 100 slots there are 9
    // columns and 12 rows; at pageRow 10 the page starts at slot 90 and shows the 10 slots left,
    // not 36. A page past the end shows 0.
    const int rows = (slots + c - 1) / c;
    v = std::min(rows, 4);
    shown = std::max(0, std::min(slots - pageRow * c, c * v));
  }
  SlotGridLayout g;
  g.columns = c;
  g.rows = v;
  g.cellSize = cellSize;
  g.gap = gap;
  g.cornerCut = 2;
  g.cornerMask = 15;
  g.firstSlot = slots > 0 ? pageRow * c : 0;
  g.slotCount = shown;
  const float gh = gridPanelHeight(g);
  float by = box.y;
  // When the new grid is taller than the group, the existing grids move down by half the
  // difference so that both stay centred on each other. For heights 200 and 260 they move 30, and
  // the new grid's top lands on the group's old top.
  if (gh > box.h) {
    const float d = (gh - box.h) / 2;
    for (int i = start; i < start + count; ++i) layouts[i].y += d;
    by += d;
  }
  g.x = box.x + box.w + 32;
  g.y = std::max(0.0f, by + (box.h - gh) / 2);
  // Written one past the group, so the caller's array needs room for start + count + 1 layouts.
  layouts[start + count] = g;
  if (slotsShown != nullptr) *slotsShown = shown;
  return 1;
}

// Lava gauge.

void drawTankGauge(UiContext& ctx, const UiFont& font, const SlotGridLayout* layouts, int start, int count,
                   const SlotGridLayout* inputGrid, const ContainerView& view, float cellSize, int totalRows,
                   int visibleRows, int pageRow) {
  const UiRect box = gridsBounds(layouts, start, count);
  const float L = bodyLine(ctx, font);
  const float gw = 1.25f * cellSize, gx = box.x - 32 - gw, y = box.y, h = box.h;
  flat(ctx, 0xff383838, gx, y, gw, h);
  // The frame shows 3 units at the left, right and bottom; the top stays open.
  const float ix = gx + 3, iw = gw - 6, ih = h - 3;
  flat(ctx, 0xff161616, ix, y, iw, ih);
  // A capacity of zero reads as empty instead of dividing by zero, and an amount above capacity
  // stops at a full gauge.
  const float f = view.lavaCapacity == 0 ? 0.0f
                                         : std::min(1.0f, float(double(view.lavaAmount) / double(view.lavaCapacity)));
  if (f > 0) {
    const float fh = f * ih;
    patternQuad(ctx, ix, y + ih - fh, iw, fh, kLayerLava);
    flat(ctx, 0xff44b4f5, ix, y + ih - fh, iw, std::min(fh, 2.0f));
  }
  // Marks at each eighth of the height; the one at one half is twice as long as the others.
  for (int k = 7; k >= 1; --k) {
    flat(ctx, 0xfff4f9e0, ix, y + float(k) / 8 * ih - 1, k == 4 ? iw / 2 : iw / 4, 2);
  }
  centredText(ctx, font, formatMillilitres(view.lavaCapacity).c_str(), 0xff9a9a9a, gx + gw / 2, y - L - 4);
  centredText(ctx, font, formatMillilitres(view.lavaAmount).c_str(), 0xffffffff, gx + gw / 2, y + h + 4);
  // Without an input grid the gauge stands alone, with no label or scroll bar.
  if (inputGrid == nullptr) return;
  const SlotGridLayout& g = *inputGrid;
  drawText(ctx, font, 1, "Input", 0xff9a9a9a, kTextShadow, g.x, g.y - L - 4, 0, 1.0f);
  // The scroll bar appears only when some rows are hidden. Of 12 rows with 4 visible and a track
  // of 240, the thumb is 80 tall and at pageRow 3 starts 60 down.
  if (visibleRows >= 1 && visibleRows < totalRows) {
    const float gh = gridPanelHeight(g), tx = g.x + gridPanelWidth(g) + 4;
    flat(ctx, 0xff2a2a2a, tx, g.y, 4, gh);
    flat(ctx, 0xff8a8a8a, tx, g.y + float(pageRow) * gh / float(totalRows), 4,
         float(visibleRows) * gh / float(totalRows));
  }
}

// Molten column.

int32_t drawMoltenColumn(UiContext& ctx, InventoryScreen& state, UiRect r, const ContainerView& view) {
  flat(ctx, 0xff383838, r.x, r.y, r.w, r.h);
  const float ix = r.x + 3, iw = r.w - 6, ih = r.h - 3;
  flat(ctx, 0xff161616, ix, r.y, iw, ih);
  const int n = std::min<int>(view.layerCount, kMaxMoltenLayers);
  if (n == 0 || !(ih > 0)) return -1;
  double total = 0;
  for (int i = 0; i < n; ++i) total += view.layers[i].units;
  // Layers are scaled to the pool's capacity, or to their own total when that is larger, so an
  // overfull pool still fits.
  const double m = std::max(total, double(view.poolCapacity));
  float heights[kMaxMoltenLayers];
  float sum = 0;
  for (int i = 0; i < n; ++i) {
    // Thin layers get at least 5 units of height so they can be seen and hit. The m > 0 test
    // covers a pool with neither units nor capacity.
    heights[i] = std::max(5.0f, m > 0 ? float(double(view.layers[i].units) * ih / m) : 0.0f);
    sum += heights[i];
  }
  // The minimum heights can overflow the column, so all layers shrink by one factor. With ih = 77
  // and capacity 1000, layers of 10 and 990 units start at 5 and 76.23, then become about 4.74 and
  // 72.26.
  if (sum > ih) {
    for (int i = 0; i < n; ++i) heights[i] *= ih / sum;
  }
  int32_t picked = -1;
  // Layer 0 lies at the bottom and each later one is stacked on top of it.
  float bottom = r.y + ih;
  for (int i = 0; i < n; ++i) {
    const MoltenLayerView& layer = view.layers[i];
    const float top = bottom - heights[i];
    metalQuad(ctx, layer.metal, ix, top, iw, heights[i]);
    flat(ctx, metalLineColour(layer.metal), ix, top, iw, std::min(heights[i], 2.0f));
    // The bounds are half-open, so a pointer on the edge between two layers hits just the lower
    // one and yields a single pick.
    const bool over = ix <= ctx.pointerX && ctx.pointerX < ix + iw && top <= ctx.pointerY && ctx.pointerY < bottom;
    if (over) {
      flat(ctx, 0x40ffffff, ix, top, iw, heights[i]);
      setPanelText(state, metalName(layer.metal), formatIngots(layer.units));
      if (leftPressedNow(ctx)) picked = i;
    }
    bottom = top;
  }
  return picked;
}

void drawNoSmeltery(UiContext& ctx, const UiFont& font, UiRect r) {
  const float w = textWidthUi(ctx, font, 1, "No smeltery"), h = lineHeight(ctx, font, 1);
  drawText(ctx, font, 1, "No smeltery", 0xffb0b0b0, kTextShadow, r.x + (r.w - w) / 2, r.y + (r.h - h) / 2, 0, 1.0f);
}

// Smelting table.

UiRect drawSmelteryPanel(UiContext& ctx, const UiFont& font, ScreenBridge& bridge, InventoryScreen& state,
                         UiRect box, const ContainerView& view, bool interactive, float cellSize, float gap) {
  const float t = cellSize + gap, L = bodyLine(ctx, font);
  // A panel that is not interactive drops the carried metal and any paint stroke, so neither
  // resumes later.
  if (!interactive) {
    state.carriedMetal = 0;
    state.painting = 0;
  }
  if (!ctx.leftDown) state.painting = 0;
  // Records whether this frame's press landed on a part of the panel; the test at the end puts the
  // carried metal down if it did not.
  bool pressHit = false;
  const float x0 = box.x + (box.w - 524) / 2, y0 = box.y - 16 - 180;
  const UiRect column{x0, y0, 5 * t + gap, 80};
  drawText(ctx, font, 1, "Molten", 0xff9a9a9a, kTextShadow, x0, y0 - L - 4, 0, 1.0f);
  const int32_t pick = drawMoltenColumn(ctx, state, column, view);
  if (pick >= 0) {
    bridge.pickMoltenLayer(pick);
    pressHit = true;
  }
  if (!view.smelteryPresent) drawNoSmeltery(ctx, font, column);

  // Layer slots.
  SlotGridLayout slots;
  slots.x = x0;
  slots.y = y0 + 88;
  slots.columns = 5;
  slots.rows = 2;
  slots.cellSize = cellSize;
  slots.gap = gap;
  slots.cornerCut = 2;
  drawGridPanel(ctx, slots, 10, 0xbf303030);
  const int layers = std::min<int>(view.layerCount, kMaxMoltenLayers);
  bool carriedShown = false;
  for (int i = 0; i < 10; ++i) {
    const UiPoint p = gridCellOrigin(slots, i);
    const uint8_t corners = gridCellCorners(slots, i / 5, i % 5);
    if (i >= layers) {
      itemSlot(ctx, font, 1, kIdMoltenLayer + uint64_t(i), 0, false, p.x, p.y, cellSize, cellSize, -1, 2, 1, -1,
               corners, 0xe60a0a0a);
      continue;
    }
    const MoltenLayerView& layer = view.layers[i];
    // The slot counts whole ingots, so 26 units show as 2; the panel text gives the remainder. The
    // cap keeps the count within 16 bits.
    const UiHit hit = itemSlot(ctx, font, 1, kIdMoltenLayer + uint64_t(i), std::min<uint32_t>(layer.units / 9, 65535),
                               true, p.x, p.y, cellSize, cellSize, -10.0f - float(layer.metal), 2, 1, -1, corners,
                               0xe60a0a0a);
    if (hit.hovered() && (leftPressedNow(ctx) || rightPressedNow(ctx))) pressHit = true;
    if (hit.hot()) {
      setPanelText(state, metalName(layer.metal), formatIngots(layer.units));
      // Carbon, metal 10, cannot be carried. Pressing the layer of the metal already carried puts
      // it down.
      if (leftPressedNow(ctx) && interactive && layer.metal >= 1 && layer.metal <= 9) {
        state.carriedMetal = state.carriedMetal == layer.metal ? 0 : layer.metal;
      }
    }
  }
  // Outlines the slots holding the carried metal and drops the metal once no shown layer has it.
  // This runs before the cast grid, so a metal that has just run out is not painted in this frame.
  if (state.carriedMetal != 0) {
    for (int i = 0; i < std::min(layers, 10); ++i) {
      if (view.layers[i].metal != state.carriedMetal) continue;
      const UiPoint p = gridCellOrigin(slots, i);
      strokeChamferedRect(ctx, gridCellCorners(slots, i / 5, i % 5), p.x, p.y, cellSize, cellSize, 2);
      carriedShown = true;
    }
    if (!carriedShown) state.carriedMetal = 0;
  }

  // Cast grid.
  SlotGridLayout cast;
  cast.x = x0 + 5 * t + gap + 32;
  cast.y = y0;
  cast.columns = 4;
  cast.rows = 4;
  cast.cellSize = cellSize;
  cast.gap = gap;
  cast.cornerCut = 2;
  drawGridPanel(ctx, cast, 16, 0xbf303030);
  for (int i = 0; i < 16; ++i) {
    const UiPoint p = gridCellOrigin(cast, i);
    const UiHit hit = itemSlot(ctx, font, 1, kIdCastCell + uint64_t(i), 0, true, p.x, p.y, cellSize, cellSize, -1, 2,
                               1, -1, gridCellCorners(cast, i / 4, i % 4), 0xe60a0a0a);
    if (hit.hovered() && (leftPressedNow(ctx) || rightPressedNow(ctx))) pressHit = true;
    if (hit.rightPressed()) {
      state.pattern[i] = 0;
    } else if (state.carriedMetal == 0) {
      // With nothing carried, a press lifts the cell's metal and empties the cell; carbon is
      // removed but not carried. Painting is not started here, otherwise the same press would put
      // the metal straight back.
      if (hit.pressed() && interactive) {
        state.carriedMetal = state.pattern[i] <= 9 ? state.pattern[i] : 0;
        state.pattern[i] = 0;
      }
    } else if (hit.pressed()) {
      state.painting = 1;
    }
    // A stroke has to begin with a press on a cell; from then on each cell the pointer passes over
    // is filled until the button is released.
    if (state.painting && state.carriedMetal != 0 && hit.hovered() && ctx.leftDown) {
      state.pattern[i] = state.carriedMetal;
    }
    if (state.pattern[i] != 0) metalQuad(ctx, state.pattern[i], p.x + 4, p.y + 4, cellSize - 8, cellSize - 8);
  }
  const float castW = gridPanelWidth(cast), castH = gridPanelHeight(cast);
  flat(ctx, 0xff6a6a6a, cast.x + castW + 4, cast.y + castH / 2 - 2, 32, 4);

  // Result slot.
  SlotGridLayout result;
  result.x = cast.x + castW + 40;
  result.y = cast.y + (castH - (gap + t)) / 2;
  result.columns = 1;
  result.rows = 1;
  result.cellSize = cellSize;
  result.gap = gap;
  result.cornerCut = 2;
  drawGridPanel(ctx, result, 1, 0xbf303030);
  // Matched after the cell loop, so the result slot and a cast request use the pattern as edited
  // in this frame.
  const CastMatch match = matchCastPattern(state.pattern);
  const float icon = match.item != 0 && view.itemIcon != nullptr ? view.itemIcon(match.item) : -1.0f;
  const UiPoint rp = gridCellOrigin(result, 0);
  const UiHit hit = itemSlot(ctx, font, 1, kIdCastResult, match.count, true, rp.x, rp.y, cellSize, cellSize, icon, 2,
                             1, -1, gridCellCorners(result, 0, 0), 0xe60a0a0a);
  if (hit.hovered() && (leftPressedNow(ctx) || rightPressedNow(ctx))) pressHit = true;
  // Casting needs an empty hand. A click passes the shift state as the flag, while a right press
  // sends 0.
  if (match.item != 0 && state.carriedMetal == 0) {
    if (hit.hot()) std::snprintf(state.panelText, sizeof state.panelText, "%s", world::blockDisplayName(match.item));
    if (hit.clicked()) bridge.postSmelteryRequest(state.pattern, ctx.shift ? 1 : 0);
    if (hit.rightPressed()) bridge.postSmelteryRequest(state.pattern, 0);
  }
  if ((leftPressedNow(ctx) || rightPressedNow(ctx)) && !pressHit) {
    state.carriedMetal = 0;
    state.painting = 0;
  }
  const float right = result.x + gridPanelWidth(result);
  // Starts at the "Molten" label above y0 and ends 180 below y0, which is 16 above the group of
  // grids.
  return {x0, y0 - L - 4, right - x0, L + 4 + 180};
}

}  // namespace ui
