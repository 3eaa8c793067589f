/*
 * Answers questions about a block id from constant arrays, and combines a block's dig row with the
 * held item's data to get a dig time. The arrays are computed at compile time: forEachId expands
 * short range lists into one entry per id. Static assertions stop the build when a name is missing
 * or when the dig lists leave a gap or overlap, so lookups need no setup call.
 */
#include "world/block_table.h"

#include "world/item_table.h"

namespace world {
namespace {

// Calls f(id) for every id of a list such as "5, 15, 40-46", so the tables below read
// like the groups they were designed as.
template <class F>
constexpr void forEachId(const char* list, F&& f) {
  // A lone number is a range of one, and "40-46" calls f seven times, both ends included. Lists
  // may hold only digits, dashes, commas and spaces, since nothing steps past another character.
  const char* p = list;
  while (*p) {
    while (*p == ' ' || *p == ',') ++p;
    if (!*p) break;
    int lo = 0;
    while (*p >= '0' && *p <= '9') lo = lo * 10 + (*p++ - '0');
    int hi = lo;
    if (*p == '-') {
      ++p;
      hi = 0;
      while (*p >= '0' && *p <= '9') hi = hi * 10 + (*p++ - '0');
    }
    for (int id = lo; id <= hi; ++id) f(id);
  }
}

// An initializer with too few names leaves empty views at the end of the array, which this turns
// into a build error.
constexpr bool allBlocksNamed() {
  for (std::string_view name : blockNames)
    if (name.empty()) return false;
  return true;
}
static_assert(allBlocksNamed(), "every block id needs its persistent name");

struct DigGroup {
  BlockDigDef def;
  const char* ids;
};

constexpr DigGroup kDigGroups[] = {
    {{-1.0f, kToolNone, 0, 0, 0}, "5, 15, 40-46, 48-55, 188-195, 197"},
    {{0.0f, kToolNone, 0, 0, 0}, "0, 17-25, 28-39, 65-66, 85-93, 184, 199, 241-248"},
    {{0.2f, kToolNone, 0, 0, 0}, "7, 208"},
    {{0.3f, kToolNone, 0, 0, 0}, "4, 157"},
    {{0.4f, kToolNone, 0, 0, 0}, "171-172"},
    {{0.8f, kToolNone, 0, 0, 0}, "249"},
    {{0.5f, kToolShovel, 0, 0, 0}, "3, 9, 84, 94"},
    {{0.6f, kToolShovel, 0, 0, 0}, "2, 95"},
    {{1.0f, kToolShovel, 0, 0, 0}, "196"},
    {{1.0f, kToolAxe, 0, 0, 0}, "68-83"},
    {{2.0f, kToolAxe, 0, 0, 0},
     "6, 14, 26-27, 112-119, 124-125, 134-137, 140, 143, 200-207, 209-240"},
    {{2.5f, kToolAxe, 0, 0, 0}, "8, 13, 185"},
    {{1.5f, kToolPickaxe, 0, 1, 0},
     "1, 47, 96-111, 120-123, 126-133, 138-139, 141-142, 148, 158-166"},
    {{2.0f, kToolPickaxe, 0, 1, 0}, "186"},
    {{3.0f, kToolPickaxe, 0, 1, 0}, "10, 67"},
    {{3.0f, kToolPickaxe, 1, 1, 0}, "16, 56-57"},
    {{3.0f, kToolPickaxe, 2, 1, 0}, "11-12, 58, 198"},
    {{3.0f, kToolPickaxe, 3, 1, 0}, "59"},
    {{3.5f, kToolPickaxe, 0, 1, 0}, "61-64, 144-147, 149-156, 167-170"},
    {{4.5f, kToolPickaxe, 3, 1, 0}, "60"},
    {{5.0f, kToolPickaxe, 1, 1, 0}, "173, 175-176, 178, 181"},
    {{5.0f, kToolPickaxe, 2, 1, 0}, "174, 177, 179-180, 182"},
    {{25.0f, kToolPickaxe, 2, 1, 0}, "183"},
    {{28.0f, kToolPickaxe, 2, 1, 0}, "187"},
};

struct DigTable {
  std::array<BlockDigDef, kBlockIdCount> rows{};
  bool complete = true;  // every id in exactly one group
};

constexpr DigTable buildDigTable() {
  DigTable t;
  std::array<uint8_t, kBlockIdCount> seen{};
  for (const DigGroup& g : kDigGroups) {
    forEachId(g.ids, [&](int id) {
      // The range test must come first to keep seen within bounds. seen[id]++ yields the old
      // count, so a second listing of an id is caught here.
      if (id >= kBlockIdCount || seen[id]++) {
        t.complete = false;
        return;
      }
      t.rows[id] = g.def;
    });
  }
  // Catches ids that no group listed, whose count is still 0.
  for (uint8_t s : seen) t.complete = t.complete && s == 1;
  return t;
}

constexpr DigTable kDigTable = buildDigTable();
static_assert(kDigTable.complete, "every block id needs exactly one dig row");

// Ids not listed are kMaterialNone: air, fluids, plants, glass, circuits, torches, and the
// blocks whose sounds are chosen by id.
constexpr struct {
  uint8_t kind;
  const char* ids;
} kMaterialGroups[] = {
    {kMaterialStone,
     "1, 10-12, 16, 47, 56-64, 67, 96-111, 120-123, 126-133, 138-139, 141-142, 144-156, "
     "158-170, 198"},
    {kMaterialWood,
     "6, 8, 13-14, 26-27, 68-83, 112-119, 124-125, 134-137, 140, 143, 200-207, 209-240"},
    {kMaterialSoil, "2-3, 9, 84, 94-95, 196"},
};

constexpr std::array<uint8_t, kBlockIdCount> buildMaterialKinds() {
  std::array<uint8_t, kBlockIdCount> kinds{};
  // Gaps are allowed here and keep kMaterialNone; a repeated id would take the kind of the later
  // group.
  for (const auto& g : kMaterialGroups) forEachId(g.ids, [&](int id) { kinds[id] = g.kind; });
  return kinds;
}

constexpr std::array<uint8_t, kBlockIdCount> kMaterialKinds = buildMaterialKinds();

}  // namespace

const BlockDigDef& blockDigDef(uint16_t id) {
  return kDigTable.rows[id < kBlockIdCount ? id : 0];
}

uint8_t blockMaterialKind(uint16_t id) { return kMaterialKinds[id < kBlockIdCount ? id : 0]; }

float digTime(uint16_t block, uint16_t heldItem) {
  const BlockDigDef& d = blockDigDef(block);
  if (d.hardness < 0.0f) return -1.0f;
  if (d.hardness == 0.0f) return 0.0f;
  // Stone (1.5, tool required) takes 7.5 s by hand; dirt (0.5, not required) takes 0.75 s.
  const float slow = d.toolRequired ? d.hardness * 5.0f : d.hardness * 1.5f;
  const ItemDef& tool = itemDef(heldItem);
  // The kToolNone test keeps a plain item from matching a block that prefers no tool and being
  // divided by its digSpeed.
  if (tool.toolKind == kToolNone || tool.toolKind != d.tool) return slow;
  // Tier counts only when the tool is required: id 59 needs tier 3, so a tier 2 pickaxe takes 15
  // s.
  if (d.toolRequired && tool.tier < d.minTier) return slow;
  return d.hardness * 1.5f / tool.digSpeed;
}

}  // namespace world
