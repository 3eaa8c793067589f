/*
 * Checks the item lookups against literal ids, so that a shifted row or range edge shows up as a
 * failing id. Tool rows are built from one table of materials and compared through a shared
 * helper, with the exceptions in a test of their own. The other tests each loop over a local table
 * of cases for stacking, durability, wear, item sets, tool parts and names. They share only
 * constant data and don't depend on their order.
 */
#include "world/item_table.h"

#include <gtest/gtest.h>

#include "world/display_name.h"

namespace world {
namespace {

// The tool rows by material, as the game's balance sheet gives them.
struct Material {
  const char* name;
  uint8_t tier;
  float speed;
  int16_t durability;
  // Item ids, one per tool. A knife of 0 means the material has none, and the row test then skips
  // it.
  uint16_t pickaxe, sword, knife, hoe, axe, shovel;
};
const Material kMaterials[] = {
    {"wood", 0, 2.0f, 60, 256, 268, 283, 291, 399, 423},
    {"stone", 1, 4.0f, 130, 265, 269, 284, 292, 400, 424},
    {"iron", 2, 6.0f, 250, 257, 270, 285, 293, 401, 425},
    {"gold", 0, 12.0f, 40, 397, 271, 286, 294, 402, 426},
    {"diamond", 3, 8.0f, 1500, 398, 260, 287, 295, 410, 434},
    {"copper", 1, 5.0f, 180, 297, 300, 0, 303, 403, 427},
    {"tin", 1, 4.5f, 160, 298, 301, 0, 304, 404, 428},
    {"cobalt", 2, 7.0f, 2000, 299, 302, 0, 305, 405, 429},
    {"bronze", 2, 5.5f, 400, 325, 329, 0, 333, 406, 430},
    {"rose gold", 1, 10.0f, 120, 326, 330, 0, 334, 407, 431},
    {"blue steel", 3, 9.0f, 2500, 327, 331, 0, 335, 408, 432},
    {"steel", 2, 7.5f, 800, 328, 332, 0, 336, 409, 433},
};

// Uses EXPECT rather than ASSERT, so one wrong field doesn't hide the others. The id is printed
// because many rows go through here.
void expectRow(uint16_t id, uint8_t kind, uint8_t tier, float speed, int16_t durability) {
  const ItemDef& d = itemDef(id);
  EXPECT_EQ(d.toolKind, kind) << id;
  EXPECT_EQ(d.tier, tier) << id;
  EXPECT_FLOAT_EQ(d.digSpeed, speed) << id;
  EXPECT_EQ(d.maxDurability, durability) << id;
  // OR-ing the four reserved values gives 0 only if each of them is 0.
  EXPECT_EQ(d.reserved0[0] | d.reserved0[1] | d.reserved1[0] | d.reserved1[1], 0) << id;
}

TEST(ItemDefs, ToolRowsByMaterial) {
  for (const Material& m : kMaterials) {
    // Adds the material's name to failures inside expectRow, which knows only the id.
    SCOPED_TRACE(m.name);
    expectRow(m.pickaxe, kToolPickaxe, m.tier, m.speed, m.durability);
    expectRow(m.axe, kToolAxe, m.tier, m.speed, m.durability);
    // The blue steel shovel digs at 14, not at its material's 9, so its row is checked in the next
    // test.
    if (m.shovel != 432) expectRow(m.shovel, kToolShovel, m.tier, m.speed, m.durability);
    expectRow(m.sword, kToolSword, m.tier, 1.0f, m.durability);
    // Knives carry the same tool kind as swords, so the kind alone can't tell them apart; isSword
    // and isBlade do.
    if (m.knife) expectRow(m.knife, kToolSword, m.tier, 1.0f, m.durability);
    // A hoe takes only its durability from the material; kind, tier and speed are those of an item
    // without properties.
    expectRow(m.hoe, kToolNone, 0, 1.0f, m.durability);
  }
}

TEST(ItemDefs, SpecialRowsAndIdsWithoutProperties) {
  expectRow(432, kToolShovel, 3, 14.0f, 2500);
  // 258 and 259 dig like the gold and diamond pickaxes 397 and 398 but have durability 0, so they
  // never wear.
  expectRow(258, kToolPickaxe, 0, 12.0f, 0);
  expectRow(259, kToolPickaxe, 3, 8.0f, 0);
  expectRow(289, kToolNone, 0, 1.0f, 64);
  expectRow(396, kToolNone, 0, 1.0f, 240);
  for (uint16_t id : {261, 264, 278, 279, 306, 350, 392, 420, 422})
    expectRow(id, kToolNone, 0, 1.0f, 0);
  // Ids on both sides of the item range, up to the largest uint16_t, must still yield a neutral
  // row.
  for (uint16_t id : {0, 1, 249, 250, 255, 435, 1000, 65535}) expectRow(id, kToolNone, 0, 1.0f, 0);
}

TEST(ItemRules, MaxStack) {
  struct Case {
    uint16_t id, stack;
  };
  // 128 is also the answer for blocks and unknown ids. 258 and 259 stack to 1 despite having no
  // durability, so stacking can't be derived from durability alone.
  const Case cases[] = {
      {279, 128}, {280, 1}, {281, 1}, {349, 1}, {278, 4},  {258, 1},  {259, 1},  {264, 128},
      {1, 128},   {0, 128}, {291, 1}, {283, 1}, {260, 1},  {434, 1},  {289, 1},  {396, 1},
      {350, 1},   {389, 1}, {392, 1}, {266, 128}, {306, 128}, {390, 128}, {391, 128},
      {250, 128}, {255, 128}, {435, 128}, {65535, 128},
  };
  for (const Case& c : cases) EXPECT_EQ(maxStack(c.id), c.stack) << c.id;
}

TEST(ItemRules, MaxDurability) {
  struct Case {
    uint16_t id, durability;
  };
  // 350 and 392 have 0 in their ItemDef row but 150 and 240 here, so maxDurability must not simply
  // return the row's field.
  const Case cases[] = {
      {350, 150}, {369, 480}, {384, 280}, {359, 300}, {380, 120}, {387, 360}, {392, 240},
      {258, 0},   {259, 0},   {289, 64},  {396, 240}, {398, 1500}, {432, 2500}, {299, 2000},
      {291, 60},  {283, 60},  {1, 0},     {264, 0},   {435, 0},   {65535, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(maxDurability(c.id), c.durability) << c.id;
}

TEST(ItemRules, WearAmount) {
  struct Case {
    uint16_t id;
    uint8_t action;
    uint16_t wear;
  };
  // Swords and knives lose 2 for a block and 1 for a hit; pickaxes and hoes the reverse. 350 and
  // 392 have durability, yet these actions cost them nothing. Action codes 4 and 255 give 0.
  const Case cases[] = {
      {268, kWearBreakBlock, 2}, {268, kWearHitEntity, 1}, {283, kWearBreakBlock, 2},
      {257, kWearBreakBlock, 1}, {257, kWearHitEntity, 2}, {257, kWearTill, 0},
      {291, kWearBreakBlock, 1}, {291, kWearHitEntity, 2}, {291, kWearTill, 1},
      {336, kWearTill, 1},       {396, kWearBreakBlock, 1}, {396, kWearHitEntity, 0},
      {289, kWearUse, 1},        {289, kWearBreakBlock, 0}, {257, kWearUse, 0},
      {258, kWearBreakBlock, 0}, {258, kWearHitEntity, 0},  // no durability, no wear
      {350, kWearBreakBlock, 0}, {350, kWearHitEntity, 0},  {392, kWearHitEntity, 0},
      {268, 4, 0},               {289, 255, 0},             {1, kWearBreakBlock, 0},
  };
  // The action is cast to int because a uint8_t would be streamed as a character.
  for (const Case& c : cases)
    EXPECT_EQ(wearAmount(c.id, c.action), c.wear) << c.id << "/" << int(c.action);
}

TEST(ItemRules, SwordBladeToolAndHoeSets) {
  struct Case {
    uint16_t id;
    bool sword, blade, tool, hoe;
  };
  // Each sword here is also a blade and each hoe also a tool, while no blade is a tool. 289 and
  // 396 wear out but belong to no set.
  const Case cases[] = {
      {260, true, true, false, false},  {271, true, true, false, false},
      {302, true, true, false, false},  {332, true, true, false, false},
      {283, false, true, false, false}, {287, false, true, false, false},
      {256, false, false, true, false}, {259, false, false, true, false},
      {265, false, false, true, false}, {328, false, false, true, false},
      {398, false, false, true, false}, {291, false, false, true, true},
      {305, false, false, true, true},  {333, false, false, true, true},
      {399, false, false, true, false}, {410, false, false, true, false},
      {423, false, false, true, false}, {434, false, false, true, false},
      {264, false, false, false, false}, {288, false, false, false, false},
      {289, false, false, false, false}, {306, false, false, false, false},
      {396, false, false, false, false}, {411, false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSword(c.id), c.sword) << c.id;
    EXPECT_EQ(isBlade(c.id), c.blade) << c.id;
    EXPECT_EQ(isTool(c.id), c.tool) << c.id;
    EXPECT_EQ(isHoe(c.id), c.hoe) << c.id;
  }
}

TEST(ToolParts, MetalAndKindOfEveryRangeEdge) {
  struct Case {
    uint16_t id;
    uint8_t metal, kind;
  };
  // The expected values fit runs of five metals from 306 and 411, and of four from 337 and 416.
  // For example, 418 is 416 + 2, the third of bronze, rose gold, blue steel and steel.
  const Case cases[] = {
      {306, kMetalIron, kPartPickaxeHead},    {310, kMetalCobalt, kPartPickaxeHead},
      {311, kMetalIron, kPartHoeHead},        {313, kMetalCopper, kPartHoeHead},
      {317, kMetalGold, kPartSwordBlade},     {320, kMetalCobalt, kPartSwordBlade},
      {337, kMetalBronze, kPartPickaxeHead},  {340, kMetalSteel, kPartPickaxeHead},
      {342, kMetalRoseGold, kPartHoeHead},    {348, kMetalSteel, kPartSwordBlade},
      {411, kMetalIron, kPartAxeHead},        {418, kMetalBlueSteel, kPartAxeHead},
      {419, kMetalSteel, kPartAxeHead},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(isToolPart(c.id)) << c.id;
    EXPECT_EQ(toolPartMetal(c.id), c.metal) << c.id;
    EXPECT_EQ(toolPartKind(c.id), c.kind) << c.id;
  }
  // Mostly the ids directly beside the runs, where an off-by-one would show; both lookups give 0
  // there.
  for (uint16_t id : {0, 305, 321, 336, 349, 410, 420, 65535}) {
    EXPECT_FALSE(isToolPart(id)) << id;
    EXPECT_EQ(toolPartMetal(id), 0) << id;
    EXPECT_EQ(toolPartKind(id), 0) << id;
  }
}

TEST(DisplayNames, BlocksItemsAndUnknown) {
  struct Case {
    uint16_t id;
    const char* name;
  };
  // Tank names follow the fill level in eighths: 163 - 158 = 5, and 5 x 12.5 is 62.5%. The empty
  // tank 158 shows no percentage.
  const Case cases[] = {
      {0, "Unknown"}, {435, "Unknown"}, {65535, "Unknown"}, {90, "Wheat"}, {86, "Wheat"},
      {93, "Wheat"}, {230, "Door"}, {209, "Door"}, {240, "Door"}, {241, "Cotton"},
      {248, "Cotton"}, {18, "Unknown"}, {23, "Unknown"}, {29, "Unknown"}, {40, "Unknown"},
      {163, "Lava Tank (62.5%)"}, {158, "Lava Tank"}, {159, "Lava Tank (12.5%)"},
      {166, "Lava Tank (100%)"}, {1, "Stone"}, {4, "Lamp"}, {22, "Signal Wire"},
      {64, "Oven"}, {147, "Oven"}, {94, "Dirt"}, {97, "Unknown"}, {96, "Stone Stairs"},
      {152, "Smeltery Controller"}, {172, "Ingot Pile"}, {207, "Bed"}, {208, "Leaves"},
      {249, "Cotton Block"}, {250, "Unknown"}, {255, "Unknown"}, {256, "Wooden Pickaxe"},
      {258, "Golden Pickaxe"}, {259, "Diamond Pickaxe"}, {397, "Golden Pickaxe"},
      {289, "Flint and Steel"}, {347, "Blue Steel Sword Blade"}, {392, "Cloudboots"},
      {420, "Charcoal"}, {434, "Diamond Shovel"},
  };
  // STREQ compares the text; EXPECT_EQ on two char pointers would compare addresses.
  for (const Case& c : cases) EXPECT_STREQ(blockDisplayName(c.id), c.name) << c.id;
}

TEST(ItemNames, IconNamesAreLowerCaseDisplayNames) {
  // Ids 256 to 434 need 434 - 256 + 1 = 179 names. ASSERT stops the test before a shorter table is
  // indexed past its end.
  ASSERT_EQ(itemNames.size(), 179u);
  struct Case {
    uint16_t id;
    const char* name;
  };
  // 258 and 397 share a display name, so 258 has a suffix here that keeps the icon names distinct.
  const Case cases[] = {
      {256, "wooden_pickaxe"}, {258, "golden_pickaxe_pre_point_2"},
      {259, "diamond_pickaxe_pre_point_2"}, {278, "boat"}, {289, "flint_and_steel"},
      {339, "blue_steel_pickaxe_head"}, {392, "cloudboots"}, {397, "golden_pickaxe"},
      {432, "blue_steel_shovel"}, {434, "diamond_shovel"},
  };
  for (const Case& c : cases) EXPECT_EQ(itemNames[c.id - kFirstItemId], c.name) << c.id;
}

}  // namespace
}  // namespace world
