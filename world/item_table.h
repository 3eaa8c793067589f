#pragma once
// The item half of the id space (ids 256..434): tool data, stack sizes,
// durability and wear, metal kinds, tool parts and armour. A block id is an item too;
// ids 250..255 and 435 and above answer as ids without properties.

#include <array>
#include <cstdint>

namespace world {

inline constexpr uint16_t kFirstItemId = 256;
inline constexpr uint16_t kItemIdEnd = 435;  // first id past the item table
inline constexpr uint16_t kItemDefCount = kItemIdEnd - kFirstItemId;

inline constexpr uint8_t kToolNone = 0;
inline constexpr uint8_t kToolPickaxe = 1;
inline constexpr uint8_t kToolAxe = 2;
inline constexpr uint8_t kToolShovel = 3;
inline constexpr uint8_t kToolSword = 4;  // swords and knives

struct ItemDef {
  uint8_t toolKind;  // kTool*; hoes are kToolNone
  uint8_t tier;      // 0 wood and gold, 1 stone, copper, tin, rose gold, 2 iron, cobalt,
                     // bronze, steel, 3 diamond and blue steel
  uint8_t reserved0[2];
  float digSpeed;         // divisor of the dig time with the right tool; 1 for non-diggers
  int16_t maxDurability;  // 0 = never wears
  uint8_t reserved1[2];
};
static_assert(sizeof(ItemDef) == 12);

// The row of an item id; any other id reads a row without properties (kind 0, tier 0,
// speed 1, no durability).
const ItemDef& itemDef(uint16_t id);

uint16_t maxStack(uint16_t id);
// The wear at which an item breaks; 0 = it never wears.
uint16_t maxDurability(uint16_t id);

inline constexpr uint8_t kWearBreakBlock = 0;
inline constexpr uint8_t kWearHitEntity = 1;
inline constexpr uint8_t kWearTill = 2;
inline constexpr uint8_t kWearUse = 3;  // placing or lighting with the held item
// Wear one action of the given kind puts on the item; 0 for unknown actions.
uint16_t wearAmount(uint16_t id, uint8_t action);

bool isSword(uint16_t id);  // swords, not knives
bool isBlade(uint16_t id);  // swords and knives
bool isTool(uint16_t id);   // pickaxes, hoes, axes, shovels
bool isHoe(uint16_t id);

// Metal kinds, shared with the smeltery and machinery; amounts count in nuggets.
inline constexpr uint8_t kMetalNone = 0;
inline constexpr uint8_t kMetalIron = 1;
inline constexpr uint8_t kMetalGold = 2;
inline constexpr uint8_t kMetalCopper = 3;
inline constexpr uint8_t kMetalTin = 4;
inline constexpr uint8_t kMetalCobalt = 5;
inline constexpr uint8_t kMetalBronze = 6;
inline constexpr uint8_t kMetalRoseGold = 7;
inline constexpr uint8_t kMetalBlueSteel = 8;
inline constexpr uint8_t kMetalSteel = 9;
inline constexpr uint8_t kMetalCarbon = 10;  // coal and charcoal
inline constexpr uint32_t kNuggetsPerIngot = 9;

// Tool parts: ids [firstId, firstId + idsPerKind * kindCount) hold kindCount part kinds,
// each idsPerKind consecutive metals starting at firstMetal.
struct ToolPartRange {
  uint16_t firstId;
  uint8_t firstMetal;
  uint8_t idsPerKind;
  uint8_t firstKind;
  uint8_t kindCount;
};
inline constexpr std::array<ToolPartRange, 3> kToolPartRanges = {{
    {306, kMetalIron, 5, 0, 3},    // 306..320: iron, gold, copper, tin, cobalt
    {337, kMetalBronze, 4, 0, 3},  // 337..348: bronze, rose gold, blue steel, steel
    {411, kMetalIron, 9, 3, 1},    // 411..419: axe heads of metals 1..9
}};

inline constexpr uint8_t kPartPickaxeHead = 0;
inline constexpr uint8_t kPartHoeHead = 1;
inline constexpr uint8_t kPartSwordBlade = 2;
inline constexpr uint8_t kPartAxeHead = 3;
inline constexpr std::array<uint8_t, 4> kIngotsPerPartKind = {3, 2, 2, 3};

bool isToolPart(uint16_t id);
// Defined for tool parts only; any other id gives 0.
uint8_t toolPartMetal(uint16_t id);
uint8_t toolPartKind(uint16_t id);

// Armour 350..389: a = id - 350, material a % 10 (iron, golden, copper, tin, cobalt,
// bronze, rose gold, blue steel, steel, diamond), piece a / 10 (helmet, chestplate,
// leggings, boots).
inline constexpr uint16_t kFirstArmorId = 350;
inline constexpr uint16_t kArmorIdEnd = 390;
inline constexpr std::array<uint16_t, 10> kArmorMaterialFactors = {30, 20, 14, 14, 70,
                                                                   40, 14, 90, 50, 60};

// A piece's crafting shape, three wide, 1 = an ingot.
struct ArmorShape {
  uint8_t width;
  uint8_t height;
  std::array<uint8_t, 9> cells;  // row-major, width * height used
  uint8_t ingots;
};
inline constexpr std::array<ArmorShape, 4> kArmorShapes = {{
    {3, 2, {1, 1, 1, 1, 0, 1}, 5},           // helmet
    {3, 3, {1, 0, 1, 1, 1, 1, 1, 1, 1}, 8},  // chestplate
    {3, 3, {1, 1, 1, 1, 0, 1, 1, 0, 1}, 7},  // leggings
    {3, 2, {1, 0, 1, 1, 0, 1}, 4},           // boots
}};

constexpr bool isArmor(uint16_t id) { return id >= kFirstArmorId && id < kArmorIdEnd; }

}  // namespace world
