/*
 * Turns the inventory view into parallel per-slot arrays of icon layer, count, alpha and wear.
 * buildSlotArrays passes each slot of the view and the held item through slotDisplay, which asks
 * slotLayerCode for the icon. The source handed in decides between baked icons and texture layers.
 */
#include "app/slot_arrays.h"

#include <algorithm>

#include <array>

#include "app/icon_baker.h"
#include "app/item_render.h"
#include "world/item_table.h"

namespace app {

int iconListPosition(uint16_t id) {
  // Ids are few and small: one table, made on first use.
  static const std::array<int16_t, 65536> table = [] {
    std::array<int16_t, 65536> t;
    t.fill(-1);
    const auto& list = iconList();
    // Walks down so that an id listed twice ends up with its lowest position.
    for (int k = kIconCount - 1; k >= 0; --k) t[list[size_t(k)]] = static_cast<int16_t>(k);
    return t;
  }();
  return table[id];
}

SlotIconSource& slotIconSource() {
  static SlotIconSource s{false, &iconListPosition, &itemTextureLayer};
  return s;
}

float slotLayerCode(uint16_t id, const SlotIconSource& source) {
  if (id == 0) return -1;  // an empty slot has no icon
  if (source.iconsDone && source.iconIndex != nullptr) {
    const int k = source.iconIndex(id);
    // Codes from 1000 up are icon list positions: position 5 gives 1005. An id without an icon
    // falls through to the texture layers.
    if (k >= 0) return 1000.0f + float(k);
  }
  switch (id) {
    case 290: return 124;  // wheat seeds
    case 296: return 132;  // wheat
    case 421: return 311;  // cotton seeds
    default: break;
  }
  return source.textureLayer != nullptr ? source.textureLayer(id) : itemTextureLayer(id);
}

SlotIcon slotDisplay(const world::ItemSlot& slot, const SlotIconSource& source) {
  SlotIcon d;
  d.layer = slotLayerCode(slot.item, source);
  d.count = slot.count;
  d.alpha = slot.item == 198 ? 0.65f : slot.item == 392 ? 0.8f : slot.item == 249 ? 0.98f : 1.0f;
  const int max = slot.item == 392 ? 240 : int(world::maxDurability(slot.item));
  // With max 240 and extra 60 the bar is 180/240 = 0.75. Clamping extra to max keeps it from going
  // below 0, which would read as no bar.
  if (max > 0 && slot.extra != 0 && slot.count != 0) d.wear = float(max - std::min<int>(max, slot.extra)) / float(max);
  return d;
}

void buildSlotArrays(const client::InventoryView& view, const SlotIconSource& source, SlotArrays& out) {
  const int n = std::min<int>(view.slotCount, client::kViewSlots);
  for (int i = 0; i < client::kViewSlots; ++i) {
    SlotIcon d;
    if (i < n) d = slotDisplay(view.slots[size_t(i)], source);
    out.layers[i] = d.layer;
    out.counts[i] = d.count;
    out.alphas[i] = d.alpha;
    out.wears[i] = d.wear;
  }
  out.carried = slotDisplay(view.held, source);
}

}  // namespace app
