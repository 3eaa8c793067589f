#pragma once
// What every slot of the inventory view shows, rebuilt each frame for the hotbar and the
// inventory screens: the icon's layer code, the count, the icon's alpha and the wear bar.

#include <cstdint>

#include "client/render_bridge.h"
#include "world/item_slot.h"

namespace app {

struct SlotIcon {
  float layer = -1;
  uint16_t count = 0;
  float alpha = 1;
  float wear = -1;  // -1: no wear bar
};

struct SlotArrays {
  float layers[client::kViewSlots];
  uint16_t counts[client::kViewSlots];
  float alphas[client::kViewSlots];
  float wears[client::kViewSlots];
  SlotIcon carried;
};

// Where an item's icon comes from: the baked icon array once its done flag is set (a
// position in the icon list, or -1 for an id without an icon), else a texture layer of
// the block array. Null lookups: no icon and the item descriptors' layer.
struct SlotIconSource {
  bool iconsDone = false;
  int (*iconIndex)(uint16_t id) = nullptr;
  float (*textureLayer)(uint16_t id) = nullptr;
};
// The client's: the icon baker's list and done flag, the item descriptors' layers.
SlotIconSource& slotIconSource();
int iconListPosition(uint16_t id);

float slotLayerCode(uint16_t id, const SlotIconSource& source);
SlotIcon slotDisplay(const world::ItemSlot& slot, const SlotIconSource& source);
// Entries at or beyond the view's slot count are empty (layer -1, count 0, alpha 1, no
// wear bar).
void buildSlotArrays(const client::InventoryView& view, const SlotIconSource& source, SlotArrays& out);

}  // namespace app
