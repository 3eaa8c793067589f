// Sections: polygons and bands; outlines and clipping; shade; grid panels and rings.

#include "ui/ui_shapes.h"

#include <algorithm>
#include <cmath>

namespace ui {

// Polygons and bands.

void fillConvexPolygon(UiContext& ctx, const UiPoint* points, int count, uint32_t colour, float layer) {
  // The vertices are reserved before b is read, so b is the place the first new point takes. A
  // refused reservation draws nothing.
  if (points == nullptr || count < 3 || !reserveUiVertices(ctx, uint32_t(count))) return;
  const float s = ctx.scale;
  const auto b = static_cast<uint16_t>(ctx.vertices.size());
  for (int i = 0; i < count; ++i) ctx.vertices.push_back({points[i].x * s, points[i].y * s, 0, 0, layer, colour});
  // A fan from the first point, which is right only for a convex outline: count - 2 triangles, so
  // four points give (0, 1, 2) and (0, 2, 3).
  for (int i = 1; i + 1 < count; ++i) {
    const uint16_t tri[3] = {b, uint16_t(b + i), uint16_t(b + i + 1)};
    ctx.indices.insert(ctx.indices.end(), tri, tri + 3);
  }
}

namespace {
// Indices of the band over pairs (A, B) appended from b: two triangles per edge.
void bandIndices(UiContext& ctx, uint16_t b, int count) {
  for (int i = 0; i < count; ++i) {
    // The wrap joins the last pair back to the first and closes the ring: four pairs give 24
    // indices.
    const int j = (i + 1) % count;
    const auto ai = uint16_t(b + 2 * i), bi = uint16_t(b + 2 * i + 1);
    const auto aj = uint16_t(b + 2 * j), bj = uint16_t(b + 2 * j + 1);
    const uint16_t tri[6] = {ai, aj, bj, ai, bj, bi};
    ctx.indices.insert(ctx.indices.end(), tri, tri + 6);
  }
}
}  // namespace

// Point i of one edge is joined to point i of the other, so both outlines need count points that
// start at the same corner and run the same way.
void fillPolygonBand(UiContext& ctx, const UiPoint* edgeA, const UiPoint* edgeB, int count, uint32_t colour) {
  if (edgeA == nullptr || edgeB == nullptr || count < 3 || !reserveUiVertices(ctx, uint32_t(2 * count))) return;
  const float s = ctx.scale;
  const auto b = static_cast<uint16_t>(ctx.vertices.size());
  // bandIndices counts on this interleaving, A at even offsets from b and B at odd ones.
  for (int i = 0; i < count; ++i) {
    ctx.vertices.push_back({edgeA[i].x * s, edgeA[i].y * s, 0, 0, kLayerFlat, colour});
    ctx.vertices.push_back({edgeB[i].x * s, edgeB[i].y * s, 0, 0, kLayerFlat, colour});
  }
  bandIndices(ctx, b, count);
}

// Outlines and clipping.

int chamferedRectPoints(UiPoint* out, uint8_t corners, float x, float y, float w, float h, float cut) {
  // Writes four points and one more for each set corner, so out needs room for 8. The walk starts
  // on the top edge and runs clockwise; a cut top-left corner adds its lower end last. A set
  // corner with a cut of 0 gives two equal points, which shadePolygonEdge refuses.
  int n = 0;
  out[n++] = {(corners & 1) ? x + cut : x, y};
  if (corners & 2) {
    out[n++] = {x + w - cut, y};
    out[n++] = {x + w, y + cut};
  } else {
    out[n++] = {x + w, y};
  }
  if (corners & 4) {
    out[n++] = {x + w, y + h - cut};
    out[n++] = {x + w - cut, y + h};
  } else {
    out[n++] = {x + w, y + h};
  }
  if (corners & 8) {
    out[n++] = {x + cut, y + h};
    out[n++] = {x, y + h - cut};
  } else {
    out[n++] = {x, y + h};
  }
  if (corners & 1) out[n++] = {x, y + cut};
  return n;
}

// Cuts the polygon in place, keeping the side where a·x + b·y ≥ c, border included, and returns
// the new count, 0 when nothing remains. The array needs room for kMaxClipPoints, because a cut
// can add a point.
int clipPolygonHalfPlane(UiPoint* points, int count, float a, float b, float c) {
  if (points == nullptr || count <= 0) return 0;
  count = std::min(count, kMaxClipPoints);
  // The result is built apart because the last edge reads points[0] again.
  UiPoint out[kMaxClipPoints];
  int n = 0;
  auto emit = [&](UiPoint q) {
    if (n < kMaxClipPoints) out[n++] = q;
  };
  for (int i = 0; i < count; ++i) {
    const UiPoint P = points[i], Q = points[(i + 1) % count];
    const float dP = a * P.x + b * P.y - c, dQ = a * Q.x + b * Q.y - c;
    auto crossing = [&] {
      // One distance is at least 0 and the other negative whenever this runs, so the divisor is
      // not zero: dP 3 and dQ -1 give t = 0.75.
      const float t = dP / (dP - dQ);
      return UiPoint{P.x + (Q.x - P.x) * t, P.y + (Q.y - P.y) * t};
    };
    if (dP >= 0) {
      emit(P);
      if (dQ < 0) emit(crossing());
    } else if (dQ >= 0) {
      emit(crossing());
    }
  }
  if (n > 0) std::copy(out, out + n, points);
  return n;
}

void fillClippedRect(UiContext& ctx, uint8_t corners, uint32_t colour, float x, float y, float w, float h, float outerX,
                     float outerY, float outerW, float outerH, float cut, float layer) {
  UiPoint p[kMaxClipPoints] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  int n = 4;
  // A point stays when its horizontal and vertical distances from the outer corner add up to at
  // least cut. With cut 5, a point 2 right and 2 down of the top-left corner goes, one 3 right and
  // 2 down stays. Each cut of a convex shape adds at most one point, so four of them reach 8 at
  // most.
  if (cut > 0) {
    const float X = outerX, Y = outerY, W = outerW, H = outerH;
    // Each corner's half plane a·x + b·y ≥ c, rewritten from its distance sum.
    if ((corners & 1) && n > 0) n = clipPolygonHalfPlane(p, n, 1, 1, cut + X + Y);
    if ((corners & 2) && n > 0) n = clipPolygonHalfPlane(p, n, -1, 1, cut + Y - X - W);
    if ((corners & 4) && n > 0) n = clipPolygonHalfPlane(p, n, -1, -1, cut - X - W - Y - H);
    if ((corners & 8) && n > 0) n = clipPolygonHalfPlane(p, n, 1, -1, cut + X - Y - H);
  }
  if (n >= 3) fillConvexPolygon(ctx, p, n, colour, layer);
}

// Shade.

void shadePolygonEdge(UiContext& ctx, const UiPoint* points, int count, bool inward) {
  if (points == nullptr || count < 3 || count > 8) return;
  UiPoint normals[8];
  for (int i = 0; i < count; ++i) {
    const UiPoint a = points[i], b = points[(i + 1) % count];
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    // An edge without length has no normal, so the whole shade is dropped before any vertex is
    // reserved.
    if (!(len > 0)) return;
    // Faces outward for clockwise points with y growing downward: a top edge running right gives
    // (0, -1).
    normals[i] = {dy / len, -dx / len};
  }
  if (!reserveUiVertices(ctx, uint32_t(2 * count))) return;
  const float s = ctx.scale;
  // The points are multiplied by s below, so this width is already in scaled units: 1.5 at scale
  // 1.
  const float d = inward ? -(0.5f + s) : 0.5f + s;
  const uint32_t colour = inward ? 0x59ffffff : 0xffffffff;
  const auto b = static_cast<uint16_t>(ctx.vertices.size());
  for (int i = 0; i < count; ++i) {
    const UiPoint n0 = normals[(i + count - 1) % count], n1 = normals[i];
    // Shifting a corner by the sum of its two normals times k keeps the far outline at distance d
    // from both edges: k is d at a right angle and about 0.586 d at a 45 degree bend.
    const float k = d / (1.0f + n0.x * n1.x + n0.y * n1.y);
    const float px = points[i].x * s, py = points[i].y * s;
    // The first texture coordinate grows from 0 on the outline to the shade's full width on its
    // far edge.
    ctx.vertices.push_back({px, py, 0, s, kLayerShade, colour});
    ctx.vertices.push_back({px + (n0.x + n1.x) * k, py + (n0.y + n1.y) * k, 0.5f + s, s, kLayerShade, colour});
  }
  bandIndices(ctx, b, count);
}

// Grid panels and rings.

uint8_t gridCellCorners(const SlotGridLayout& l, int row, int column) {
  if (l.cornerCut <= 0) return 0;
  if (l.chamferEveryCell) return 15;
  const bool top = row == 0, bottom = row == l.rows - 1, left = column == 0, right = column == l.columns - 1;
  // A cell can hold several corners: in a grid of one cell it gets all four before the mask.
  const uint8_t set = uint8_t((top && left ? 1 : 0) | (top && right ? 2 : 0) | (bottom && right ? 4 : 0) |
                              (bottom && left ? 8 : 0));
  return set & l.cornerMask;
}

// A gap stands on both sides of every column: 9 columns of 16 with gap 2 give 2 + 9 * 18 = 164.
float gridPanelWidth(const SlotGridLayout& l) { return l.gap + float(l.columns) * (l.cellSize + l.gap); }
float gridPanelHeight(const SlotGridLayout& l) { return l.gap + float(l.rows) * (l.cellSize + l.gap); }

void drawGridPanel(UiContext& ctx, const SlotGridLayout& l, int shownCount, uint32_t colour) {
  const float W = gridPanelWidth(l), H = gridPanelHeight(l);
  // Makes the diagonal strip between the panel's cut and a corner cell's cut as thick as the gap.
  // With gap 4 and cut 4, D is 6.34 and the cell's cut lies at distance sum 12; the difference
  // 5.66 divided by sqrt 2 is 4.
  const float D = l.cornerCut > 0 ? kChamferDiagonal * l.gap + l.cornerCut : 0;
  const uint8_t panelCorners = D > 0 ? l.cornerMask : 0;
  UiPoint outline[8];
  const int n = chamferedRectPoints(outline, panelCorners, l.x, l.y, W, H, D);
  shadePolygonEdge(ctx, outline, n, false);
  const float L = ctx.frosted ? kLayerFrosted : kLayerFlat;
  const float step = l.cellSize + l.gap;
  auto piece = [&](float x, float y, float w, float h) {
    fillClippedRect(ctx, panelCorners, colour, x, y, w, h, l.x, l.y, W, H, D, L);
  };
  for (int i = 0; i <= l.columns; ++i) piece(l.x + float(i) * step, l.y, l.gap, H);
  // The rows fill only the stretches between the full-height column strips, so no crossing is
  // covered twice.
  for (int i = 0; i <= l.rows; ++i) {
    for (int j = 0; j < l.columns; ++j) piece(l.x + l.gap + float(j) * step, l.y + float(i) * step, l.cellSize, l.gap);
  }
  const int cells = l.rows * l.columns;
  const int shown = std::clamp(shownCount, 0, std::max(cells, 0));
  const float F = l.cornerCut, c = l.cellSize;
  for (int k = 0; k < cells; ++k) {
    const int row = k / l.columns, column = k % l.columns;
    const float cx = l.x + l.gap + float(column) * step, cy = l.y + l.gap + float(row) * step;
    // A cell past the shown count is filled whole; a shown one stays open except for its cut
    // corners.
    if (k >= shown) {
      piece(cx, cy, c, c);
      continue;
    }
    if (F <= 0) continue;
    const uint8_t set = gridCellCorners(l, row, column);
    if (set & 1) {
      const UiPoint t[3] = {{cx, cy}, {cx + F, cy}, {cx, cy + F}};
      fillConvexPolygon(ctx, t, 3, colour, L);
    }
    if (set & 2) {
      const UiPoint t[3] = {{cx + c, cy}, {cx + c, cy + F}, {cx + c - F, cy}};
      fillConvexPolygon(ctx, t, 3, colour, L);
    }
    if (set & 4) {
      const UiPoint t[3] = {{cx + c, cy + c}, {cx + c - F, cy + c}, {cx + c, cy + c - F}};
      fillConvexPolygon(ctx, t, 3, colour, L);
    }
    if (set & 8) {
      const UiPoint t[3] = {{cx, cy + c}, {cx, cy + c - F}, {cx + F, cy + c}};
      fillConvexPolygon(ctx, t, 3, colour, L);
    }
  }
}

void strokeChamferedRect(UiContext& ctx, uint8_t corners, float x, float y, float w, float h, float cut) {
  const float c = std::max(cut, 1.0f);
  const uint8_t set = cut > 0 ? corners : 0;
  // An unset corner still gets a cut of 1, so the inner outline has eight points, one for each
  // outer point.
  auto cutOf = [&](uint8_t bit) { return (set & bit) ? c : 1.0f; };
  const float c1 = cutOf(1), c2 = cutOf(2), c4 = cutOf(4), c8 = cutOf(8);
  // The same order as chamferedRectPoints with all corners set, which fillPolygonBand needs to
  // pair them.
  const UiPoint inner[8] = {{x + c1, y},     {x + w - c2, y}, {x + w, y + c2}, {x + w, y + h - c4},
                            {x + w - c4, y + h}, {x + c8, y + h}, {x, y + h - c8}, {x, y + c1}};
  UiPoint outer[8];
  chamferedRectPoints(outer, 15, x - 6, y - 6, w + 12, h + 12, 1);
  fillPolygonBand(ctx, inner, outer, 8, 0xff787878);
  shadePolygonEdge(ctx, outer, 8, false);
}

}  // namespace ui
