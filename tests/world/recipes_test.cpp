/*
 * Checks crafting recipes and the metal that crafted items melt back to. Grid lays out item slots
 * by rows and hands them to matchRecipe, which returns result id and count packed into one number,
 * or 0 for no match. Shaped recipes are tried at different places in the grid, and shapeless ones
 * in arbitrary cells. The melting tests depend on the same recipes, since a crafted item's value
 * follows from the metal that went into it, so a change to the recipe table can affect both
 * halves.
 */
#include "world/recipes.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "world/item_table.h"
#include "world/melt.h"

namespace world {
namespace {

// The id takes the low 16 bits and the count the high 16, so made(14, 4) is 4 * 65536 + 14 =
// 262158. The count is widened first so that the shift cannot overflow.
constexpr uint32_t made(uint16_t id, uint16_t count) { return id | uint32_t{count} << 16; }

struct Grid {
  explicit Grid(uint8_t side) : n(side), cells(size_t{side} * side) {}
  Grid& put(int row, int col, uint16_t id) {
    cells[row * n + col] = ItemSlot{id, 1, 0};
    return *this;
  }
  // A pattern w cells wide with its top-left cell at (top, left); 0 leaves a cell empty.
  Grid& pattern(int top, int left, int w, std::initializer_list<uint16_t> ids) {
    // The counter also advances for zeros, because they hold a place in the pattern. With w 3,
    // index 4 goes to row 1, column 1. The pattern has to fit: a column past the grid's edge would
    // land in the next row.
    int i = 0;
    for (uint16_t id : ids) {
      if (id) put(top + i / w, left + i % w, id);
      ++i;
    }
    return *this;
  }
  uint32_t match() const { return matchRecipe(cells.data(), n); }

