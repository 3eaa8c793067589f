// Sections: buttons; menu frame; slider; tooltip; list panel.

#include "ui/ui_controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/ui_shapes.h"

namespace ui {

namespace {
// Centring uses the measured width and line height, so a label larger than its box sticks out
// equally on both sides. The zero passed to drawText means no width limit, so nothing is cut.
void centredLabel(UiContext& ctx, const UiFont& font, int sizeIndex, const char* label, uint32_t colour,
                  uint8_t flags, float x, float y, float w, float h) {
  const float lw = textWidthUi(ctx, font, sizeIndex, label);
  const float lh = lineHeight(ctx, font, sizeIndex);
  drawText(ctx, font, sizeIndex, label, colour, flags, x + (w - lw) / 2, y + (h - lh) / 2, 0, 1.0f);
}
}  // namespace

// Buttons.

bool uiButton(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t id, const char* label, bool enabled, float x,
              float y, float w, float h) {
  // A disabled button skips the hit test altogether, so it cannot claim activeId or report a
  // click, and it leaves hotId as it was.
  bool clicked = false;
  uint32_t colour = kButtonDisabled;
  if (enabled) {
    const UiHit hit = uiHitTest(ctx, id, x, y, w, h);
    if (!hit.hot()) {
      // The hit test has already updated activeId, so the colour follows the same frame: held from
      // the moment of the press, and hover again in the release frame, when ownership is gone but
      // the pointer is still inside.
      colour = kButtonNormal;
    } else if (ctx.activeId == id) {
      colour = kButtonHeld;
    } else {
      colour = kButtonHover;
    }
    clicked = hit.clicked();
  }
  addUiQuad(ctx, colour, x, y, w, h, 0, 0, 0, 0, kLayerFlat);
  centredLabel(ctx, font, sizeIndex, label, enabled ? 0xffffffff : 0xff9a9a9a, kTextShadow, x, y, w, h);
  return clicked;
}

// Menu frame.

void fillOctagon(UiContext& ctx, uint32_t colour, float x, float y, float w, float h) {
  // Eight points is the room needed when all four corners are cut, two points each. The count
  // actually written comes back in n.
  UiPoint p[8];
  const int n = chamferedRectPoints(p, 15, x, y, w, h, 2);
  fillConvexPolygon(ctx, p, n, colour, kLayerFlat);
}

UiRect drawMenuFrame(UiContext& ctx, uint32_t colour, float x, float y, float w, float h) {
  // The outer cut is the inner octagon's cut of 2 plus a term for the frame's thickness of 3.
  // Changing the thickness means changing this together with the bars and the returned rectangle.
  constexpr float kOuterCut = 2.0f + 3.0f * kChamferDiagonal;
  auto bar = [&](float bx, float by, float bw, float bh) {
    fillClippedRect(ctx, 15, colour, bx, by, bw, bh, x, y, w, h, kOuterCut, kLayerFlat);
  };
  // The side bars take the full height and the other two fit between them. The bars therefore do
  // not overlap, which matters for a translucent colour: blended twice, the corners would come out
  // darker.
  bar(x, y, 3, h);
  bar(x + w - 3, y, 3, h);
  bar(x + 3, y, w - 6, 3);
  bar(x + 3, y + h - 3, w - 6, 3);
  const float l = x + 3, t = y + 3, r = x + w - 3, b = y + h - 3;
  // The fill inside the frame is an octagon with corners cut by 2, which would leave four small
  // gaps. These triangles close them in the frame's colour, and all four list their points in the
  // same turning direction.
  const UiPoint tris[4][3] = {{{l, t}, {l + 2, t}, {l, t + 2}},
                              {{r, t}, {r, t + 2}, {r - 2, t}},
                              {{r, b}, {r - 2, b}, {r, b - 2}},
                              {{l, b}, {l, b - 2}, {l + 2, b}}};
  for (const auto& tri : tris) fillConvexPolygon(ctx, tri, 3, colour, kLayerFlat);
  return {x + 3, y + 3, w - 6, h - 6};
}

bool menuButton(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t id, const char* label,
                uint32_t normalColour, float x, float y, float w, float h, uint32_t hoverColour,
                uint32_t pressedColour) {
  // The hit area is the outer rectangle, frame included, and the test comes first so that the fill
  // colour reflects this frame's press or release.
  const UiHit hit = uiHitTest(ctx, id, x, y, w, h);
  const UiRect in = drawMenuFrame(ctx, kMenuFrameColour, x, y, w, h);
  const uint32_t fill = hit.hot() ? (ctx.activeId == id ? pressedColour : hoverColour) : normalColour;
  fillOctagon(ctx, fill, in.x, in.y, in.w, in.h);
  centredLabel(ctx, font, sizeIndex, label, 0xffffffff, 0, x, y, w, h);
  return hit.clicked();
}

// Slider.

bool uiSlider(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t id, const char* label, float& value, float x,
              float y, float w, float h, float min, float max, uint32_t normalColour, uint32_t activeColour,
              uint32_t knobColour) {
  const UiHit hit = uiHitTest(ctx, id, x, y, w, h);
  const UiRect in = drawMenuFrame(ctx, kMenuFrameColour, x, y, w, h);
  // Dragging depends on ownership, not on hovering, so the knob keeps following the pointer after
  // it leaves the slider. In the release frame ownership is already gone and the value stays as
  // last set.
  const bool active = ctx.activeId == id;
  fillOctagon(ctx, active || hit.hot() ? activeColour : normalColour, in.x, in.y, in.w, in.h);
  bool changed = false;
  if (active && in.w > 12) {
    // The knob is 12 wide, so its centre travels from in.x + 6 over in.w - 12. With an inner width
    // of 106 and the pointer 53 from its left edge, t is (53 - 6) / 94 = 0.5. The width check
    // above keeps the divisor positive.
    const float t = std::clamp((ctx.pointerX - (in.x + 6)) / (in.w - 12), 0.0f, 1.0f);
    // The right end returns max itself, since the interpolation could miss it by a rounding error.
    const float v = t >= 1.0f ? max : min + t * (max - min);
    if (v != value) {
      value = v;
      changed = true;
    }
  }
  // The knob is placed from the value, not from the pointer, so it also shows changes made by the
  // caller. A value out of range pins the knob to an end without being altered, and an empty range
  // puts it at the left.
  const float t = max > min ? std::clamp((value - min) / (max - min), 0.0f, 1.0f) : 0.0f;
  fillClippedRect(ctx, 15, knobColour, in.x + t * (in.w - 12), in.y, 12, in.h, in.x, in.y, in.w, in.h, 2, kLayerFlat);
  centredLabel(ctx, font, sizeIndex, label, 0xffffffff, 0, x, y, w, h);
  return changed;
}

// Tooltip.

void drawTooltip(UiContext& ctx, const UiFont& font, int sizeIndex, const char* title, const char* subtitle,
                 float screenW, float screenH) {
  if (title == nullptr || title[0] == 0) return;
  const bool two = subtitle != nullptr && subtitle[0] != 0;
  const float lh = lineHeight(ctx, font, sizeIndex);
  const float tw = std::max(textWidthUi(ctx, font, sizeIndex, title), two ? textWidthUi(ctx, font, sizeIndex, subtitle) : 0);
  // The padding is 6 at each side and 3 above and below, matching the text offsets used further
  // down.
  const float w = tw + 12, h = float(two ? 2 : 1) * lh + 6;
  float x = ctx.pointerX + 14, y = ctx.pointerY + 18;
  // A box that would come within 4 of the right or bottom edge flips to the other side of the
  // pointer. On a screen 400 wide, pointer at 350 and box 60: 364 + 60 exceeds 396, so x becomes
  // 283.
  if (x + w > screenW - 4) x = ctx.pointerX - 7 - w;
  if (y + h > screenH - 4) y = ctx.pointerY - 9 - h;
  // This clamp comes last, so for a box too large for the screen the left and top edges win and
  // the start of the text stays visible.
  x = std::max(x, 4.0f);
  y = std::max(y, 4.0f);
  addUiQuad(ctx, 0xe8101014, x, y, w, h, 0, 0, 0, 0, kLayerFlat);
  drawText(ctx, font, sizeIndex, title, 0xffffffff, kTextShadow, x + 6, y + 3, 0, 1.0f);
  if (two) drawText(ctx, font, sizeIndex, subtitle, 0xffbebebe, kTextShadow, x + 6, y + 3 + lh, 0, 1.0f);
}

// List panel.

void listPanel(UiContext& ctx, const UiFont& font, int sizeIndex, const char* const* names, int count, int total,
               float screenW) {
  if (names == nullptr || count <= 0) return;
  // Both divisions round up: at most 20 names per column, then the rows needed to spread them
  // evenly. 45 names give 3 columns of 15; 21 give 2 columns, with 11 rows.
  const int c = (count + 19) / 20;
  const int r = (count + c - 1) / c;
  float widest = 0;
  for (int i = 0; i < count; ++i) {
    if (names[i] != nullptr) widest = std::max(widest, textWidthUi(ctx, font, sizeIndex, names[i]));
  }
  // Columns are as wide as the longest name, limited to an equal share of the screen after margins
  // and gaps of 16. The minimum of 40 is applied last and so overrides that share on a narrow
  // screen.
  const float colW = std::max(40.0f, std::min(widest, (screenW - 48 - 16 * float(c - 1)) / float(c)));
  const float lh = lineHeight(ctx, font, sizeIndex);
  char footer[32] = {};
  const bool more = count < total;
  if (more) std::snprintf(footer, sizeof(footer), "+%d more", total - count);
  const float pw = float(c) * colW + 16 * float(c - 1) + 16;
  const float ph = float(r) * lh + (more ? lh : 0) + 16;
  const float px = (screenW - pw) / 2, py = 8;
  addUiQuad(ctx, 0xc0101014, px, py, pw, ph, 0, 0, 0, 0, kLayerFlat);
  for (int i = 0; i < count; ++i) {
    if (names[i] == nullptr) continue;
    // Names run down a column before moving right. With 15 rows, name 17 lands in column 1, row 2.
    // A null name is skipped but keeps its cell, so the others do not shift.
    const int col = i / r, row = i % r;
    drawText(ctx, font, sizeIndex, names[i], 0xffffffff, kTextShadow, px + 8 + float(col) * (colW + 16),
             16 + float(row) * lh, colW, 1.0f);
  }
  if (more) {
    const float fw = textWidthUi(ctx, font, sizeIndex, footer);
    drawText(ctx, font, sizeIndex, footer, 0xff9a9a9a, kTextShadow, px + (pw - fw) / 2, 16 + float(r) * lh, 0, 1.0f);
  }
}

}  // namespace ui
