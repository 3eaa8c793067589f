#pragma once
// The inventory screen shown while the player's inventory is open in a game: the
// player's 36 slots with the open container laid out by its kind (0 the player's 2 × 2
// crafting grid with the armour column, 1 a 4 × 4 crafting table, 2 a chest, 3 an oven,
// 4 a smeltery controller, 5 a smelting table) and the gestures that move items. Every
// gesture becomes a slot click or slot drag in the ScreenBridge; nothing of the
// inventory is changed or cached here. Main thread only.
//
// Per frame the caller (the app's interface phase):
//  1. fills a ContainerView from the render bridge's inventory view and its slot
//     display values;
//  2. drawInventoryScreen() after the dimming quad;
//  3. after chat, sign editor and player list, drawInventoryPointer() (tooltip, carried
//     stack and carried metal), then reads InventoryScreen::hoveredSlot for the keys.

#include <cstdint>

#include "ui/item_slots.h"
#include "ui/ui_controls.h"
#include "ui/screen_bridge.h"
#include "ui/ui_context.h"
#include "ui/ui_font.h"
#include "world/item_slot.h"

namespace ui {

constexpr int kMaxMoltenLayers = 11;
constexpr int kMaxScreenGrids = 10;

struct MoltenLayerView {
  uint8_t metal = 0;   // 1..10
  uint32_t units = 0;  // nuggets
};

// What one frame of the screen reads: the inventory view (slots 0..C-1 the container,
// C..C+35 the player, C+36..C+39 the armour for kind 0) and the display values the app
// prepared for every slot.
struct ContainerView {
  const world::ItemSlot* slots = nullptr;  // slotCount entries
  uint16_t slotCount = 0;
  uint16_t containerSlots = 0;  // C
  uint8_t kind = 0;
  world::ItemSlot carried{};
  SlotDisplay display;  // indexed by slot, kMaxSlots entries each
  float carriedIcon = -1, carriedAlpha = 1, carriedWear = -1;
  int32_t hotbarSlot = 0;
  // Oven (kind 3).
  uint16_t cookProgress = 0, fuelLeft = 0, fuelMax = 0;
  // Smeltery controller (kind 4).
  uint32_t lavaAmount = 0, lavaCapacity = 0;
  uint8_t interior[3] = {};
  const uint16_t* meltProgress = nullptr;
  int32_t meltProgressCount = 0;
  // Smeltery and smelting table (kinds 4, 5).
  uint8_t smelteryPresent = 0;
  uint32_t poolCapacity = 0;
  uint8_t layerCount = 0;
  MoltenLayerView layers[kMaxMoltenLayers] = {};
  // Icon code of an item id (the cast result); null: no icon.
  float (*itemIcon)(uint16_t item) = nullptr;
};

// The frame's wheel as the main loop accumulated it; the smeltery grid consumes it,
// otherwise it is zeroed every frame the screen is open.
struct WheelInput {
  float* accumulator = nullptr;
  bool fractional = false;
};

// State kept between frames.
struct InventoryScreen {
  // Last click, for double clicks.
  int32_t lastSlot = -1;
  float lastTime = 0;
  uint8_t lastShift = 0;
  uint16_t lastItem = 0;
  // Slot under the pointer for the main loop's keys; -1 when none or closed.
  int32_t hoveredSlot = -1;
  // Smeltery and smelting table.
  int32_t pageRow = 0;
  uint8_t carriedMetal = 0;
  uint8_t painting = 0;
  uint8_t pattern[16] = {};
  char panelText[96] = {};
  // Carried count after this frame's drag preview (drawn by drawInventoryPointer).
  uint32_t carriedShown = 0;
  // Preview copies of the counts and icons, used while a left drag is previewed.
  uint16_t previewCounts[kMaxSlots] = {};
  float previewIcons[kMaxSlots] = {};
  float previewAlphas[kMaxSlots] = {};
  float previewWears[kMaxSlots] = {};
};
InventoryScreen& inventoryScreen();

// The grids of one frame, placed and centred.
struct ScreenLayout {
  SlotGridLayout grids[kMaxScreenGrids];
  int32_t count = 0;
  int32_t playerGrid = 0;    // index of the main player grid (the hotbar follows)
  int32_t meltGrid = -1;     // index of the smeltery's melting grid
  int32_t containerGrids = 0;
  int32_t meltSlots = 0;     // N
  int32_t meltColumns = 0, meltRows = 0, meltVisible = 0;
};
// Layout steps of the screen for a view (kind 4 also clamps the page row).
ScreenLayout layoutInventoryScreen(const UiContext& ctx, const UiFont& font, const ContainerView& view,
                                   InventoryScreen& state, float W, float H);
// Bounding box of grids [first, first + count).
UiRect gridsBounds(const SlotGridLayout* grids, int first, int count);

void drawInventoryScreen(UiContext& ctx, const UiFont& font, ScreenBridge& bridge, InventoryScreen& state,
                         const ContainerView& view, float W, float H, float now, WheelInput wheel);
// Tooltip, carried stack and carried metal, later in the same frame.
void drawInventoryPointer(UiContext& ctx, const UiFont& font, InventoryScreen& state, const ContainerView& view,
                          float W, float H);
// Every frame without the screen: nothing hovered.
void inventoryScreenClosed(InventoryScreen& state);

// The grey outline of an empty armour slot; piece 0 helmet .. 3 boots.
void drawArmorSlotShape(UiContext& ctx, int piece, float x, float y, float w, float h);

// "Durability: %d%%" value of a worn item (max > 0).
int durabilityPercent(uint16_t maxDurability, uint16_t wear);

}  // namespace ui
