/*
 * Works out which metal an item melts into and how many nuggets it gives. Fixed ids, ingots, metal
 * blocks and tool parts are answered directly; other ids fall through to a table indexed by item
 * id, built from the recipes on first use and only read afterwards. Both paths rely on kMetalNone
 * being zero: a zeroed table entry means the item cannot be melted.
 */
#include "world/melt.h"

#include <array>

#include "world/item_table.h"
#include "world/recipes.h"

namespace world {
namespace {

uint8_t ingotMetal(uint16_t id) {
  switch (id) {
    case 266: return kMetalIron;
    case 262: return kMetalGold;
    case 272: return kMetalCopper;
    case 273: return kMetalTin;
    case 274: return kMetalCobalt;
    case 321: return kMetalBronze;
    case 322: return kMetalRoseGold;
    case 323: return kMetalBlueSteel;
    case 324: return kMetalSteel;
    default: return kMetalNone;
  }
}

bool meltsFromRecipe(uint16_t result) {
  return isTool(result) || isBlade(result) || result == 279 || result == 289 ||
         isArmor(result) || result == 396;
}

using MeltTable = std::array<MeltValue, kItemIdEnd>;

// Half the metal that went into a crafted tool, bucket or armour piece comes back.
MeltTable buildRecipeMeltTable() {
  MeltTable table{};
  for (const RecipeDef& r : recipeTable) {
    // A recipe yielding several items is skipped, as its total covers the whole batch. The range
    // check keeps the table write below in bounds.
    if (r.resultCount != 1 || r.result >= kItemIdEnd || !meltsFromRecipe(r.result)) continue;
    uint8_t metal = kMetalNone;
    uint32_t total = 0;
    bool mixed = false;
    for (int i = 0; i < r.width * r.height; ++i) {
      const uint16_t cell = r.cells[i];
      uint8_t cellMetal = ingotMetal(cell);
      uint32_t nuggets = kNuggetsPerIngot;
      if (cellMetal == kMetalNone && isToolPart(cell)) {
        cellMetal = toolPartMetal(cell);
        nuggets = kNuggetsPerIngot * kIngotsPerPartKind[toolPartKind(cell)];
      }
      if (cellMetal == kMetalNone) continue;
      // The flag stays set once raised, so iron, gold, iron still counts as mixed although the
      // last two comparisons see only neighbouring metals.
      if (metal != kMetalNone && metal != cellMetal) mixed = true;
      metal = cellMetal;
      total += nuggets;
    }
    // Three iron ingots total 27 nuggets and give back 13, rounded down. A later recipe with the
    // same result replaces the entry.
    if (metal == kMetalNone || mixed || total < 2) continue;
    table[r.result] = MeltValue{metal, total / 2};
  }
  return table;
}

const MeltTable& recipeMeltTable() {
  static const MeltTable table = buildRecipeMeltTable();  // thread-safe, built on first use
  return table;
}

}  // namespace

MeltValue meltValue(uint16_t id) {
  switch (id) {
    case 11: return {kMetalGold, 18};
    case 16: return {kMetalIron, 18};
    case 56: return {kMetalCopper, 18};
    case 57: return {kMetalTin, 18};
    case 58: return {kMetalCobalt, 18};
    case 261: case 420: return {kMetalCarbon, kNuggetsPerIngot};  // coal, charcoal
    default: break;
  }
  if (const uint8_t metal = ingotMetal(id)) return {metal, kNuggetsPerIngot};
  // Metal kinds must run in the same order as these ids: 175 gives kind 3 and 144 nuggets.
  if (id >= 173 && id <= 181) return {static_cast<uint8_t>(id - 172), 16 * kNuggetsPerIngot};
  if (isToolPart(id)) {
    return {toolPartMetal(id), kNuggetsPerIngot * kIngotsPerPartKind[toolPartKind(id)]};
  }
  // Must come before the lookup, which does no bounds check.
  if (id >= kItemIdEnd) return {kMetalNone, 0};
  return recipeMeltTable()[id];
}

}  // namespace world
