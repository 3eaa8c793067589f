#pragma once
// Flat convex shapes of the UI draw list: chamfered panels and slot grids, rings between
// two outlines, a soft shade along an outline, rectangles trimmed to a chamfered
// outline. Points are UI units, clockwise on screen; corner sets are 1 top-left,
// 2 top-right, 4 bottom-right, 8 bottom-left.

#include <cstdint>

#include "ui/ui_context.h"

namespace ui {

struct UiPoint {
  float x, y;
};

struct SlotGridLayout {
  float x = 0, y = 0;
  int32_t columns = 0, rows = 0;
  float cellSize = 0, gap = 0, cornerCut = 0;
  uint8_t chamferEveryCell = 0;
  uint8_t cornerMask = 15;
  int32_t firstSlot = 0, slotCount = 0;
  int32_t highlightSlot = -1;
};

constexpr int kMaxClipPoints = 10;
constexpr float kChamferDiagonal = 0.58578646f;  // 2 - sqrt 2

void fillConvexPolygon(UiContext& ctx, const UiPoint* points, int count, uint32_t colour, float layer);
void fillPolygonBand(UiContext& ctx, const UiPoint* edgeA, const UiPoint* edgeB, int count, uint32_t colour);
int chamferedRectPoints(UiPoint* out, uint8_t corners, float x, float y, float w, float h, float cut);
int clipPolygonHalfPlane(UiPoint* points, int count, float a, float b, float c);
void fillClippedRect(UiContext& ctx, uint8_t corners, uint32_t colour, float x, float y, float w, float h, float outerX,
                     float outerY, float outerW, float outerH, float cut, float layer);
void shadePolygonEdge(UiContext& ctx, const UiPoint* points, int count, bool inward);
uint8_t gridCellCorners(const SlotGridLayout& layout, int row, int column);
float gridPanelWidth(const SlotGridLayout& layout);
float gridPanelHeight(const SlotGridLayout& layout);
void drawGridPanel(UiContext& ctx, const SlotGridLayout& layout, int shownCount, uint32_t colour);
void strokeChamferedRect(UiContext& ctx, uint8_t corners, float x, float y, float w, float h, float cut);

}  // namespace ui
