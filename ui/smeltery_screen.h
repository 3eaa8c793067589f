#pragma once
// The machinery parts of the inventory screen: the smeltery controller (kind 4) with its
// paged melting grid, lava gauge and molten column, and the smelting table (kind 5) with
// the molten column, one slot per layer and the 4 × 4 cast grid whose shape picks the
// cast item. They show the server's state and post requests (molten-layer pick, cast).
// Units are nuggets, 9 to the ingot. Main thread only.

#include <cstdint>
#include <string>

#include "ui/inventory_screen.h"
#include "world/cast_pattern.h"

namespace ui {

using CastMatch = world::CastMatch;
inline CastMatch matchCastPattern(const uint8_t cells[16]) { return world::matchCastPattern(cells); }
std::string formatIngots(uint32_t units);
std::string formatMillilitres(uint32_t amount);
// "Molten Iron" .. "Carbon", "?" outside 1..10.
const char* metalName(uint8_t metal);
// The line colour of a metal's ramp (its third stop), 0xff808080 outside 1..10.
uint32_t metalLineColour(uint8_t metal);

// Appends the melting grid right of layouts [start, start + count); returns the grids
// added (1). slotsShown receives the slot count of the new grid.
int layoutContainerGrid(SlotGridLayout* layouts, int start, int count, int slots, int pageRow, float cellSize,
                        float gap, int* slotsShown);
// Lava gauge left of the player grids, labels, "Input" and the melting grid's scroll bar.
void drawTankGauge(UiContext& ctx, const UiFont& font, const SlotGridLayout* layouts, int start, int count,
                   const SlotGridLayout* inputGrid, const ContainerView& view, float cellSize, int totalRows,
                   int visibleRows, int pageRow);
// The molten column; the layer under a left press this frame, else -1. A hovered layer
// writes its tooltip text into the screen state.
int32_t drawMoltenColumn(UiContext& ctx, InventoryScreen& state, UiRect rect, const ContainerView& view);
void drawNoSmeltery(UiContext& ctx, const UiFont& font, UiRect rect);
// The smelting table's panel above the group of grids; returns its rectangle.
UiRect drawSmelteryPanel(UiContext& ctx, const UiFont& font, ScreenBridge& bridge, InventoryScreen& state,
                         UiRect groupRect, const ContainerView& view, bool interactive, float cellSize, float gap);

}  // namespace ui
