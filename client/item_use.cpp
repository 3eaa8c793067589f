/*
 * Sorts item and block numbers into the groups the right button distinguishes, and owns the single
 * item-use state.
 */
#include "client/item_use.h"

#include "world/placement.h"

namespace client {

namespace {
ItemUseState g_itemUse;
}

ItemUseState& itemUseState() { return g_itemUse; }
// Assigning a fresh value also puts both slots back to -1, which a zero fill would not.
void resetItemUseState() { g_itemUse = ItemUseState{}; }

bool isFood(uint16_t i) { return i == 267 || i == 277 || i == 393 || i == 394 || i == 395; }
bool isArmour(uint16_t i) { return (i >= 350 && i <= 389) || i == 392; }
bool isHoe(uint16_t i) { return (i >= 291 && i <= 295) || (i >= 303 && i <= 305) || (i >= 333 && i <= 336); }

// Kinds start at 1 because 0 means "not an ingot"; item 272 gives 3.
uint8_t ingotMetal(uint16_t i) {
  switch (i) {
    case 266: return 1;
    case 262: return 2;
    case 272: return 3;
    case 273: return 4;
    case 274: return 5;
    case 321: return 6;
    case 322: return 7;
    case 323: return 8;
    case 324: return 9;
    default: return 0;
  }
}

uint16_t bucketFluid(uint16_t i) {
  switch (i) {
    case 280: return 48;
    case 281: return 5;
    case 349: return 188;
    default: return 0;
  }
}

}  // namespace client

namespace client {

// The ranges include both ends: 207 and 209 are used by a click, while 208 counts only if it has a
// block entity.
bool isUsedByClick(uint16_t b) {
  return world::hasBlockEntity(b) || b == 13 || (b >= 209 && b <= 240) || (b >= 200 && b <= 207);
}

}  // namespace client
