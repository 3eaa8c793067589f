#pragma once
// Item slots and grids of slots: one slot with its icon, count and wear bar, a grid of
// slots numbered from 0, a group of grids sharing one slot numbering, the player
// inventory's standard layout, the stack that follows the pointer and the wear bar. The
// caller gives per-slot display values (each array optional) and acts on the events;
// what a click does to an inventory is never decided here. UI units; 0xAABBGGRR.

#include <cstdint>

#include "ui/ui_context.h"
#include "ui/ui_font.h"
#include "ui/ui_shapes.h"

namespace ui {

constexpr int kMaxSlots = 1336;  // slot indices 0..1335

// Per-slot display values, indexed by slot; any array may be null (no icon, count 0,
// opaque, no wear bar).
struct SlotDisplay {
  const float* icons = nullptr;     // layer code of the icon; < 0 none, <= -10 molten
  const uint16_t* counts = nullptr;
  const float* alphas = nullptr;    // 0..1
  const float* wears = nullptr;     // remaining durability fraction, < 0 no bar
};

struct SlotEvents {
  int32_t eventSlot = -1;   // slot of the last click, right press or right drag this call
  uint8_t rightButton = 0;  // that event was a right press or a right drag
  uint8_t rightDrag = 0;    // that event was a right drag onto the slot
  int32_t hoveredSlot = -1;
};

constexpr uint32_t kSlotHot = 0xff4a4a4a, kSlotActive = 0xff6a6a6a;

// Alpha byte of an icon opacity: round(min(alpha, 1) × 255), 0 below 0.
uint8_t iconAlphaByte(float alpha);
// The wear bar's colour at a fraction 0..1 (opaque).
uint32_t durabilityColour(float fraction);

UiHit itemSlot(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t id, uint32_t count, bool hitTest, float x,
               float y, float w, float h, float icon, float cornerCut, float alpha, float wear, uint8_t corners,
               uint32_t background);
// One grid, its slots numbered from 0 (display arrays indexed from 0 too).
SlotEvents slotGrid(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t baseId, const SlotGridLayout& layout,
                    const SlotDisplay& display, int slotCount, int highlight, bool hitTest);
// Several grids: slot index = firstSlot + position; ids baseId + index; left drags
// collect the crossed slots in ctx.leftDragSlots.
SlotEvents slotGridGroup(UiContext& ctx, const UiFont& font, int sizeIndex, uint64_t baseId,
                         const SlotGridLayout* layouts, int layoutCount, const SlotDisplay& display);
// The main grid (3 × 9, slots firstSlot + 9..35) and the hotbar row below it (firstSlot
// + 0..8); selected < 0 highlights nothing. Returns 2.
int layoutInventoryGrids(SlotGridLayout* out, int32_t firstSlot, int32_t selected, float x, float y, float cellSize,
                         float gap);
void drawItemStack(UiContext& ctx, const UiFont& font, int sizeIndex, uint32_t count, float cellSize, float icon,
                   float alpha, float wear);
void drawDurabilityBar(UiContext& ctx, float x, float y, float w, float h, float fraction);

// Top-left corner of slot j of a grid.
UiPoint gridCellOrigin(const SlotGridLayout& layout, int j);

}  // namespace ui
