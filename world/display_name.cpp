/*
 * Turns block and item ids into the names shown to players and into the lower-case item names used
 * for icons. Nearly all the work happens at compile time: a list of id ranges is spread into an
 * array indexed by block id, and the item names, listed in id order, are copied into fixed buffers
 * in icon form and then wrapped in string views. At run time blockDisplayName just picks an entry,
 * trying blocks first, then items, then "Unknown". The tables are constant, so lookups need no
 * set-up call and no lock.
 */
#include "world/display_name.h"

#include "world/block_table.h"

namespace world {
namespace {

// Both ends belong to the range, so a single block has first equal to last, and {61, 64, "Oven"}
// names the four ids 61, 62, 63 and 64.
struct NamedRange {
  uint16_t first, last;
  const char* name;
};

// Blocks with a display name; every id not covered reads "Unknown".
constexpr NamedRange kBlockDisplayNames[] = {
    {1, 1, "Stone"}, {2, 2, "Grass"}, {3, 3, "Dirt"}, {4, 4, "Lamp"}, {5, 5, "Water"},
    {6, 6, "Log"}, {7, 7, "Leaves"}, {8, 8, "Chest"}, {9, 9, "Sand"}, {10, 10, "Coal Ore"},
    {11, 11, "Gold Ore"}, {12, 12, "Diamond Ore"}, {13, 13, "Crafting Table"},
    {14, 14, "Planks"}, {15, 15, "Bedrock"}, {16, 16, "Iron Ore"}, {17, 17, "Torch"},
    {22, 22, "Signal Wire"}, {24, 24, "Signo"}, {28, 28, "Direca"}, {47, 47, "Cobblestone"},
    {48, 48, "Lava"}, {56, 56, "Copper Ore"}, {57, 57, "Tin Ore"}, {58, 58, "Cobalt Ore"},
    {59, 59, "Uranium Ore"}, {60, 60, "Plutonium Ore"}, {61, 64, "Oven"}, {66, 66, "TNT"},
    {67, 67, "Sulfur Ore"}, {68, 68, "Sign"}, {84, 84, "Gravel"}, {85, 85, "Grass Foliage"},
    {94, 94, "Dirt"}, {95, 95, "Tilled Dirt"}, {96, 96, "Stone Stairs"},
    {104, 104, "Cobblestone Stairs"}, {112, 112, "Wood Stairs"}, {120, 120, "Stone Slab"},
    {122, 122, "Cobblestone Slab"}, {124, 124, "Wood Slab"}, {126, 126, "Stone Vertical Slab"},
    {130, 130, "Cobblestone Vertical Slab"}, {134, 134, "Wood Vertical Slab"},
    {144, 147, "Oven"}, {148, 148, "Smelting Stone"}, {149, 156, "Smeltery Controller"},
    {157, 157, "Glass"}, {158, 158, "Lava Tank"}, {159, 159, "Lava Tank (12.5%)"},
    {160, 160, "Lava Tank (25%)"}, {161, 161, "Lava Tank (37.5%)"},
    {162, 162, "Lava Tank (50%)"}, {163, 163, "Lava Tank (62.5%)"},
    {164, 164, "Lava Tank (75%)"}, {165, 165, "Lava Tank (87.5%)"},
    {166, 166, "Lava Tank (100%)"}, {167, 170, "Smelting Table"}, {171, 172, "Ingot Pile"},
    {173, 173, "Iron Block"}, {174, 174, "Gold Block"}, {175, 175, "Copper Block"},
    {176, 176, "Tin Block"}, {177, 177, "Cobalt Block"}, {178, 178, "Bronze Block"},
    {179, 179, "Rose Gold Block"}, {180, 180, "Blue Steel Block"}, {181, 181, "Steel Block"},
    {182, 182, "Diamond Block"}, {183, 183, "Obsidian"}, {184, 184, "Dense TNT"},
    {185, 185, "Fortified Wood"}, {186, 186, "Fortified Stone"},
    {187, 187, "Fortified Obsidian"}, {188, 188, "Skywater"}, {196, 196, "Grout"},
    {197, 197, "Stabilizer"}, {198, 198, "Cloud Ore"}, {199, 199, "Sapling"}, {200, 207, "Bed"},
    {208, 208, "Leaves"}, {249, 249, "Cotton Block"},
};

// Position is the only link to an id: entry i names item 256 + i, so "Coal" at index 5 is item
// 261. A name added or left out in the middle shifts all later ones; the number before each row is
// the id of its first name and helps to check this.
constexpr std::array<const char*, kItemDefCount> kItemDisplayNames = {
    /* 256 */ "Wooden Pickaxe", "Iron Pickaxe", "Golden Pickaxe", "Diamond Pickaxe",
    /* 260 */ "Diamond Sword", "Coal", "Gold Ingot", "Diamond", "Stick", "Stone Pickaxe",
    /* 266 */ "Iron Ingot", "Raw Beef", "Wooden Sword", "Stone Sword", "Iron Sword",
    /* 271 */ "Golden Sword", "Copper Ingot", "Tin Ingot", "Cobalt Ingot", "Uranium",
    /* 276 */ "Plutonium", "Steak", "Boat", "Bucket", "Lava Bucket", "Water Bucket", "Sulfur",
    /* 283 */ "Wooden Knife", "Stone Knife", "Iron Knife", "Golden Knife", "Diamond Knife",
    /* 288 */ "Flint", "Flint and Steel", "Wheat Seeds", "Wooden Hoe", "Stone Hoe", "Iron Hoe",
    /* 294 */ "Golden Hoe", "Diamond Hoe", "Wheat", "Copper Pickaxe", "Tin Pickaxe",
    /* 299 */ "Cobalt Pickaxe", "Copper Sword", "Tin Sword", "Cobalt Sword", "Copper Hoe",
    /* 304 */ "Tin Hoe", "Cobalt Hoe", "Iron Pickaxe Head", "Golden Pickaxe Head",
    /* 308 */ "Copper Pickaxe Head", "Tin Pickaxe Head", "Cobalt Pickaxe Head", "Iron Hoe Head",
    /* 312 */ "Golden Hoe Head", "Copper Hoe Head", "Tin Hoe Head", "Cobalt Hoe Head",
    /* 316 */ "Iron Sword Blade", "Golden Sword Blade", "Copper Sword Blade", "Tin Sword Blade",
    /* 320 */ "Cobalt Sword Blade", "Bronze Ingot", "Rose Gold Ingot", "Blue Steel Ingot",
    /* 324 */ "Steel Ingot", "Bronze Pickaxe", "Rose Gold Pickaxe", "Blue Steel Pickaxe",
    /* 328 */ "Steel Pickaxe", "Bronze Sword", "Rose Gold Sword", "Blue Steel Sword",
    /* 332 */ "Steel Sword", "Bronze Hoe", "Rose Gold Hoe", "Blue Steel Hoe", "Steel Hoe",
    /* 337 */ "Bronze Pickaxe Head", "Rose Gold Pickaxe Head", "Blue Steel Pickaxe Head",
    /* 340 */ "Steel Pickaxe Head", "Bronze Hoe Head", "Rose Gold Hoe Head",
    /* 343 */ "Blue Steel Hoe Head", "Steel Hoe Head", "Bronze Sword Blade",
    /* 346 */ "Rose Gold Sword Blade", "Blue Steel Sword Blade", "Steel Sword Blade",
    /* 349 */ "Skywater Bucket", "Iron Helmet", "Golden Helmet", "Copper Helmet", "Tin Helmet",
    /* 354 */ "Cobalt Helmet", "Bronze Helmet", "Rose Gold Helmet", "Blue Steel Helmet",
    /* 358 */ "Steel Helmet", "Diamond Helmet", "Iron Chestplate", "Golden Chestplate",
    /* 362 */ "Copper Chestplate", "Tin Chestplate", "Cobalt Chestplate", "Bronze Chestplate",
    /* 366 */ "Rose Gold Chestplate", "Blue Steel Chestplate", "Steel Chestplate",
    /* 369 */ "Diamond Chestplate", "Iron Leggings", "Golden Leggings", "Copper Leggings",
    /* 373 */ "Tin Leggings", "Cobalt Leggings", "Bronze Leggings", "Rose Gold Leggings",
    /* 377 */ "Blue Steel Leggings", "Steel Leggings", "Diamond Leggings", "Iron Boots",
    /* 381 */ "Golden Boots", "Copper Boots", "Tin Boots", "Cobalt Boots", "Bronze Boots",
    /* 386 */ "Rose Gold Boots", "Blue Steel Boots", "Steel Boots", "Diamond Boots",
    /* 390 */ "Smelting Brick", "Cloud Gem", "Cloudboots", "Raw Pork", "Cooked Pork", "Bread",
    /* 396 */ "Shears", "Golden Pickaxe", "Diamond Pickaxe", "Wooden Axe", "Stone Axe",
    /* 401 */ "Iron Axe", "Golden Axe", "Copper Axe", "Tin Axe", "Cobalt Axe", "Bronze Axe",
    /* 407 */ "Rose Gold Axe", "Blue Steel Axe", "Steel Axe", "Diamond Axe", "Iron Axe Head",
    /* 412 */ "Golden Axe Head", "Copper Axe Head", "Tin Axe Head", "Cobalt Axe Head",
    /* 416 */ "Bronze Axe Head", "Rose Gold Axe Head", "Blue Steel Axe Head", "Steel Axe Head",
    /* 420 */ "Charcoal", "Cotton Seeds", "Cotton", "Wooden Shovel", "Stone Shovel",
    /* 425 */ "Iron Shovel", "Golden Shovel", "Copper Shovel", "Tin Shovel", "Cobalt Shovel",
    /* 430 */ "Bronze Shovel", "Rose Gold Shovel", "Blue Steel Shovel", "Steel Shovel",
    /* 434 */ "Diamond Shovel",
};

// A list shorter than kItemDefCount still compiles, with null pointers in the remaining places,
// and this finds them. A list that is too long is refused by the array itself.
constexpr bool allNamed() {
  for (const char* name : kItemDisplayNames)
    if (name == nullptr) return false;
  return true;
}
static_assert(allNamed(), "every item needs a display name");

// Starts with null for every id, then writes each row's name over its range; if rows overlapped,
// the later one would win. As this runs at compile time, a row reaching past kBlockIdCount stops
// the build instead of writing outside the array.
constexpr std::array<const char*, kBlockIdCount> buildBlockDisplayNames() {
  std::array<const char*, kBlockIdCount> names{};
  for (const NamedRange& r : kBlockDisplayNames) {
    for (uint16_t id = r.first; id <= r.last; ++id) names[id] = r.name;
  }
  return names;
}

// Ids without a row stay null here, so a reader has to test the entry before using it as a string.
constexpr std::array<const char*, kBlockIdCount> kBlockDisplayNameById = buildBlockDisplayNames();

// Long enough for every item name.
constexpr size_t kItemNameCapacity = 32;
using ItemNameBuffers = std::array<std::array<char, kItemNameCapacity>, kItemDefCount>;

// Copies up to the terminator. The icon form lowers A to Z by arithmetic, which works in a
// constant expression where std::tolower does not, and swaps spaces for underscores: "Iron Axe
// Head" becomes "iron_axe_head". The input may have at most 31 characters so that the terminator
// fits too; a longer one fails the build.
constexpr void copyName(std::array<char, kItemNameCapacity>& out, const char* in, bool iconForm) {
  size_t n = 0;
  for (; in[n] != '\0'; ++n) {
    char c = in[n];
    if (iconForm) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c == ' ') c = '_';
    }
    out[n] = c;
  }
  // Needed even though the buffers start zeroed: a second copy into the same entry could otherwise
  // keep the tail of a longer first name.
  out[n] = '\0';
}

