/*
 * Builds the crafting table at compile time and looks up what a square grid of items makes.
 * buildRecipes fills the rows through TableBuilder, and a static_assert refuses a table that is
 * malformed or not exactly full. matchRecipe cuts the grid down to the box around its filled
 * cells, so a shaped recipe works wherever it is laid, and compares that box with each row in
 * table order; shapeless rows are compared by ingredients alone. The first matching row wins, and
 * its result id and count come back packed in one integer, 0 meaning no match.
 */
#include "world/recipes.h"

#include <initializer_list>

#include "world/item_table.h"

namespace world {
namespace {

// add replaces this value with the row's material, so it cannot serve as a real ingredient id.
constexpr uint16_t M = 0xffff;  // the material slot of a pattern
constexpr uint16_t S = 264;     // stick
constexpr uint16_t P = 14;      // planks

// Appends rows during constant evaluation. Errors are only noted in malformed, and the
// static_assert after buildRecipes turns them into a failed build.
class TableBuilder {
 public:
  std::array<RecipeDef, kRecipeCount> rows{};
  size_t count = 0;
  bool malformed = false;

  // Cells are row-major, w to a row, with 0 for a cell that must be empty.
  constexpr void shaped(uint8_t w, uint8_t h, std::initializer_list<uint16_t> cells,
                        uint16_t result, uint16_t n) {
    add(w, h, cells.begin(), cells.size(), 0, result, n, 0);
  }
  // A pattern with M standing for the material.
  constexpr void pattern(uint8_t w, uint8_t h, std::initializer_list<uint16_t> cells,
                         uint16_t material, uint16_t result, uint16_t n) {
    add(w, h, cells.begin(), cells.size(), material, result, n, 0);
  }
  // Stored as a single row as wide as the ingredient count, so the width limit in add allows at
  // most 4 ingredients.
  constexpr void shapeless(std::initializer_list<uint16_t> cells, uint16_t result) {
    add(static_cast<uint8_t>(cells.size()), 1, cells.begin(), cells.size(), 0, result, 1, 1);
  }
  constexpr void grid4(const uint16_t (&cells)[16], uint16_t result, uint16_t n) {
    add(4, 4, cells, 16, 0, result, n, 0);
  }

