#include "sim/separation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>


#include "world/entity_shape.h"
#include "world/region.h"

namespace sim {
namespace {

constexpr int kMaxContacts = 8;
constexpr int kRing[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};

int64_t gridCell(float v, float cell) {
  const double c = static_cast<double>(v) / cell;
  if (!(c > -1048574.0)) return -1048574;  // also NaN; such boxes never enter the grid
  if (c >= 1048574.0) return 1048574;
  const int64_t i = static_cast<int64_t>(c);
  return i - (c < static_cast<double>(i));
}

uint64_t cellKey(int64_t cx, int64_t cz, uint8_t isItem) {
  return (1ull << 62) | static_cast<uint64_t>(isItem) << 42 | static_cast<uint64_t>(cx + 1048576) << 21 |
         static_cast<uint64_t>(cz + 1048576);
}

using PairBox = BroadPhase::PairBox;

PairBox pairBoxOf(const EntityBox& b, uint32_t box) {
  return {b.pos.x, b.pos.z, b.halfWidth, b.pos.y, b.pos.y + b.height, box, b.sleepIndex};
}

constexpr size_t kOccupiedBits = 1u << 16;

size_t cellHome(uint64_t key, size_t mask) {
  return static_cast<size_t>((key * 0x9e3779b97f4a7c15ull) >> 40) & mask;
}

// Sorts the grid by key, keeping box order within a key (entries arrive in box order):
// four stable passes of 11 bits over the 44 low bits that vary between keys.
void sortGrid(std::vector<BroadPhase::Entry>& grid, std::vector<BroadPhase::Entry>& scratch) {
  if (grid.size() < 2) return;  // idle regions step every tick: keep their step cheap
  scratch.resize(grid.size());
  for (int pass = 0; pass < 4; ++pass) {
    const int shift = pass * 11;
    uint32_t counts[2049] = {};
    for (const auto& e : grid) ++counts[((e.key >> shift) & 2047) + 1];
    // Keys that all share this digit (the high ones, in a crowd) keep their order.
    if (counts[((grid[0].key >> shift) & 2047) + 1] == grid.size()) continue;
    for (int d = 0; d < 2048; ++d) counts[d + 1] += counts[d];
    for (const auto& e : grid) scratch[counts[(e.key >> shift) & 2047]++] = e;
    grid.swap(scratch);
  }
}

constexpr uint64_t kCoordMask = (1ull << 21) - 1;
int64_t keyX(uint64_t key) { return static_cast<int64_t>((key >> 21) & kCoordMask) - 1048576; }
int64_t keyZ(uint64_t key) { return static_cast<int64_t>(key & kCoordMask) - 1048576; }

// A dense table costs 4 bytes per cell of the rectangle: worth it while the rectangle
// is not much larger than the kind's entries.
constexpr size_t kDenseCellsPerEntry = 8;
constexpr size_t kDenseMinCells = 4096;

// The grid-order copies of the boxes, for n entries.
void sizeGridBoxes(BroadPhase& bp, size_t n) {
  bp.gridBoxes.resize(n);
  bp.gridCells.resize(n);
}
void setGridBox(BroadPhase& bp, size_t at, uint32_t box) { bp.gridBoxes[at] = pairBoxOf(bp.boxes[box], box); }

// The cell bounds of one kind's entries.
struct CellBounds {
  int64_t x0 = INT64_MAX, x1 = INT64_MIN, z0 = INT64_MAX, z1 = INT64_MIN;
  size_t entries = 0;
  void add(int64_t x, int64_t z) {
    x0 = std::min(x0, x), x1 = std::max(x1, x);
    z0 = std::min(z0, z), z1 = std::max(z1, z);
    ++entries;
  }
};

// Shapes d's table over the bounds, one cell of margin around them (the neighbours of
// the outermost cells); false where the rectangle is too large for the entries.
bool shapeDense(BroadPhase::DenseCells& d, const CellBounds& b) {
  d.used = false;
  if (b.entries == 0) return false;
  const int64_t x0 = b.x0 - 1, x1 = b.x1 + 1, z0 = b.z0 - 1, z1 = b.z1 + 1;
  const uint64_t width = static_cast<uint64_t>(x1 - x0 + 1), depth = static_cast<uint64_t>(z1 - z0 + 1);
  const size_t limit = std::max(kDenseMinCells, kDenseCellsPerEntry * b.entries);
  if (width > limit || depth > limit || width * depth > limit) return false;
  d.x0 = x0;
  d.z0 = z0;
  d.width = static_cast<int64_t>(width);
  d.depth = static_cast<int64_t>(depth);
  return true;
}

size_t denseIndexOf(const BroadPhase::DenseCells& d, uint64_t key) {
  return static_cast<size_t>((keyX(key) - d.x0) * d.depth + (keyZ(key) - d.z0));
}

// The table of a kind whose entries [begin, end) of the sorted grid it indexes.
void indexDense(BroadPhase& bp, uint8_t kind, size_t begin, size_t end) {
  BroadPhase::DenseCells& d = bp.dense[kind];
  CellBounds bounds;
  for (size_t i = begin; i < end; ++i) bounds.add(keyX(bp.grid[i].key), keyZ(bp.grid[i].key));
  if (!shapeDense(d, bounds)) return;
  d.used = true;
  d.start.assign(static_cast<size_t>(d.width * d.depth) + 1, 0);
  for (size_t i = begin; i < end; ++i) {
    const uint32_t c = static_cast<uint32_t>(denseIndexOf(d, bp.grid[i].key));
    bp.gridCells[i] = c;
    ++d.start[c + 1];
  }
  uint32_t at = static_cast<uint32_t>(begin);
  for (uint32_t& s : d.start) {
    at += s;
    s = at;
  }
}

// Where every kind present fits a dense table, the grid needs no general sort: one
// counting pass over the cells of the tables puts each entry in place (in box order
// within a cell, as the sort keeps it) and leaves the tables' starts behind. cellXZ
// holds each entry's cell.
bool placeDense(BroadPhase& bp, const CellBounds bounds[2], const int32_t* cellXZ) {
  for (int k = 0; k < 2; ++k)
    if (bounds[k].entries != 0 && !shapeDense(bp.dense[k], bounds[k])) return false;
  const size_t n = bp.grid.size();
  uint32_t base = 0;  // items' keys sort after the others' (bit 42)
  uint32_t* starts[2] = {nullptr, nullptr};
  for (int k = 0; k < 2; ++k) {
    BroadPhase::DenseCells& d = bp.dense[k];
    if (bounds[k].entries == 0) continue;
    d.used = true;
    // Counted at cell + 2, so that after the prefix sums cell c is placed from entry
    // c + 1, and after placing start[c] and start[c + 1] bound cell c.
    d.start.assign(static_cast<size_t>(d.width * d.depth) + 2, 0);
    d.start[0] = base;
    base += static_cast<uint32_t>(bounds[k].entries);
    starts[k] = d.start.data();
  }
  bp.gridCells.resize(n);
  uint32_t* const cells = bp.gridCells.data();  // by entry in box order until placed
  const BroadPhase::Entry* const grid = bp.grid.data();
  for (size_t i = 0; i < n; ++i) {
    const int kind = static_cast<int>((grid[i].key >> 42) & 1);
    const BroadPhase::DenseCells& d = bp.dense[kind];
    const uint32_t c = static_cast<uint32_t>((cellXZ[2 * i] - d.x0) * d.depth + (cellXZ[2 * i + 1] - d.z0));
    cells[i] = c | static_cast<uint32_t>(kind) << 31;
    ++starts[kind][c + 2];
  }
  for (int k = 0; k < 2; ++k) {
    if (!bp.dense[k].used) continue;
    std::vector<uint32_t>& st = bp.dense[k].start;
    uint32_t* v = st.data();
    for (size_t c = 1, m = st.size(); c < m; ++c) v[c] += v[c - 1];
  }
  std::vector<BroadPhase::Entry>& sorted = bp.sortScratch;
  sorted.resize(n);
  std::vector<uint32_t>& placedCells = bp.cellScratch;
  placedCells.resize(n);
  bp.gridBoxes.resize(n);
  BroadPhase::Entry* const out = sorted.data();
  uint32_t* const outCells = placedCells.data();
  PairBox* const outBoxes = bp.gridBoxes.data();
  const EntityBox* const boxes = bp.boxes.data();
  for (size_t i = 0; i < n; ++i) {
    const BroadPhase::Entry e = grid[i];
    const uint32_t c = cells[i] & 0x7fffffffu;
    const uint32_t at = starts[cells[i] >> 31][c + 1]++;
    out[at] = e;
    outCells[at] = c;
    outBoxes[at] = pairBoxOf(boxes[e.box], static_cast<uint32_t>(e.box));
  }
  bp.grid.swap(sorted);
  bp.gridCells.swap(placedCells);
  bp.cells.clear();
  return true;
}

void indexCells(BroadPhase& bp) {
  bp.dense[0].used = bp.dense[1].used = false;
  if (bp.grid.empty()) {  // no box to query: an empty cell table answers every lookup
    bp.cells.clear();
    return;
  }
  sizeGridBoxes(bp, bp.grid.size());
  for (size_t i = 0; i < bp.grid.size(); ++i) setGridBox(bp, i, static_cast<uint32_t>(bp.grid[i].box));
  // Items' keys sort after the others' (bit 42).
  size_t items = 0;
  while (items < bp.grid.size() && !((bp.grid[items].key >> 42) & 1)) ++items;
  indexDense(bp, 0, 0, items);
  indexDense(bp, 1, items, bp.grid.size());
  // A kind without boxes is never asked about (queries come from boxes in the grid).
  if ((bp.dense[0].used || items == 0) && (bp.dense[1].used || items == bp.grid.size())) {
    bp.cells.clear();
    return;
  }
  size_t distinct = 0;
  for (size_t i = 0; i < bp.grid.size(); ++i) distinct += i == 0 || bp.grid[i].key != bp.grid[i - 1].key;
  size_t capacity = 16;
  while (capacity < distinct * 2) capacity *= 2;
  bp.cells.assign(capacity, BroadPhase::CellSpan{});
  bp.occupied.assign(kOccupiedBits / 64, 0);
  const size_t mask = capacity - 1;
  for (size_t i = 0; i < bp.grid.size();) {
    const uint64_t key = bp.grid[i].key;
    size_t j = i + 1;
    while (j < bp.grid.size() && bp.grid[j].key == key) ++j;
    size_t h = cellHome(key, mask);
    while (bp.cells[h].key != 0) h = (h + 1) & mask;
    bp.cells[h] = {key, static_cast<uint32_t>(i), static_cast<uint32_t>(j)};
    const size_t bit = cellHome(key, kOccupiedBits - 1);
    bp.occupied[bit >> 6] |= 1ull << (bit & 63);
    i = j;
  }
}

// Same centre: a direction both of the pair agree on, with opposite signs.
[[gnu::noinline]] core::Vec3 sameCentrePush(uint64_t a, uint64_t b, float size) {
  const uint64_t hi = std::max(a, b), lo = std::min(a, b);
  const uint32_t mix = static_cast<uint32_t>(hi) + static_cast<uint32_t>(lo) * 31153u;
  const float angle = static_cast<float>(mix % 65536u) / 65536.0f * 6.2831855f;
  const float sign = a < b ? 1.0f : -1.0f;
  return {sign * size * std::cos(angle), 0, sign * size * std::sin(angle)};
}

// The pair test, inline in the queries: most pairs they try lie apart, which the first
// lines answer. ids(box) names the entities, asked for only when the centres coincide.
template <class Ids>
[[gnu::always_inline]] inline bool pushOf(const PairBox& a, const PairBox& b, float strength, Ids&& ids,
                                          core::Vec3& push) {
  const float w = a.halfWidth + b.halfWidth;
  const float dx = a.x - b.x, ox = w - std::fabs(dx);
  const float dz = a.z - b.z, oz = w - std::fabs(dz);
  if (ox <= 0 || oz <= 0) return false;
  const float v = std::min(a.top, b.top) - std::max(a.y, b.y);
  const float least = std::min(ox, oz);
  // Boxes that overlap more sideways than vertically (one standing on another) do not push.
  if (v <= 0 || least > v) return false;
  const float f = least / w;
  if (dx * dx + dz * dz >= 0.00000001f) {
    if (ox <= oz)
      push = {dx > 0 ? strength * f : -strength * f, 0, 0};
    else
      push = {0, 0, dz > 0 ? strength * f : -strength * f};
  } else {
    push = sameCentrePush(ids(a.box), ids(b.box), strength * f);
  }
  return push.x != 0 || push.z != 0;
}

float strengthOf(uint8_t isItem) { return isItem ? 0.08f : 0.5f; }

// Plain members, so that a query's list of contacts is not zeroed before every query
// (pushes are horizontal: y is always 0).
using Contact = BroadPhase::Contact;

// Gathers the contacts of one query.
struct Contacts {
  Contact list[kMaxContacts];
  int recorded = 0;
  uint32_t count = 0;
  uint32_t limit = kMaxContacts;

