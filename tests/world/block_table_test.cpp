#include "world/block_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace world {
namespace {

TEST(BlockNames, AreTwoHundredFiftyDistinctLowerCaseNames) {
  ASSERT_EQ(blockNames.size(), 250u);
  std::set<std::string_view> seen;
  for (std::string_view name : blockNames) {
    EXPECT_FALSE(name.empty());
    for (char c : name)
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << name;
    EXPECT_TRUE(seen.insert(name).second) << "duplicate " << name;
  }
}

// Region files map stored ids back by these names, so every one must stay exact.
TEST(BlockNames, PersistentNamesOfSelectedIds) {
  struct Case {
    uint16_t id;
    const char* name;
  };
  const Case cases[] = {
      {0, "air"}, {1, "stone"}, {4, "light"}, {15, "bedrock"}, {17, "torch"},
      {18, "torch_wall_nx"}, {21, "torch_wall_pz"}, {22, "wire"}, {23, "wire_on"},
      {26, "log_x"}, {28, "direca"}, {31, "direca_nx_on"}, {32, "direca_py"},
      {39, "direca_nz_on"}, {40, "water_1"}, {46, "water_7"}, {47, "cobblestone"},
      {48, "lava"}, {55, "lava_7"}, {60, "plutonium_ore"}, {64, "oven_nz"}, {65, "fire"},
      {68, "sign"}, {83, "sign_15"}, {85, "grass_foliage"}, {93, "wheat_7"},
      {94, "placed_dirt"}, {95, "tilled_dirt"}, {103, "stone_stairs_inv_nz"},
      {111, "cobblestone_stairs_inv_nz"}, {119, "wood_stairs_inv_nz"}, {121, "stone_slab_top"},
      {125, "wood_slab_top"}, {137, "wood_vertical_slab_nz"}, {138, "stone_double_slab"},
      {143, "wood_double_vertical_slab"}, {144, "oven_lit"}, {148, "smelting_stone"},
      {149, "smeltery_controller"}, {156, "smeltery_controller_active_nz"}, {157, "glass"},
      {158, "lava_tank"}, {166, "lava_tank_8"}, {170, "smelting_table_nz"},
      {172, "ingot_pile_high"}, {179, "rose_gold_block"}, {180, "blue_steel_block"},
      {187, "fortified_obsidian"}, {188, "skywater"}, {195, "skywater_7"}, {197, "stabilizer"},
      {198, "cloud_ore"}, {199, "sapling"}, {203, "bed_nz"}, {207, "bed_head_nz"},
      {208, "leaves_placed"}, {209, "door"}, {213, "door_open"}, {224, "door_right_open_nz"},
      {225, "door_top"}, {240, "door_top_right_open_nz"}, {241, "cotton_0"},
      {248, "cotton_7"}, {249, "cotton_block"},
  };
  for (const Case& c : cases) EXPECT_EQ(blockNames[c.id], c.name) << "id " << c.id;
}

// The top half of a door is always 16 ids after its bottom half, with the same name
// after "door_top".
TEST(BlockNames, DoorTopHalvesMirrorBottomHalves) {
  for (uint16_t b = 209; b <= 224; ++b) {
    const std::string bottom(blockNames[b]);
    EXPECT_EQ(blockNames[b + 16], "door_top" + bottom.substr(4)) << b;
  }
}

TEST(BlockDigDefs, RowsOfEveryGroup) {
  struct Case {
    uint16_t id;
    float hardness;
    uint8_t tool, minTier, required;
  };
  const Case cases[] = {
      {5, -1, 0, 0, 0},   {15, -1, 0, 0, 0},  {46, -1, 0, 0, 0},  {55, -1, 0, 0, 0},
      {195, -1, 0, 0, 0}, {197, -1, 0, 0, 0}, {0, 0, 0, 0, 0},    {25, 0, 0, 0, 0},
      {66, 0, 0, 0, 0},   {184, 0, 0, 0, 0},  {199, 0, 0, 0, 0},  {248, 0, 0, 0, 0},
      {7, 0.2f, 0, 0, 0}, {208, 0.2f, 0, 0, 0}, {157, 0.3f, 0, 0, 0}, {172, 0.4f, 0, 0, 0},
      {249, 0.8f, 0, 0, 0}, {94, 0.5f, 3, 0, 0}, {95, 0.6f, 3, 0, 0}, {196, 1.0f, 3, 0, 0},
      {83, 1.0f, 2, 0, 0}, {143, 2.0f, 2, 0, 0}, {240, 2.0f, 2, 0, 0}, {185, 2.5f, 2, 0, 0},
      {1, 1.5f, 1, 0, 1}, {142, 1.5f, 1, 0, 1}, {166, 1.5f, 1, 0, 1}, {186, 2.0f, 1, 0, 1},
      {67, 3.0f, 1, 0, 1}, {57, 3.0f, 1, 1, 1}, {198, 3.0f, 1, 2, 1}, {59, 3.0f, 1, 3, 1},
      {170, 3.5f, 1, 0, 1}, {60, 4.5f, 1, 3, 1}, {181, 5.0f, 1, 1, 1}, {182, 5.0f, 1, 2, 1},
      {183, 25.0f, 1, 2, 1}, {187, 28.0f, 1, 2, 1},
  };
  for (const Case& c : cases) {
    const BlockDigDef& d = blockDigDef(c.id);
    EXPECT_FLOAT_EQ(d.hardness, c.hardness) << c.id;
    EXPECT_EQ(d.tool, c.tool) << c.id;
    EXPECT_EQ(d.minTier, c.minTier) << c.id;
    EXPECT_EQ(d.toolRequired, c.required) << c.id;
    EXPECT_EQ(d.reserved, 0) << c.id;
  }
  // Past the block ids the row of air answers.
  for (uint16_t id : {250, 255, 256, 434, 65535}) EXPECT_EQ(blockDigDef(id).hardness, 0.0f) << id;
}

TEST(DigTime, ByHandAndWithTools) {
  struct Case {
    uint16_t block, held;
    float seconds;
  };
  const Case cases[] = {
      {1, 0, 7.5f},         // stone by hand
      {1, 256, 1.125f},     // wooden pickaxe
      {16, 256, 15.0f},     // iron ore needs tier 1
      {16, 265, 1.125f},    // a stone pickaxe has it
      {12, 257, 0.75f},     // iron pickaxe on diamond ore
      {12, 297, 15.0f},     // copper is tier 1
      {16, 397, 15.0f},     // gold is fast but tier 0
      {1, 397, 0.1875f},
      {1, 258, 0.1875f},    // the old golden pickaxe digs like the new one
      {183, 398, 4.6875f},  // obsidian with diamond
      {6, 256, 3.0f},       // pickaxe on a log: wrong kind, no tool needed
      {6, 399, 1.5f},       // wooden axe
      {6, 0, 3.0f},
      {3, 423, 0.375f},     // wooden shovel on dirt
      {3, 432, 0.05357143f},  // blue steel shovel
      {1, 291, 7.5f},       // a hoe is no tool here
      {1, 270, 7.5f},       // nor a sword on stone
      {6, 268, 3.0f},
      {1, 14, 7.5f},        // a block in hand
      {1, 261, 7.5f},       // an item without tool data
      {7, 0, 0.3f},         // leaves
      {17, 0, 0.0f},        // torches break at once
      {17, 398, 0.0f},
      {250, 0, 0.0f},       // not a block: air
      {1, 435, 7.5f},       // an invalid held id is an empty hand
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(digTime(c.block, c.held), c.seconds) << c.block << " " << c.held;
  for (uint16_t block : {5, 15, 48, 188, 197})
    for (uint16_t held : {0, 256, 398, 410, 434}) EXPECT_EQ(digTime(block, held), -1.0f) << block;
}

TEST(BlockMaterialKind, SoundFamilies) {
  struct Case {
    uint16_t id;
    uint8_t kind;
  };
  const Case cases[] = {
      {0, kMaterialNone},   {5, kMaterialNone},   {157, kMaterialNone}, {17, kMaterialNone},
      {22, kMaterialNone},  {28, kMaterialNone},  {86, kMaterialNone},  {199, kMaterialNone},
      {7, kMaterialNone},   {1, kMaterialStone},  {10, kMaterialStone}, {60, kMaterialStone},
      {47, kMaterialStone}, {62, kMaterialStone}, {145, kMaterialStone}, {104, kMaterialStone},
      {123, kMaterialStone}, {139, kMaterialStone}, {148, kMaterialStone}, {155, kMaterialStone},
      {158, kMaterialStone}, {170, kMaterialStone}, {6, kMaterialWood}, {27, kMaterialWood},
      {14, kMaterialWood}, {8, kMaterialWood},  {13, kMaterialWood},  {75, kMaterialWood},
      {116, kMaterialWood}, {125, kMaterialWood}, {137, kMaterialWood}, {140, kMaterialWood},
      {204, kMaterialWood}, {240, kMaterialWood}, {2, kMaterialSoil},  {3, kMaterialSoil},
      {9, kMaterialSoil},  {84, kMaterialSoil},  {94, kMaterialSoil},  {95, kMaterialSoil},
      {196, kMaterialSoil}, {250, kMaterialNone}, {65535, kMaterialNone},
  };
  for (const Case& c : cases) EXPECT_EQ(blockMaterialKind(c.id), c.kind) << c.id;
}

}  // namespace
}  // namespace world