 private:
  constexpr void add(uint8_t w, uint8_t h, const uint16_t* cells, size_t size,
                     uint16_t material, uint16_t result, uint16_t n, uint8_t shapeless) {
    // Checked before the row is taken, so a full table is not overrun and the cell list always
    // fills its w by h box exactly.
    if (count == kRecipeCount || size != static_cast<size_t>(w) * h || w > 4 || h > 4) {
      malformed = true;
      return;
    }
    RecipeDef& r = rows[count++];
    r.width = w;
    r.height = h;
    for (size_t i = 0; i < size; ++i) r.cells[i] = cells[i] == M ? material : cells[i];
    r.result = result;
    r.resultCount = n;
    r.shapeless = shapeless;
  }
};

struct Fill4 {
  uint16_t cells[16];
};

constexpr Fill4 full4(uint16_t id) {
  Fill4 f{};
  for (uint16_t& c : f.cells) c = id;
  return f;
}

// The 12 border cells get ring and the 4 inner ones (5, 6, 9 and 10) get centre; a centre of 0
// makes a hollow ring.
constexpr Fill4 ring4(uint16_t ring, uint16_t centre) {
  Fill4 f{};
  for (int i = 0; i < 16; ++i) {
    const int r = i / 4, c = i % 4;
    f.cells[i] = (r == 0 || r == 3 || c == 0 || c == 3) ? ring : centre;
  }
  return f;
}

// Eight cells of each id. Swapping the arguments gives the opposite board, which is a different
// pattern to the matcher, hence the paired rows in buildRecipes.
constexpr Fill4 checker4(uint16_t topLeft, uint16_t other) {
  Fill4 f{};
  for (int i = 0; i < 16; ++i) f.cells[i] = ((i / 4 + i % 4) % 2 == 0) ? topLeft : other;
  return f;
}

struct MaterialResult {
  uint16_t material, result;
};
using Pairs = std::initializer_list<MaterialResult>;

// Row order decides which recipe wins if two fit the same grid. Adding or removing a row also
// means changing kRecipeCount.
constexpr TableBuilder buildRecipes() {
  TableBuilder t;
  t.shaped(1, 1, {6}, 14, 4);
  t.shaped(2, 2, {P, P, P, P}, 13, 1);
  t.shaped(1, 2, {P, P}, S, 4);
  t.shaped(3, 3, {P, P, P, P, 0, P, P, P, P}, 8, 1);
  for (MaterialResult m : Pairs{{P, 256}, {47, 265}, {266, 257}, {262, 397}, {263, 398}})
    t.pattern(3, 3, {M, M, M, 0, S, 0, 0, S, 0}, m.material, m.result, 1);  // pickaxes
  for (MaterialResult m : Pairs{{P, 268}, {47, 269}, {266, 270}, {262, 271}, {263, 260}})
    t.pattern(1, 3, {M, M, S}, m.material, m.result, 1);  // swords
  for (MaterialResult m : Pairs{{1, 120}, {47, 122}, {P, 124}})
    t.pattern(3, 1, {M, M, M}, m.material, m.result, 6);  // slabs
  // The matcher does not mirror patterns, so a lopsided shape needs one row for each hand; the
  // hoes and axes below do the same.
  for (MaterialResult m : Pairs{{1, 96}, {47, 104}, {P, 112}}) {  // stairs
    t.pattern(3, 3, {M, 0, 0, M, M, 0, M, M, M}, m.material, m.result, 6);
    t.pattern(3, 3, {0, 0, M, 0, M, M, M, M, M}, m.material, m.result, 6);
  }
  // These ids are the first variant of each slab family, and ids are compared exactly, so another
  // variant such as 121 does not match. Three flat slabs give three vertical ones and the rows
  // after this reverse it, so nothing is gained or lost.
  for (MaterialResult m : Pairs{{120, 126}, {122, 130}, {124, 134}})
    t.pattern(1, 3, {M, M, M}, m.material, m.result, 3);  // vertical slabs
  for (MaterialResult m : Pairs{{126, 120}, {130, 122}, {134, 124}})
    t.pattern(3, 1, {M, M, M}, m.material, m.result, 3);  // and back
  for (MaterialResult m : Pairs{{P, 283}, {47, 284}, {266, 285}, {262, 286}, {263, 287}})
    t.pattern(1, 2, {M, S}, m.material, m.result, 1);  // knives
  for (MaterialResult m : Pairs{{P, 291}, {47, 292}, {266, 293}, {262, 294}, {263, 295}}) {
    t.pattern(2, 3, {M, M, 0, S, 0, S}, m.material, m.result, 1);  // hoes
    t.pattern(2, 3, {M, M, S, 0, S, 0}, m.material, m.result, 1);
  }
  for (MaterialResult m : Pairs{{P, 399}, {47, 400}, {266, 401}, {262, 402}, {263, 410}}) {
    t.pattern(2, 3, {M, M, M, S, 0, S}, m.material, m.result, 1);  // axes
    t.pattern(2, 3, {M, M, S, M, S, 0}, m.material, m.result, 1);
  }
  for (MaterialResult m : Pairs{{P, 423}, {47, 424}, {266, 425}, {262, 426}, {272, 427},
                           {273, 428}, {274, 429}, {321, 430}, {322, 431}, {323, 432},
                           {324, 433}, {263, 434}})
    t.pattern(1, 3, {M, S, S}, m.material, m.result, 1);  // shovels
  t.pattern(1, 2, {M, S}, 261, 17, 4);  // torches from coal
  t.pattern(1, 2, {M, S}, 420, 17, 4);  // and from charcoal
  t.shaped(3, 3, {P, P, P, P, P, P, 0, S, 0}, 68, 3);
  t.grid4(ring4(47, 0).cells, 61, 1);
  t.shaped(4, 2, {P, 0, 0, P, P, P, P, P}, 278, 1);
  t.shaped(3, 2, {266, 0, 266, 0, 266, 0}, 279, 1);
  t.grid4(checker4(9, 282).cells, 66, 4);
  t.grid4(checker4(282, 9).cells, 66, 4);
  // Shapeless, so the two items may lie in any cells and in either order.
  t.shapeless({288, 266}, 289);
  t.shapeless({266, 266}, 396);
  // Tools from cast parts.
  for (MaterialResult m : Pairs{{306, 257}, {307, 397}, {308, 297}, {309, 298}, {310, 299}})
    t.pattern(1, 3, {M, S, S}, m.material, m.result, 1);
  for (MaterialResult m : Pairs{{311, 293}, {312, 294}, {313, 303}, {314, 304}, {315, 305}})
    t.pattern(1, 3, {M, S, S}, m.material, m.result, 1);
  for (MaterialResult m : Pairs{{316, 270}, {317, 271}, {318, 300}, {319, 301}, {320, 302}})
    t.pattern(1, 2, {M, S}, m.material, m.result, 1);
  for (MaterialResult m : Pairs{{337, 325}, {338, 326}, {339, 327}, {340, 328}})
    t.pattern(1, 3, {M, S, S}, m.material, m.result, 1);
  for (MaterialResult m : Pairs{{341, 333}, {342, 334}, {343, 335}, {344, 336}})
    t.pattern(1, 3, {M, S, S}, m.material, m.result, 1);
  for (MaterialResult m : Pairs{{345, 329}, {346, 330}, {347, 331}, {348, 332}})
    t.pattern(1, 2, {M, S}, m.material, m.result, 1);
  // Both id runs are consecutive: 411 makes 401, and so on up to 419, which makes 409.
  for (uint16_t i = 0; i < 9; ++i)
    t.pattern(1, 3, {M, S, S}, static_cast<uint16_t>(411 + i), static_cast<uint16_t>(401 + i), 1);
  // Storage blocks and back.
  for (MaterialResult m : Pairs{{266, 173}, {262, 174}, {272, 175}, {273, 176}, {274, 177},
                           {321, 178}, {322, 179}, {323, 180}, {324, 181}, {263, 182}}) {
    // Sixteen items make one block and the next row returns sixteen, so the round trip is even.
    t.grid4(full4(m.material).cells, m.result, 1);
    t.shaped(1, 1, {m.result}, m.material, 16);
  }
  t.grid4(full4(66).cells, 184, 1);
  t.grid4(ring4(183, P).cells, 185, 2);
  t.grid4(ring4(183, 1).cells, 186, 2);
  t.grid4(full4(183).cells, 187, 1);
  // Armour, from the piece shapes.
  constexpr uint16_t kArmorMetals[10] = {266, 262, 272, 273, 274, 321, 322, 323, 324, 263};
  // The result id is computed from the position of the metal in kArmorMetals, so reordering that
  // list would reassign the armour ids: piece 2 in metal 3 is kFirstArmorId + 23.
  for (uint16_t m = 0; m < 10; ++m) {
    for (uint16_t piece = 0; piece < 4; ++piece) {
      const ArmorShape& s = kArmorShapes[piece];
      uint16_t cells[9] = {};
      for (int i = 0; i < s.width * s.height; ++i) cells[i] = s.cells[i] ? kArmorMetals[m] : 0;
      const auto result = static_cast<uint16_t>(kFirstArmorId + piece * 10 + m);
      // The length of a braced list is fixed in the source, so each height needs its own call.
      // Shapes must be 3 wide and 2 or 3 high.
      if (s.height == 2)
        t.shaped(3, 2, {cells[0], cells[1], cells[2], cells[3], cells[4], cells[5]}, result, 1);
      else
        t.shaped(3, 3, {cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6],
                        cells[7], cells[8]},
                 result, 1);
    }
  }
  t.grid4(checker4(9, 84).cells, 196, 16);
  t.grid4(checker4(84, 9).cells, 196, 16);
  t.shaped(2, 2, {390, 390, 390, 390}, 148, 1);
  t.grid4(ring4(390, 157).cells, 158, 1);
  t.grid4(ring4(390, 262).cells, 149, 1);
  t.grid4(ring4(390, 13).cells, 167, 1);
  t.shaped(4, 1, {272, 272, 272, 272}, 22, 16);
  t.shaped(1, 3, {22, 266, 22}, 24, 1);
  t.shaped(3, 1, {22, 24, 22}, 28, 1);
  t.shaped(3, 2, {391, 0, 391, 391, 0, 391}, 392, 1);
  t.shapeless({392, 391, 391}, 392);
  t.shaped(4, 1, {296, 296, 296, 296}, 395, 1);
  t.shaped(4, 2, {422, 422, 422, 422, P, P, P, P}, 200, 1);
  t.shaped(2, 2, {422, 422, 422, 422}, 249, 1);
  t.shaped(2, 3, {P, P, P, P, P, P}, 209, 1);
  return t;
}

constexpr TableBuilder kBuilt = buildRecipes();
// The count test also catches too few rows, which would otherwise leave blank entries at the end
// of the table.
static_assert(!kBuilt.malformed && kBuilt.count == kRecipeCount, "recipe table rows");

// The id sits in the low 16 bits and the count in the high 16: 4 of id 14 is 4 * 65536 + 14 =
// 262158. Every row has a count of at least 1, so 0 stays free for no match.
constexpr uint32_t pack(const RecipeDef& r) {
  return static_cast<uint32_t>(r.result) | static_cast<uint32_t>(r.resultCount) << 16;
}

// filled: the grid's filled ids in row-major order.
bool matchesShapeless(const RecipeDef& r, const uint16_t* filled, int filledCount) {
  const int k = r.width * r.height;
  if (k < 1 || k > 16 || filledCount != k) return false;
  // Bit j is set once ingredient j is used up, so a repeated ingredient needs as many separate
  // cells: {392, 391, 391} refuses 392, 392, 391 at the second 392.
  uint32_t paired = 0;
  for (int i = 0; i < filledCount; ++i) {
    int j = 0;
    while (j < k && ((paired >> j & 1) || r.cells[j] != filled[i])) ++j;
    if (j == k) return false;
    paired |= 1u << j;
  }
  // The counts are equal and each item took a different ingredient, so none is left over.
  return true;
}

}  // namespace