  // True when the limit is reached.
  template <class Ids>
  bool test(const PairBox& a, const PairBox& b, float strength, Ids&& ids) {
    core::Vec3 push;
    if (!pushOf(a, b, strength, ids, push)) return false;
    if (recorded < kMaxContacts) list[recorded++] = {b.box, b.sleepIndex, push.x, push.z};
    ++count;
    return count >= limit;
  }

};

// By box index; at most eight.
void sortContacts(Contact* list, int n) {
  for (int i = 1; i < n; ++i) {
    const Contact c = list[i];
    int j = i;
    for (; j > 0 && list[j - 1].box > c.box; --j) list[j] = list[j - 1];
    list[j] = c;
  }
}

// Half width and height of the box of each EntityType value.
struct BoxShape {
  float halfWidth, height;
};
const std::array<BoxShape, 256> kBoxShapes = [] {
  std::array<BoxShape, 256> t{};
  for (int type = 0; type < 256; ++type) {
    const world::EntityShape s = world::shapeForType(type);
    t[type] = {(s.max.x - s.min.x) * 0.5f, s.max.y - s.min.y};
  }
  return t;
}();

}  // namespace

BroadPhase& threadBroadPhase() {
  thread_local BroadPhase phase;
  return phase;
}

void buildEntityBoxes(const world::Region& region) {
  BroadPhase& bp = threadBroadPhase();
  const auto& velocities = region.pool<world::Velocity>();
  const auto& positions = region.pool<world::Position>();
  const auto& falling = region.pool<world::FallingBlock>();
  const auto& types = region.pool<world::EntityType>();
  const auto& riding = region.pool<world::Riding>();
  const auto& intangible = region.pool<world::Intangible>();
  const auto& dying = region.pool<world::Dying>();
  const world::PoolGroup& group = region.poolGroup;
  const world::EntityShape item = world::shapeForType(world::kEntityItem);

  const uint32_t n = velocities.size();
  bp.boxOf.assign(n, -1);
  bp.boxes.resize(n);  // at most one each; cut to size below
  EntityBox* const boxes = bp.boxes.data();
  int32_t* const boxOf = bp.boxOf.data();
  uint32_t count = 0;
  float widest[2] = {0, 0};

  // Group members are dropped items, their positions at the same index. Sleeping ones get
  // boxes too, so that awake neighbours can wake them.
  const float itemHalfWidth = (item.max.x - item.min.x) * 0.5f, itemHeight = item.max.y - item.min.y;
  const uint32_t grouped = std::min(group.size, n);
  for (uint32_t i = 0; i < grouped; ++i) {
    boxOf[i] = static_cast<int32_t>(i);
    boxes[count++] = {velocities.ids[i], positions.values[i].pos, itemHalfWidth, itemHeight, 1,
                      i >= group.awakeCount ? static_cast<int32_t>(i) : -1};
  }
  if (grouped > 0) widest[1] = itemHalfWidth;
  // Pools added to together hold an entity at the same index: try that before the
  // hash probe; pools with nobody in them need no probe at all.
  auto same = [](const auto& pool, uint32_t i, uint64_t e) { return i < pool.size() && pool.ids[i] == e; };
  const bool mayStandApart = !riding.empty() || !intangible.empty() || !dying.empty();
  for (uint32_t i = grouped; i < n; ++i) {
    const uint64_t e = velocities.ids[i];
    if (!falling.empty() && falling.has(e)) continue;
    // Filled in place: a box put together aside and copied in would be loaded again
    // straight after its fields were stored, and wait for them.
    EntityBox& b = boxes[count];
    b = EntityBox{};
    b.entity = e;
    const world::Position* p = same(positions, i, e) ? &positions.values[i] : positions.find(e);
    if (p) {
      const world::EntityType* t = same(types, i, e) ? &types.values[i] : types.find(e);
      const int type = t ? t->type : 0;
      b.pos = p->pos;
      b.isItem = type == world::kEntityItem;
      b.height = kBoxShapes[type].height;
      b.halfWidth = kBoxShapes[type].halfWidth;
      if (mayStandApart) {
        const world::Riding* r = riding.empty() ? nullptr : riding.find(e);
        if ((r && !r->isVehicle && r->other != 0) || (!intangible.empty() && intangible.has(e)) ||
            (!dying.empty() && dying.has(e)))
          b.halfWidth = 0;
      }
      widest[b.isItem] = std::max(widest[b.isItem], b.halfWidth);
    }
    boxOf[i] = static_cast<int32_t>(count++);
  }
  bp.boxes.resize(count);
  for (int k = 0; k < 2; ++k) bp.cellSize[k] = widest[k] > 0 ? 2.0f * 1.0625f * widest[k] : 1.0f;

  bp.grid.resize(count);
  bp.entryCells.resize(2 * static_cast<size_t>(count));
  int32_t* const cellXZ = bp.entryCells.data();
  BroadPhase::Entry* const grid = bp.grid.data();
  CellBounds others, items;
  uint32_t entries = 0;
  const float cellSize[2] = {bp.cellSize[0], bp.cellSize[1]};
  for (uint32_t i = 0; i < count; ++i) {
    const EntityBox& b = boxes[i];
    if (!(b.halfWidth > 0) || !std::isfinite(b.pos.x) || !std::isfinite(b.pos.z)) continue;
    const float cell = cellSize[b.isItem];
    const int64_t cx = gridCell(b.pos.x, cell), cz = gridCell(b.pos.z, cell);
    (b.isItem ? items : others).add(cx, cz);
    cellXZ[2 * entries] = static_cast<int32_t>(cx);
    cellXZ[2 * entries + 1] = static_cast<int32_t>(cz);
    grid[entries++] = {cellKey(cx, cz, b.isItem), i};
  }
  bp.grid.resize(entries);
  bp.dense[0].used = bp.dense[1].used = false;
  const CellBounds bounds[2] = {others, items};
  if (entries == 0 || !placeDense(bp, bounds, cellXZ)) {
    sortGrid(bp.grid, bp.sortScratch);
    indexCells(bp);
  }
  bp.answered = false;
  bp.asked = 0;
  bp.gridFor = &bp.boxes;
  bp.tick = region.tick;
}

GridRun findCell(const BroadPhase& bp, uint64_t key) {
  const BroadPhase::DenseCells& d = bp.dense[(key >> 42) & 1];
  if (d.used) {
    const int64_t x = keyX(key) - d.x0, z = keyZ(key) - d.z0;
    if (x < 0 || z < 0 || x >= d.width || z >= d.depth) return {};
    const size_t i = static_cast<size_t>(x * d.depth + z);
    return {d.start[i], d.start[i + 1]};
  }
  if (bp.cells.empty()) return {};
  const size_t bit = cellHome(key, kOccupiedBits - 1);
  if (!((bp.occupied[bit >> 6] >> (bit & 63)) & 1)) return {};
  const size_t mask = bp.cells.size() - 1;
  for (size_t h = cellHome(key, mask);; h = (h + 1) & mask) {
    const BroadPhase::CellSpan& c = bp.cells[h];
    if (c.key == key) return {c.begin, c.end};
    if (c.key == 0) return {};
  }
}

bool separationPush(const EntityBox& a, const EntityBox& b, core::Vec3& push) {
  const uint64_t ids[2] = {a.entity, b.entity};
  return pushOf(pairBoxOf(a, 0), pairBoxOf(b, 1), strengthOf(a.isItem), [&](uint32_t k) { return ids[k]; }, push);
}

namespace {

// The dense-table entry of cell (x, z); the caller keeps the cell inside the table.
size_t denseIndex(const BroadPhase::DenseCells& d, int64_t x, int64_t z) {
  return static_cast<size_t>((x - d.x0) * d.depth + (z - d.z0));
}

// Which contacts are found first matters only when more than eight are found: with
// eight or fewer every one is recorded, and they are summed in box order anyway. So
// where the table is dense, the nine cells are read as three runs of the grid (cells
// (x, z - 1), (x, z), (x, z + 1) are neighbours in it). False when the runs hold more
// than eight contacts: then the cells must be visited one by one in ring order. a must
// be in the grid, so that its cell and those around it are in the table.
bool gatherRows(const BroadPhase& bp, const BroadPhase::DenseCells& d, const PairBox& a, float strength, int64_t cx,
                int64_t cz, Contacts& all) {
  all.limit = kMaxContacts + 1;
  auto ids = [&](uint32_t box) { return bp.boxes[box].entity; };
  for (int64_t dx = -1; dx <= 1; ++dx) {
    const uint32_t* row = &d.start[denseIndex(d, cx + dx, cz - 1)];
    for (uint32_t k = row[0], end = row[3]; k < end; ++k) {
      const PairBox& b = bp.gridBoxes[k];
      if (b.box == a.box) continue;
      if (all.test(a, b, strength, ids)) return false;
    }
  }
  return true;
}

// The recorded contacts in box order: their sleepers and the sum of their pushes.
core::Vec3 finish(Contact* list, int recorded, std::vector<int32_t>& wakeList) {
  sortContacts(list, recorded);
  core::Vec3 push;
  for (int k = 0; k < recorded; ++k) {
    if (list[k].sleepIndex != -1) wakeList.push_back(list[k].sleepIndex);
    push.x += list[k].pushX;
    push.z += list[k].pushZ;
  }
  return push;
}

// A step that asks for this many boxes asks for most: answer the rest at once, in grid
// order, where the neighbours of one box are those of the next (asked in box order,
// the rows each query reads lie scattered over the grid). A client, which asks for its
// own player alone, never gets here.
constexpr uint32_t kAnswerAllAfter = 64;

// The answers of one dense kind's entries [begin, end). The nine cells around an entry
// are those before it in the grid (its row x - 1, its own row up to its cell, its own
// cell up to it) and those after it; each pair is tested once, from the entry that
// comes first, and the push of the other way round is its negation (the test is
// antisymmetric). An entry's list is complete once it is reached.
//
// Only the entries from the one being answered to the end of the next row's cells can
// still receive contacts, so the lists live in a ring over that window: a few rows of
// lists stay in the cache, where lists for every entry would not.
struct PairPass {
  const PairBox* grid;
  const EntityBox* boxes;
  uint8_t* counts;  // by grid entry, in the ring
  Contact* lists;
  uint32_t mask;    // of the ring's slots
  float strength;