  uint8_t n;
  std::vector<ItemSlot> cells;
};

// planks, stick, iron ingot, cobblestone, sulfur, obsidian, smelting brick
constexpr uint16_t P = 14, S = 264, I = 266, C = 47, T = 282, O = 183, B = 390;

struct Case {
  const char* what;
  uint8_t n;
  int top, left, width;
  std::initializer_list<uint16_t> cells;
  uint32_t expected;
};

// Rows with an offset show that the place in the grid does not matter, just the arrangement of the
// filled cells. Stairs, hoe and axe also match as mirror images. Holes are part of a pattern:
// filling the centre of the chestplate gives 0. So is the number of cells, as three wheat where
// four are needed make nothing.
TEST(MatchRecipe, ShapedPatternsAnywhereInTheGrid) {
  const Case cases[] = {
      {"log, small grid", 2, 1, 1, 1, {6}, made(14, 4)},
      {"log, far corner", 4, 3, 3, 1, {6}, made(14, 4)},
      {"crafting table", 2, 0, 0, 2, {P, P, P, P}, made(13, 1)},
      {"sticks, left column", 2, 0, 0, 1, {P, P}, made(S, 4)},
      {"sticks, right column", 2, 0, 1, 1, {P, P}, made(S, 4)},
      {"sticks from sticks", 2, 0, 0, 1, {S, S}, 0},
      {"sticks from sticks, right", 2, 0, 1, 1, {S, S}, 0},
      {"chest", 4, 1, 0, 3, {P, P, P, P, 0, P, P, P, P}, made(8, 1)},
      {"iron pickaxe", 4, 0, 1, 3, {I, I, I, 0, S, 0, 0, S, 0}, made(257, 1)},
      {"pickaxe missing a stick", 4, 0, 0, 3, {I, I, I, 0, S, 0}, 0},
      {"sword, right column", 4, 1, 3, 1, {P, P, S}, made(268, 1)},
      {"diamond sword", 4, 0, 0, 1, {263, 263, S}, made(260, 1)},
      {"stone slabs", 4, 2, 1, 3, {1, 1, 1}, made(120, 6)},
      {"stairs", 4, 0, 0, 3, {1, 0, 0, 1, 1, 0, 1, 1, 1}, made(96, 6)},
      {"stairs mirrored", 4, 1, 1, 3, {0, 0, 1, 0, 1, 1, 1, 1, 1}, made(96, 6)},
      {"wood stairs mirrored", 4, 0, 0, 3, {0, 0, P, 0, P, P, P, P, P}, made(112, 6)},
      {"vertical slabs", 4, 0, 2, 1, {122, 122, 122}, made(130, 3)},
      {"vertical slabs back", 4, 3, 0, 3, {134, 134, 134}, made(124, 3)},
      {"knife", 2, 0, 0, 1, {47, S}, made(284, 1)},
      {"hoe", 4, 0, 0, 2, {I, I, 0, S, 0, S}, made(293, 1)},
      {"hoe mirrored", 4, 1, 2, 2, {I, I, S, 0, S, 0}, made(293, 1)},
      {"axe", 4, 0, 0, 2, {263, 263, 263, S, 0, S}, made(410, 1)},
      {"axe mirrored", 4, 0, 0, 2, {263, 263, S, 263, S, 0}, made(410, 1)},
      {"steel shovel", 4, 0, 0, 1, {324, S, S}, made(433, 1)},
      {"torch from coal", 2, 0, 0, 1, {261, S}, made(17, 4)},
      {"torch from charcoal", 2, 0, 1, 1, {420, S}, made(17, 4)},
      {"sign", 4, 0, 0, 3, {P, P, P, P, P, P, 0, S, 0}, made(68, 3)},
      {"oven", 4, 0, 0, 4,
       {C, C, C, C,
        C, 0, 0, C,
        C, 0, 0, C,
        C, C, C, C}, made(61, 1)},
      {"boat", 4, 2, 0, 4, {P, 0, 0, P, P, P, P, P}, made(278, 1)},
      {"bucket", 4, 0, 0, 3, {I, 0, I, 0, I, 0}, made(279, 1)},
      {"tnt", 4, 0, 0, 4,
       {9, T, 9, T,
        T, 9, T, 9,
        9, T, 9, T,
        T, 9, T, 9}, made(66, 4)},
      {"tnt other way", 4, 0, 0, 4,
       {T, 9, T, 9,
        9, T, 9, T,
        T, 9, T, 9,
        9, T, 9, T}, made(66, 4)},
      {"pickaxe from head", 4, 1, 3, 1, {306, S, S}, made(257, 1)},
      {"hoe from head", 4, 0, 0, 1, {344, S, S}, made(336, 1)},
      {"sword from blade", 2, 0, 0, 1, {345, S}, made(329, 1)},
      {"axe from head", 4, 0, 0, 1, {419, S, S}, made(409, 1)},
      {"iron block", 4, 0, 0, 4, {I, I, I, I, I, I, I, I, I, I, I, I, I, I, I, I}, made(173, 1)},
      {"iron block back", 2, 1, 0, 1, {173}, made(I, 16)},
      {"diamond block back", 4, 2, 2, 1, {182}, made(263, 16)},
      {"fortified wood", 4, 0, 0, 4,
       {O, O, O, O,
        O, P, P, O,
        O, P, P, O,
        O, O, O, O}, made(185, 2)},
      {"iron helmet", 4, 0, 0, 3, {I, I, I, I, 0, I}, made(350, 1)},
      {"iron chestplate", 4, 1, 1, 3, {I, 0, I, I, I, I, I, I, I}, made(360, 1)},
      {"chestplate, centre filled", 4, 0, 0, 3, {I, I, I, I, I, I, I, I, I}, 0},
      {"iron leggings", 4, 0, 0, 3, {I, I, I, I, 0, I, I, 0, I}, made(370, 1)},
      {"iron boots", 4, 2, 1, 3, {I, 0, I, I, 0, I}, made(380, 1)},
      {"diamond boots", 4, 0, 0, 3, {263, 0, 263, 263, 0, 263}, made(389, 1)},
      {"grout", 4, 0, 0, 4,
       {84, 9, 84, 9,
        9, 84, 9, 84,
        84, 9, 84, 9,
        9, 84, 9, 84}, made(196, 16)},
      {"smelting stone", 2, 0, 0, 2, {390, 390, 390, 390}, made(148, 1)},
      {"lava tank", 4, 0, 0, 4,
       {B, B, B, B,
        B, 157, 157, B,
        B, 157, 157, B,
        B, B, B, B}, made(158, 1)},
      {"smelting table", 4, 0, 0, 4,
       {B, B, B, B,
        B, 13, 13, B,
        B, 13, 13, B,
        B, B, B, B}, made(167, 1)},
      {"wire", 4, 3, 0, 4, {272, 272, 272, 272}, made(22, 16)},
      {"signo", 4, 0, 0, 1, {22, I, 22}, made(24, 1)},
      {"direca", 4, 0, 0, 3, {22, 24, 22}, made(28, 1)},
      {"cloudboots", 4, 1, 0, 3, {391, 0, 391, 391, 0, 391}, made(392, 1)},
      {"bread", 4, 0, 0, 4, {296, 296, 296, 296}, made(395, 1)},
      {"three wheat", 4, 0, 0, 3, {296, 296, 296}, 0},
      {"bed", 4, 0, 0, 4, {422, 422, 422, 422, P, P, P, P}, made(200, 1)},
      {"cotton block", 2, 0, 0, 2, {422, 422, 422, 422}, made(249, 1)},
      {"door", 4, 1, 2, 2, {P, P, P, P, P, P}, made(209, 1)},
      {"nothing", 4, 0, 0, 2, {1, 2, 3, 4}, 0},
  };
  for (const Case& c : cases) {
    Grid g(c.n);
    g.pattern(c.top, c.left, c.width, c.cells);
    EXPECT_EQ(g.match(), c.expected) << c.what;
  }
}

TEST(MatchRecipe, EmptyAndDegenerateGrids) {
  EXPECT_EQ(Grid(2).match(), 0u);
  EXPECT_EQ(Grid(4).match(), 0u);
  // With side 0 there are no cells, so the pointer must not be read and may be null.
  EXPECT_EQ(matchRecipe(nullptr, 0), 0u);
  ItemSlot one{6, 1, 0};
  EXPECT_EQ(matchRecipe(&one, 0), 0u);
  EXPECT_EQ(matchRecipe(&one, 1), made(14, 4));
  // A box wider than any recipe matches nothing, and a full large grid is refused early.
  EXPECT_EQ(Grid(5).put(0, 0, 6).put(4, 4, 6).match(), 0u);
  Grid full(6);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) full.put(r, c, 183);
  EXPECT_EQ(full.match(), 0u);
}

// The slot holds 64 of item 6 and a nonzero third field, and the result is still 4 of item 14: one
// craft is matched, not the whole stack.
TEST(MatchRecipe, OnlyItemIdsCount) {
  Grid g(2);
  g.cells[2] = ItemSlot{6, 64, 17};
  EXPECT_EQ(g.match(), made(14, 4));
}

// Tries each ordered pair of different cells, 12 in the small grid and 240 in the large one. Equal
// cells are skipped because the second item would overwrite the first.
TEST(MatchRecipe, ShapelessInAnyCellsAndOrder) {
  for (uint8_t n : {2, 4}) {
    const int cells = n * n;
    for (int a = 0; a < cells; ++a) {
      for (int b = 0; b < cells; ++b) {
        if (a == b) continue;
        Grid g(n);
        g.put(a / n, a % n, 288).put(b / n, b % n, I);
        EXPECT_EQ(g.match(), made(289, 1)) << int(n) << " " << a << " " << b;
      }
    }
  }
  // Ingredients are counted, not just looked up. Two of 266 make 396, and 392 needs two of 391
  // beside the old 392, so with one of them there is no match.
  EXPECT_EQ(Grid(4).put(0, 0, I).put(3, 3, I).match(), made(396, 1));
  EXPECT_EQ(Grid(4).put(0, 3, 391).put(2, 0, 392).put(3, 1, 391).match(), made(392, 1));
  // Exactly the listed ingredients: a third filled cell, or a wrong one, spoils it.
  EXPECT_EQ(Grid(4).put(0, 0, 288).put(0, 1, I).put(1, 0, I).match(), 0u);
  EXPECT_EQ(Grid(4).put(0, 0, 288).put(0, 1, I).put(1, 1, 288).match(), 0u);
  EXPECT_EQ(Grid(2).put(0, 0, 288).put(1, 1, 288).match(), 0u);
  EXPECT_EQ(Grid(2).put(0, 0, 392).put(1, 1, 391).match(), 0u);
}

// The table's order decides both which of two matching rows wins and which recipe's
// metal a result melts back to, so a few rows are pinned by position.
TEST(RecipeTable, RowsInOrder) {
  // An ASSERT, because the pins below index rows up to 190 and would read past the end of a
  // shorter table.
  ASSERT_EQ(recipeTable.size(), 191u);
  for (size_t i = 0; i < recipeTable.size(); ++i) {
    const RecipeDef& r = recipeTable[i];
    EXPECT_EQ(r.shapeless, (i == 74 || i == 75 || i == 186) ? 1 : 0) << i;
    EXPECT_EQ(r.reserved, 0) << i;
    // A recipe has room for 16 cells. Those beyond width * height must stay 0, so a leftover id
    // from editing a row is found here.
    for (size_t c = size_t{r.width} * r.height; c < 16; ++c) EXPECT_EQ(r.cells[c], 0) << i;
  }
  struct Pin {
    size_t row;
    uint16_t result, count;
  };
  const Pin pins[] = {{0, 14, 4},   {3, 8, 1},     {8, 398, 1},   {22, 112, 6}, {43, 295, 1},
                      {53, 410, 1}, {65, 434, 1},  {69, 61, 1},   {73, 66, 4},  {111, 409, 1},
                      {112, 173, 1}, {113, 266, 16}, {131, 263, 16}, {135, 187, 1},
                      {136, 350, 1}, {139, 380, 1}, {175, 389, 1}, {177, 196, 16},
                      {181, 167, 1}, {186, 392, 1}, {190, 209, 1}};
  for (const Pin& p : pins) {
    EXPECT_EQ(recipeTable[p.row].result, p.result) << p.row;
    EXPECT_EQ(recipeTable[p.row].resultCount, p.count) << p.row;
  }
}

// Values are in nuggets, nine to an ingot. An ore gives 18 and a block of 16 ingots 144, and tool
// parts such as 306 return their full metal. Crafted items return half of what their recipe takes,
// rounded down: the pickaxe 257 uses three ingots, 27 nuggets, and gives 13; the helmet 350 uses
// five, 45, and gives 22; the leggings 370 use seven, 63, and give 31.
TEST(MeltValue, OresIngotsBlocksPartsAndCraftedItems) {
  struct Case {
    uint16_t id;
    uint8_t metal;
    uint32_t nuggets;
  };
  const Case cases[] = {
      {11, kMetalGold, 18},     {16, kMetalIron, 18},      {56, kMetalCopper, 18},
      {57, kMetalTin, 18},      {58, kMetalCobalt, 18},    {261, kMetalCarbon, 9},
      {420, kMetalCarbon, 9},   {266, kMetalIron, 9},      {262, kMetalGold, 9},
      {321, kMetalBronze, 9},   {324, kMetalSteel, 9},     {173, kMetalIron, 144},
      {175, kMetalCopper, 144}, {181, kMetalSteel, 144},   {306, kMetalIron, 27},
      {311, kMetalIron, 18},    {320, kMetalCobalt, 18},   {339, kMetalBlueSteel, 27},
      {419, kMetalSteel, 27},   {257, kMetalIron, 13},     {397, kMetalGold, 13},
      {270, kMetalIron, 9},     {293, kMetalIron, 9},      {401, kMetalIron, 13},
      {425, kMetalIron, 4},     {285, kMetalIron, 4},      {279, kMetalIron, 13},
      {396, kMetalIron, 9},     {289, kMetalIron, 4},      {350, kMetalIron, 22},
      {360, kMetalIron, 36},    {370, kMetalIron, 31},     {380, kMetalIron, 18},
      {358, kMetalSteel, 22},   {328, kMetalSteel, 13},    {333, kMetalBronze, 9},
      {302, kMetalCobalt, 9},   {433, kMetalSteel, 4},     {427, kMetalCopper, 4},
  };
  for (const Case& c : cases) {
    const MeltValue v = meltValue(c.id);
    EXPECT_EQ(v.metal, c.metal) << c.id;
    EXPECT_EQ(v.nuggets, c.nuggets) << c.id;
  }
}

// Recipes that yield several items at once are left out of melting, such as 17, which comes in
// fours. An ingot also comes out of a recipe, 16 from a block, yet it keeps its own value of 9 in
// the table above. Both fields must be clear, so a caller may test either one.
TEST(MeltValue, ThingsThatDoNotMelt) {
  // Wood, stone and diamond tools, diamond gear, non-metal results, crafted stacks of more
  // than one, and ids outside the table.
  for (uint16_t id : {0, 1, 12, 263, 182, 256, 265, 398, 260, 287, 434, 359, 369, 392, 280,
                      22, 24, 17, 264, 250, 255, 258, 259, 435, 65535}) {
    const MeltValue v = meltValue(id);
    EXPECT_EQ(v.metal, kMetalNone) << id;
    EXPECT_EQ(v.nuggets, 0u) << id;
  }
}

}  // namespace
}  // namespace world