constexpr std::array<RecipeDef, kRecipeCount> recipeTable = kBuilt.rows;

// grid holds n * n slots in row-major order. Only item ids are read; the caller has to deal with
// stack sizes.
uint32_t matchRecipe(const ItemSlot* grid, uint8_t n) {
  if (n == 0 || grid == nullptr) return 0;
  // Starting values beyond both ends, so the first filled cell sets all four bounds.
  int minRow = n, maxRow = -1, minCol = n, maxCol = -1;
  int filledCount = 0;
  uint16_t filled[16];
  for (int row = 0; row < n; ++row) {
    for (int col = 0; col < n; ++col) {
      const uint16_t id = grid[row * n + col].item;
      if (id == 0) continue;
      // No recipe has more than 16 ingredients, nor a box of more than 16 cells.
      if (filledCount == 16) return 0;
      filled[filledCount++] = id;
      if (row < minRow) minRow = row;
      if (row > maxRow) maxRow = row;
      if (col < minCol) minCol = col;
      if (col > maxCol) maxCol = col;
    }
  }
  if (filledCount == 0) return 0;

  // Two planks in column 2, rows 1 and 2 of a 3 by 3 grid give a box 1 wide and 2 high, which
  // matches the stick recipe.
  const int boxWidth = maxCol - minCol + 1, boxHeight = maxRow - minRow + 1;
  // A larger box rules out only the shaped rows; two shapeless ingredients may still lie at
  // opposite ends of a 5-wide grid. It would also overrun box, so the copy is skipped.
  const bool boxFits = boxWidth <= 4 && boxHeight <= 4;
  // The box's cells, row-major with row length boxWidth, as the patterns store them.
  uint16_t box[16] = {};
  if (boxFits) {
    for (int row = 0; row < boxHeight; ++row)
      for (int col = 0; col < boxWidth; ++col)
        box[row * boxWidth + col] = grid[(minRow + row) * n + minCol + col].item;
  }
  const int boxCells = boxWidth * boxHeight;

  for (const RecipeDef& r : recipeTable) {
    if (r.shapeless) {
      if (matchesShapeless(r, filled, filledCount)) return pack(r);
      continue;
    }
    if (!boxFits || r.width != boxWidth || r.height != boxHeight) continue;
    // Empty cells are compared too, so an item inside a hollow pattern spoils the match.
    int i = 0;
    while (i < boxCells && r.cells[i] == box[i]) ++i;
    if (i == boxCells) return pack(r);
  }
  return 0;
}

}  // namespace world