  void add(uint32_t at, const Contact& c) const {
    const uint32_t slot = at & mask;
    const uint8_t k = counts[slot];
    if (k < kMaxContacts) lists[static_cast<size_t>(slot) * kMaxContacts + k] = c;
    counts[slot] = static_cast<uint8_t>(k + (k <= kMaxContacts));  // saturates past eight
  }
  // The whole test of a pair that overlaps in x and z, out of line: most pairs tried do
  // not, and the loop over them stays small.
  [[gnu::noinline]] void test(uint32_t k, uint32_t j) const {
    const PairBox& a = grid[k];
    const PairBox& b = grid[j];
    core::Vec3 push;
    if (!pushOf(a, b, strength, [this](uint32_t box) { return boxes[box].entity; }, push)) return;
    add(k, {b.box, b.sleepIndex, push.x, push.z});
    add(j, {a.box, a.sleepIndex, 0.0f - push.x, 0.0f - push.z});
  }
};

void answerKind(BroadPhase& bp, uint8_t kind, uint32_t begin, uint32_t end) {
  const BroadPhase::DenseCells& d = bp.dense[kind];
  const uint32_t* const cells = bp.gridCells.data();
  const uint32_t* const start = d.start.data();
  const size_t depth = static_cast<size_t>(d.depth);
  // Answering entry k adds to entries from k to the end of the next row's cell after
  // k's, which lie within the two rows from k's: the most entries of two rows bound it.
  uint32_t window = 1;
  for (size_t x = 0; x + 2 <= static_cast<size_t>(d.width); ++x)
    window = std::max(window, start[(x + 2) * depth] - start[x * depth]);
  uint32_t ring = 16;
  while (ring < window) ring *= 2;
  bp.pairCounts.assign(ring, 0);
  if (const size_t lists = static_cast<size_t>(ring) * kMaxContacts; bp.pairLists.size() < lists)
    bp.pairLists.resize(lists);
  const PairPass pass{bp.gridBoxes.data(), bp.boxes.data(), bp.pairCounts.data(), bp.pairLists.data(), ring - 1,
                      strengthOf(kind)};
  const PairBox* const grid = pass.grid;
  BroadPhase::Answer* const answers = bp.answers.data();
  std::vector<int32_t>& wake = bp.answerWake;
  for (uint32_t k = begin; k < end; ++k) {
    const PairBox& a = grid[k];
    const size_t cell = cells[k];
    // Whether b overlaps a in x and z: the first lines of the pair test.
    auto near = [&a](const PairBox& b) {
      const float w = a.halfWidth + b.halfWidth;
      return w - std::fabs(a.x - b.x) > 0 && w - std::fabs(a.z - b.z) > 0;
    };
    // After a: the rest of its cell and the next one of its row, then row x + 1.
    for (uint32_t j = k + 1, e = start[cell + 2]; j < e; ++j)
      if (near(grid[j])) pass.test(k, j);
    for (uint32_t j = start[cell + depth - 1], e = start[cell + depth + 2]; j < e; ++j)
      if (near(grid[j])) pass.test(k, j);
    // Complete now; the slot is free for the entry a ring further on, which only entries
    // after this one add to.
    const uint8_t count = pass.counts[k & pass.mask];
    pass.counts[k & pass.mask] = 0;
    BroadPhase::Answer& out = answers[a.box];
    if (count == 0) {
      out = {0, 0, 0, 0, 0, 1};
      continue;
    }
    if (count > kMaxContacts) continue;  // the ring order decides: asked for one by one
    Contact* list = pass.lists + static_cast<size_t>(k & pass.mask) * kMaxContacts;
    sortContacts(list, count);
    out.wakeBegin = static_cast<uint32_t>(wake.size());
    float px = 0, pz = 0;
    for (int c = 0; c < count; ++c) {
      if (list[c].sleepIndex != -1) wake.push_back(list[c].sleepIndex);
      px += list[c].pushX;
      pz += list[c].pushZ;
    }
    out.pushX = px;
    out.pushZ = pz;
    out.count = count;
    out.wakeCount = static_cast<uint8_t>(wake.size() - out.wakeBegin);
    out.ready = 1;
  }
}

void answerAll(BroadPhase& bp) {
  bp.answers.resize(bp.boxes.size());
  std::memset(static_cast<void*>(bp.answers.data()), 0, bp.answers.size() * sizeof(BroadPhase::Answer));  // none ready
  bp.answerWake.clear();
  bp.answered = true;
  // Items' keys sort after the others' (bit 42).
  uint32_t items = 0;
  const uint32_t n = static_cast<uint32_t>(bp.grid.size());
  if (bp.dense[0].used) items = bp.dense[0].start[static_cast<size_t>(bp.dense[0].width * bp.dense[0].depth)];
  else
    while (items < n && !((bp.grid[items].key >> 42) & 1)) ++items;
  if (bp.dense[0].used) answerKind(bp, 0, 0, items);
  if (bp.dense[1].used) answerKind(bp, 1, items, n);
}

}  // namespace

core::Vec3 queryNearbyEntities(const std::vector<EntityBox>& boxes, uint32_t box, std::vector<int32_t>& wakeList,
                               uint32_t* countOut) {
  BroadPhase& bp = threadBroadPhase();
  core::Vec3 answered;
  if (answeredQuery(bp, boxes, box, wakeList, countOut, answered)) return answered;  // boxes in the grid only
  const bool grid = bp.gridFor == &boxes;
  const EntityBox& a = boxes[box];
  if (!(a.halfWidth > 0) || !std::isfinite(a.pos.x) || !std::isfinite(a.pos.z)) {
    if (countOut) *countOut = 0;
    return {};
  }
  Contacts c;
  c.limit = countOut ? 64 : kMaxContacts;
  const float strength = strengthOf(a.isItem);
  const PairBox pa = pairBoxOf(a, box);
  if (grid) {
    const BroadPhase::DenseCells& d = bp.dense[a.isItem];
    if (d.used && !bp.answered && ++bp.asked > kAnswerAllAfter) {
      answerAll(bp);
      if (bp.answers[box].ready) return queryNearbyEntities(boxes, box, wakeList, countOut);
    }
    const float cell = bp.cellSize[a.isItem];
    const int64_t cx = gridCell(a.pos.x, cell), cz = gridCell(a.pos.z, cell);
    bool done = false;
    if (d.used) {
      Contacts all;
      if (gatherRows(bp, d, pa, strength, cx, cz, all)) {
        all.limit = c.limit;
        c = all;
        done = true;
      }
    }
    auto ids = [&](uint32_t k) { return boxes[k].entity; };
    const uint32_t start = (static_cast<uint32_t>(a.entity) + static_cast<uint32_t>(bp.tick)) % 8u;
    for (int step = -1; step < 8 && !done; ++step) {
      int64_t x = cx, z = cz;
      if (step >= 0) {
        const int r = static_cast<int>((start + static_cast<uint32_t>(step)) % 8u);
        x += kRing[r][0];
        z += kRing[r][1];
      }
      const GridRun run = findCell(bp, cellKey(x, z, a.isItem));
      for (uint32_t k = run.begin; k < run.end; ++k) {
        const PairBox& b = bp.gridBoxes[k];
        if (b.box == box) continue;
        if (c.test(pa, b, strength, ids)) {
          done = true;
          break;
        }
      }
    }
  } else {
    auto ids = [&](uint32_t k) { return boxes[k].entity; };
    for (uint32_t j = 0; j < boxes.size(); ++j) {
      if (j == box || boxes[j].isItem != a.isItem || !(boxes[j].halfWidth > 0)) continue;
      if (c.test(pa, pairBoxOf(boxes[j], j), strength, ids)) break;
    }
  }

  const core::Vec3 push = finish(c.list, c.recorded, wakeList);
  if (countOut) *countOut = c.count;
  return push;
}

}  // namespace sim
