/*
 * Answers what an item id can do: its tool data, stack size, durability, wear per action and tool
 * part. The tool rows are expanded at compile time from one line per material into an array
 * indexed by id - 256, which itemDef reads. The other functions combine that row with id ranges
 * written out by hand, so a new tool needs both a material entry and matching ranges. Durability
 * feeds back into the rest: an item that wears stacks to 1, and one that does not gets no wear
 * from any action.
 */
#include "world/item_table.h"

namespace world {
namespace {

// One tool material: its tier, the dig speed of its pickaxe, axe and shovel, the
// durability of every tool made of it, and the ids of its tools (0 = none of that kind).
struct ToolMaterial {
  uint8_t tier;
  float speed;
  int16_t durability;
  // Rows are positional, so this order must match the table below. Only knife may be 0, because
  // the builder tests no other id before storing it.
  uint16_t pickaxe, sword, knife, hoe, axe, shovel;
};

constexpr ToolMaterial kToolMaterials[] = {
    {0, 2.0f, 60, 256, 268, 283, 291, 399, 423},     // wood
    {1, 4.0f, 130, 265, 269, 284, 292, 400, 424},    // stone
    {2, 6.0f, 250, 257, 270, 285, 293, 401, 425},    // iron
    {0, 12.0f, 40, 397, 271, 286, 294, 402, 426},    // gold
    {3, 8.0f, 1500, 398, 260, 287, 295, 410, 434},   // diamond
    {1, 5.0f, 180, 297, 300, 0, 303, 403, 427},      // copper
    {1, 4.5f, 160, 298, 301, 0, 304, 404, 428},      // tin
    {2, 7.0f, 2000, 299, 302, 0, 305, 405, 429},     // cobalt
    {2, 5.5f, 400, 325, 329, 0, 333, 406, 430},      // bronze
    {1, 10.0f, 120, 326, 330, 0, 334, 407, 431},     // rose gold
    {3, 9.0f, 2500, 327, 331, 0, 335, 408, 432},     // blue steel
    {2, 7.5f, 800, 328, 332, 0, 336, 409, 433},      // steel
};

constexpr ItemDef row(uint8_t kind, uint8_t tier, float speed, int16_t durability) {
  return ItemDef{kind, tier, {0, 0}, speed, durability, {0, 0}};
}

constexpr std::array<ItemDef, kItemDefCount> buildItemDefs() {
  std::array<ItemDef, kItemDefCount> defs{};
  // A zero-filled row would have a dig speed of 0, and the speed is used as a divisor, so each id
  // starts from a neutral 1.
  for (ItemDef& d : defs) d = row(kToolNone, 0, 1.0f, 0);
  // Replaces the whole row, so later calls win. An id outside the table would fail the build, as
  // this runs in a constant expression.
  auto set = [&defs](uint16_t id, ItemDef d) { defs[id - kFirstItemId] = d; };
  for (const ToolMaterial& m : kToolMaterials) {
    set(m.pickaxe, row(kToolPickaxe, m.tier, m.speed, m.durability));
    set(m.axe, row(kToolAxe, m.tier, m.speed, m.durability));
    set(m.shovel, row(kToolShovel, m.tier, m.speed, m.durability));
    set(m.sword, row(kToolSword, m.tier, 1.0f, m.durability));
    // Id 0 means no knife and would index before the start of the table.
    if (m.knife) set(m.knife, row(kToolSword, m.tier, 1.0f, m.durability));
    set(m.hoe, row(kToolNone, 0, 1.0f, m.durability));
  }
  // Has to follow the loop, which stores the material's 9.0 for this shovel.
  defs[432 - kFirstItemId].digSpeed = 14.0f;  // the blue steel shovel outdigs its material
  // The older pickaxes never wear.
  set(258, row(kToolPickaxe, 0, 12.0f, 0));
  set(259, row(kToolPickaxe, 3, 8.0f, 0));
  set(289, row(kToolNone, 0, 1.0f, 64));   // Flint and Steel
  set(396, row(kToolNone, 0, 1.0f, 240));  // Shears
  return defs;
}

constexpr std::array<ItemDef, kItemDefCount> kItemDefs = buildItemDefs();
constexpr ItemDef kNoItemDef = row(kToolNone, 0, 1.0f, 0);

constexpr uint16_t kCloudboots = 392;

constexpr bool inRange(uint16_t id, uint16_t lo, uint16_t hi) { return id >= lo && id <= hi; }

const ToolPartRange* toolPartRange(uint16_t id) {
  for (const ToolPartRange& r : kToolPartRanges) {
    // The end is exclusive: the first range stops before 306 + 5 * 3 = 321.
    if (id >= r.firstId && id < r.firstId + r.idsPerKind * r.kindCount) return &r;
  }
  return nullptr;
}

}  // namespace

const ItemDef& itemDef(uint16_t id) {
  // Block ids and ids past the table share one static row, so the returned reference stays valid
  // for any id.
  if (id < kFirstItemId || id >= kItemIdEnd) return kNoItemDef;
  return kItemDefs[id - kFirstItemId];
}

bool isSword(uint16_t id) {
  return id == 260 || inRange(id, 268, 271) || inRange(id, 300, 302) || inRange(id, 329, 332);
}

bool isBlade(uint16_t id) { return isSword(id) || inRange(id, 283, 287); }

// Hoes have tool kind none in their rows, so only these ranges identify them.
bool isHoe(uint16_t id) {
  return inRange(id, 291, 295) || inRange(id, 303, 305) || inRange(id, 333, 336);
}

bool isTool(uint16_t id) {
  const bool pickaxe = inRange(id, 256, 259) || id == 265 || inRange(id, 297, 299) ||
                       inRange(id, 325, 328) || id == 397 || id == 398;
  return pickaxe || isHoe(id) || inRange(id, 399, 410) || inRange(id, 423, 434);
}

uint16_t maxStack(uint16_t id) {
  if (isArmor(id) || id == kCloudboots || itemDef(id).maxDurability != 0) return 1;
  // Catches pickaxes 258 and 259, whose durability of 0 slips past the test above.
  if (isTool(id) || isBlade(id)) return 1;
  if (id == 280 || id == 281 || id == 349) return 1;  // filled buckets
  if (id == 278) return 4;                            // boat
  // Also the answer for block ids and unknown ids; no path returns 0.
  return 128;
}

uint16_t maxDurability(uint16_t id) {
  if (isArmor(id)) {
    // Armour rows in the table carry no durability, so it is computed here. Id 372 gives a = 22:
    // material 2 has factor 14 and piece 2 takes 7 ingots, which makes 98.
    const int a = id - kFirstArmorId;
    return static_cast<uint16_t>(kArmorMaterialFactors[a % 10] * kArmorShapes[a / 10].ingots);
  }
  if (id == kCloudboots) return 240;
  const int16_t d = itemDef(id).maxDurability;
  return d > 0 ? static_cast<uint16_t>(d) : 0;
}

uint16_t wearAmount(uint16_t id, uint8_t action) {
  // Items without durability stop here, so pickaxes 258 and 259 take no wear although isTool
  // accepts them.
  if (action > kWearUse || maxDurability(id) == 0) return 0;
  switch (action) {
    case kWearBreakBlock:
      // Blades lose 2 for breaking a block and 1 for a hit; for tools it is the other way round.
      if (isBlade(id)) return 2;
      return (isTool(id) || id == 396) ? 1 : 0;
    case kWearHitEntity:
      if (isBlade(id)) return 1;
      return isTool(id) ? 2 : 0;
    case kWearTill:
      return isHoe(id) ? 1 : 0;
    // Only kWearUse gets here, since larger values were turned away above.
    default:
      return id == 289 ? 1 : 0;
  }
}

bool isToolPart(uint16_t id) { return toolPartRange(id) != nullptr; }

uint8_t toolPartMetal(uint16_t id) {
  const ToolPartRange* r = toolPartRange(id);
  if (!r) return 0;
  // Id 313 is 7 past 306, and 7 % 5 = 2 steps on from iron gives copper.
  return static_cast<uint8_t>(r->firstMetal + (id - r->firstId) % r->idsPerKind);
}

uint8_t toolPartKind(uint16_t id) {
  const ToolPartRange* r = toolPartRange(id);
  // 0 is also the pickaxe head's kind, so isToolPart is needed to tell the two apart.
  if (!r) return 0;
  // For id 313, 7 / 5 = 1, a hoe head; the axe head range starts at kind 3 instead.
  return static_cast<uint8_t>(r->firstKind + (id - r->firstId) / r->idsPerKind);
}

}  // namespace world
