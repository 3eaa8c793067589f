#pragma once
// The block half of the id space (ids 0..249): the persistent block names, the dig data
// of every block, its material kind, and the time a block takes to dig.

#include <array>
#include <cstdint>
#include <string_view>

namespace world {

inline constexpr uint16_t kBlockIdCount = 250;

// The persistence vocabulary, indexed by block id: region files store this list and map
// stored ids back to this build's ids by name, so an entry never changes once shipped.
inline constexpr std::array<std::string_view, kBlockIdCount> blockNames = {
    /*   0 */ "air", "stone", "grass", "dirt", "light", "water", "log", "leaves", "chest",
    /*   9 */ "sand", "coal_ore", "gold_ore", "diamond_ore", "crafting_table", "planks",
    /*  15 */ "bedrock", "iron_ore", "torch", "torch_wall_nx", "torch_wall_px", "torch_wall_nz",
    /*  21 */ "torch_wall_pz", "wire", "wire_on", "signo", "signo_on", "log_x", "log_z",
    /*  28 */ "direca", "direca_on", "direca_nx", "direca_nx_on", "direca_py", "direca_py_on",
    /*  34 */ "direca_ny", "direca_ny_on", "direca_pz", "direca_pz_on", "direca_nz",
    /*  39 */ "direca_nz_on", "water_1", "water_2", "water_3", "water_4", "water_5", "water_6",
    /*  46 */ "water_7", "cobblestone", "lava", "lava_1", "lava_2", "lava_3", "lava_4",
    /*  53 */ "lava_5", "lava_6", "lava_7", "copper_ore", "tin_ore", "cobalt_ore",
    /*  59 */ "uranium_ore", "plutonium_ore", "oven", "oven_nx", "oven_pz", "oven_nz", "fire",
    /*  66 */ "tnt", "sulfur_ore", "sign", "sign_1", "sign_2", "sign_3", "sign_4", "sign_5",
    /*  74 */ "sign_6", "sign_7", "sign_8", "sign_9", "sign_10", "sign_11", "sign_12",
    /*  81 */ "sign_13", "sign_14", "sign_15", "gravel", "grass_foliage", "wheat_0", "wheat_1",
    /*  88 */ "wheat_2", "wheat_3", "wheat_4", "wheat_5", "wheat_6", "wheat_7", "placed_dirt",
    /*  95 */ "tilled_dirt", "stone_stairs", "stone_stairs_nx", "stone_stairs_pz",
    /*  99 */ "stone_stairs_nz", "stone_stairs_inv", "stone_stairs_inv_nx",
    /* 102 */ "stone_stairs_inv_pz", "stone_stairs_inv_nz", "cobblestone_stairs",
    /* 105 */ "cobblestone_stairs_nx", "cobblestone_stairs_pz", "cobblestone_stairs_nz",
    /* 108 */ "cobblestone_stairs_inv", "cobblestone_stairs_inv_nx",
    /* 110 */ "cobblestone_stairs_inv_pz", "cobblestone_stairs_inv_nz", "wood_stairs",
    /* 113 */ "wood_stairs_nx", "wood_stairs_pz", "wood_stairs_nz", "wood_stairs_inv",
    /* 117 */ "wood_stairs_inv_nx", "wood_stairs_inv_pz", "wood_stairs_inv_nz", "stone_slab",
    /* 121 */ "stone_slab_top", "cobblestone_slab", "cobblestone_slab_top", "wood_slab",
    /* 125 */ "wood_slab_top", "stone_vertical_slab", "stone_vertical_slab_nx",
    /* 128 */ "stone_vertical_slab_pz", "stone_vertical_slab_nz", "cobblestone_vertical_slab",
    /* 131 */ "cobblestone_vertical_slab_nx", "cobblestone_vertical_slab_pz",
    /* 133 */ "cobblestone_vertical_slab_nz", "wood_vertical_slab", "wood_vertical_slab_nx",
    /* 136 */ "wood_vertical_slab_pz", "wood_vertical_slab_nz", "stone_double_slab",
    /* 139 */ "cobblestone_double_slab", "wood_double_slab", "stone_double_vertical_slab",
    /* 142 */ "cobblestone_double_vertical_slab", "wood_double_vertical_slab", "oven_lit",
    /* 145 */ "oven_lit_nx", "oven_lit_pz", "oven_lit_nz", "smelting_stone",
    /* 149 */ "smeltery_controller", "smeltery_controller_nx", "smeltery_controller_pz",
    /* 152 */ "smeltery_controller_nz", "smeltery_controller_active",
    /* 154 */ "smeltery_controller_active_nx", "smeltery_controller_active_pz",
    /* 156 */ "smeltery_controller_active_nz", "glass", "lava_tank", "lava_tank_1",
    /* 160 */ "lava_tank_2", "lava_tank_3", "lava_tank_4", "lava_tank_5", "lava_tank_6",
    /* 165 */ "lava_tank_7", "lava_tank_8", "smelting_table", "smelting_table_nx",
    /* 169 */ "smelting_table_pz", "smelting_table_nz", "ingot_pile", "ingot_pile_high",
    /* 173 */ "iron_block", "gold_block", "copper_block", "tin_block", "cobalt_block",
    /* 178 */ "bronze_block", "rose_gold_block", "blue_steel_block", "steel_block",
    /* 182 */ "diamond_block", "obsidian", "dense_tnt", "fortified_wood", "fortified_stone",
    /* 187 */ "fortified_obsidian", "skywater", "skywater_1", "skywater_2", "skywater_3",
    /* 192 */ "skywater_4", "skywater_5", "skywater_6", "skywater_7", "grout", "stabilizer",
    /* 198 */ "cloud_ore", "sapling", "bed", "bed_nx", "bed_pz", "bed_nz", "bed_head",
    /* 205 */ "bed_head_nx", "bed_head_pz", "bed_head_nz", "leaves_placed", "door", "door_nx",
    /* 211 */ "door_pz", "door_nz", "door_open", "door_open_nx", "door_open_pz", "door_open_nz",
    /* 217 */ "door_right", "door_right_nx", "door_right_pz", "door_right_nz",
    /* 221 */ "door_right_open", "door_right_open_nx", "door_right_open_pz",
    /* 224 */ "door_right_open_nz", "door_top", "door_top_nx", "door_top_pz", "door_top_nz",
    /* 229 */ "door_top_open", "door_top_open_nx", "door_top_open_pz", "door_top_open_nz",
    /* 233 */ "door_top_right", "door_top_right_nx", "door_top_right_pz", "door_top_right_nz",
    /* 237 */ "door_top_right_open", "door_top_right_open_nx", "door_top_right_open_pz",
    /* 240 */ "door_top_right_open_nz", "cotton_0", "cotton_1", "cotton_2", "cotton_3",
    /* 245 */ "cotton_4", "cotton_5", "cotton_6", "cotton_7", "cotton_block",
};

struct BlockDigDef {
  float hardness;        // -1 cannot be broken, 0 breaks at once, else the base time
  uint8_t tool;          // preferred tool kind, the codes of ItemDef::toolKind
  uint8_t minTier;       // lowest tool tier that digs it at tool speed when required
  uint8_t toolRequired;  // 1: without the right tool it digs at the slow rate
  uint8_t reserved;      // always 0
};
static_assert(sizeof(BlockDigDef) == 8);

// Ids of 250 or more read the row of air.
const BlockDigDef& blockDigDef(uint16_t id);

// Material of a block for its step and dig sounds.
inline constexpr uint8_t kMaterialNone = 0;
inline constexpr uint8_t kMaterialStone = 1;
inline constexpr uint8_t kMaterialWood = 2;
inline constexpr uint8_t kMaterialSoil = 3;
// Ids of 250 or more read the row of air.
uint8_t blockMaterialKind(uint16_t id);

// Seconds to break the block with the held item (0 = empty hand); -1 when it cannot be
// broken at all. Ids of 250 or more count as air.
float digTime(uint16_t block, uint16_t heldItem);

}  // namespace world