// The loop has to come before the two single copies. Run last, it would put "golden_pickaxe" back
// at 258, the same name as item 397.
constexpr ItemNameBuffers buildItemNames() {
  ItemNameBuffers names{};
  for (size_t i = 0; i < kItemDefCount; ++i) copyName(names[i], kItemDisplayNames[i], true);
  // The pickaxes from before the tool rework share their display names with 397 and 398.
  copyName(names[258 - kFirstItemId], "golden_pickaxe_pre_point_2", false);
  // Already in icon form, so it is copied as it stands. With 27 characters it is the longest name
  // in the buffers.
  copyName(names[259 - kFirstItemId], "diamond_pickaxe_pre_point_2", false);
  return names;
}

// Holds the characters that the views in itemNames point into, so it must be an object of static
// lifetime and not a local of viewItemNames.
constexpr ItemNameBuffers kItemNameBuffers = buildItemNames();

constexpr std::array<std::string_view, kItemDefCount> viewItemNames() {
  std::array<std::string_view, kItemDefCount> views{};
  // Built from a char pointer, the view ends at the terminator. A view over the whole buffer would
  // include the zero padding and compare unequal to the plain name.
  for (size_t i = 0; i < kItemDefCount; ++i) views[i] = kItemNameBuffers[i].data();
  return views;
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; without it a
// constexpr variable would be private to this source file.
constexpr std::array<std::string_view, kItemDefCount> itemNames = viewItemNames();

// Crops and doors are answered by range before the table, which has no rows for them. The pointers
// refer to string literals and stay valid for the whole run.
const char* blockDisplayName(uint16_t id) {
  if (id < kBlockIdCount) {
    if (id >= 86 && id <= 93) return "Wheat";
    if (id >= 241 && id <= 248) return "Cotton";
    if (id >= 209 && id <= 240) return "Door";
    const char* name = kBlockDisplayNameById[id];
    // Ids such as 0 and 18..21 have no row and get their answer here.
    return name ? name : "Unknown";
  }
  // The subtraction turns id 256 into index 0 and 434 into 178. Ids between the blocks and the
  // first item fail both range tests and fall through.
  if (id >= kFirstItemId && id < kItemIdEnd) return kItemDisplayNames[id - kFirstItemId];
  return "Unknown";
}

}  // namespace world
