#include "sim/separation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>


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

void indexDense(BroadPhase& bp, uint8_t kind, size_t begin, size_t end) {
  BroadPhase::DenseCells& d = bp.dense[kind];
  d.used = false;
  if (begin == end) return;
  int64_t x0 = keyX(bp.grid[begin].key), x1 = keyX(bp.grid[end - 1].key);  // sorted by x first
  int64_t z0 = INT64_MAX, z1 = INT64_MIN;
  for (size_t i = begin; i < end; ++i) {
    const int64_t z = keyZ(bp.grid[i].key);
    z0 = std::min(z0, z);
    z1 = std::max(z1, z);
  }
  --x0, --z0, ++x1, ++z1;  // neighbours of the outermost cells
  const uint64_t width = static_cast<uint64_t>(x1 - x0 + 1), depth = static_cast<uint64_t>(z1 - z0 + 1);
  const size_t limit = std::max(kDenseMinCells, kDenseCellsPerEntry * (end - begin));
  if (width > limit || depth > limit || width * depth > limit) return;
  d.used = true;
  d.x0 = x0;
  d.z0 = z0;
  d.width = static_cast<int64_t>(width);
  d.depth = static_cast<int64_t>(depth);
  d.start.assign(static_cast<size_t>(width * depth) + 1, 0);
  for (size_t i = begin; i < end; ++i) {
    const uint64_t key = bp.grid[i].key;
    ++d.start[static_cast<size_t>((keyX(key) - x0) * d.depth + (keyZ(key) - z0)) + 1];
  }
  uint32_t at = static_cast<uint32_t>(begin);
  for (uint32_t& s : d.start) {
    at += s;
    s = at;
  }
}

void indexCells(BroadPhase& bp) {
  bp.dense[0].used = bp.dense[1].used = false;
  if (bp.grid.empty()) {  // no box to query: an empty cell table answers every lookup
    bp.cells.clear();
    return;
  }
  bp.gridBoxes.resize(bp.grid.size());
  for (size_t i = 0; i < bp.grid.size(); ++i) bp.gridBoxes[i] = bp.boxes[bp.grid[i].box];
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
[[gnu::noinline]] core::Vec3 sameCentrePush(const EntityBox& a, const EntityBox& b, float size) {
  const uint64_t hi = std::max(a.entity, b.entity), lo = std::min(a.entity, b.entity);
  const uint32_t mix = static_cast<uint32_t>(hi) + static_cast<uint32_t>(lo) * 31153u;
  const float angle = static_cast<float>(mix % 65536u) / 65536.0f * 6.2831855f;
  const float sign = a.entity < b.entity ? 1.0f : -1.0f;
  return {sign * size * std::cos(angle), 0, sign * size * std::sin(angle)};
}

// The pair test, inline in the queries: most pairs they try lie apart, which the first
// lines answer.
[[gnu::always_inline]] inline bool pushOf(const EntityBox& a, const EntityBox& b, core::Vec3& push) {
  const float w = a.halfWidth + b.halfWidth;
  const float dx = a.pos.x - b.pos.x, ox = w - std::fabs(dx);
  const float dz = a.pos.z - b.pos.z, oz = w - std::fabs(dz);
  if (ox <= 0 || oz <= 0) return false;
  const float v = std::min(a.pos.y + a.height, b.pos.y + b.height) - std::max(a.pos.y, b.pos.y);
  const float least = std::min(ox, oz);
  // Boxes that overlap more sideways than vertically (one standing on another) do not push.
  if (v <= 0 || least > v) return false;
  const float strength = a.isItem ? 0.08f : 0.5f;
  const float f = least / w;
  if (dx * dx + dz * dz >= 0.00000001f) {
    if (ox <= oz)
      push = {dx > 0 ? strength * f : -strength * f, 0, 0};
    else
      push = {0, 0, dz > 0 ? strength * f : -strength * f};
  } else {
    push = sameCentrePush(a, b, strength * f);
  }
  return push.x != 0 || push.z != 0;
}

// Plain members, so that a query's list of contacts is not zeroed before every query
// (pushes are horizontal: y is always 0).
struct Contact {
  uint32_t box;
  int32_t sleepIndex;
  float pushX, pushZ;
};

// Gathers the contacts of one query.
struct Contacts {
  Contact list[kMaxContacts];
  int recorded = 0;
  uint32_t count = 0;
  uint32_t limit = kMaxContacts;

  // True when the limit is reached. boxIndex() names b's box, asked only for a contact
  // that is recorded.
  template <class BoxIndex>
  bool test(const EntityBox& a, const EntityBox& b, BoxIndex&& boxIndex) {
    core::Vec3 push;
    if (!pushOf(a, b, push)) return false;
    if (recorded < kMaxContacts) list[recorded++] = {boxIndex(), b.sleepIndex, push.x, push.z};
    ++count;
    return count >= limit;
  }

  // By box index; at most eight, mostly ordered already.
  void sort() {
    for (int i = 1; i < recorded; ++i) {
      const Contact c = list[i];
      int j = i;
      for (; j > 0 && list[j - 1].box > c.box; --j) list[j] = list[j - 1];
      list[j] = c;
    }
  }
};

}  // namespace

BroadPhase& threadBroadPhase() {
  thread_local BroadPhase phase;
  return phase;
}

void buildEntityBoxes(const world::Region& region) {
  BroadPhase& bp = threadBroadPhase();
  bp.boxes.clear();
  bp.boxOf.clear();
  bp.grid.clear();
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
  bp.boxOf.resize(n, -1);
  bp.boxes.reserve(n);

  // Group members are dropped items, their positions at the same index. Sleeping ones get
  // boxes too, so that awake neighbours can wake them.
  const float itemHalfWidth = (item.max.x - item.min.x) * 0.5f, itemHeight = item.max.y - item.min.y;
  const uint32_t grouped = std::min(group.size, n);
  for (uint32_t i = 0; i < grouped; ++i) {
    bp.boxOf[i] = static_cast<int32_t>(i);
    bp.boxes.push_back({velocities.ids[i], positions.values[i].pos, itemHalfWidth, itemHeight, 1,
                        i >= group.awakeCount ? static_cast<int32_t>(i) : -1});
  }
  // Pools added to together hold an entity at the same index: try that before the
  // hash probe; pools with nobody in them need no probe at all.
  auto same = [](const auto& pool, uint32_t i, uint64_t e) { return i < pool.size() && pool.ids[i] == e; };
  for (uint32_t i = grouped; i < n; ++i) {
    const uint64_t e = velocities.ids[i];
    if (!falling.empty() && falling.has(e)) continue;
    EntityBox b;
    b.entity = e;
    const world::Position* p = same(positions, i, e) ? &positions.values[i] : positions.find(e);
    if (p) {
      const world::EntityType* t = same(types, i, e) ? &types.values[i] : types.find(e);
      const int type = t ? t->type : 0;
      const world::EntityShape s = world::shapeForType(type);
      b.pos = p->pos;
      b.isItem = type == world::kEntityItem;
      b.height = s.max.y - s.min.y;
      b.halfWidth = (s.max.x - s.min.x) * 0.5f;
      const world::Riding* r = riding.empty() ? nullptr : riding.find(e);
      if ((r && !r->isVehicle && r->other != 0) || (!intangible.empty() && intangible.has(e)) ||
          (!dying.empty() && dying.has(e)))
        b.halfWidth = 0;
    }
    bp.boxOf[i] = static_cast<int32_t>(bp.boxes.size());
    bp.boxes.push_back(b);
  }

  float widest[2] = {0, 0};
  for (const EntityBox& b : bp.boxes) widest[b.isItem] = std::max(widest[b.isItem], b.halfWidth);
  for (int k = 0; k < 2; ++k) bp.cellSize[k] = widest[k] > 0 ? 2.0f * 1.0625f * widest[k] : 1.0f;

  for (uint32_t i = 0; i < bp.boxes.size(); ++i) {
    const EntityBox& b = bp.boxes[i];
    if (!(b.halfWidth > 0) || !std::isfinite(b.pos.x) || !std::isfinite(b.pos.z)) continue;
    const float cell = bp.cellSize[b.isItem];
    bp.grid.push_back({cellKey(gridCell(b.pos.x, cell), gridCell(b.pos.z, cell), b.isItem), i});
  }
  sortGrid(bp.grid, bp.sortScratch);
  indexCells(bp);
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

bool separationPush(const EntityBox& a, const EntityBox& b, core::Vec3& push) { return pushOf(a, b, push); }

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
bool gatherRows(const BroadPhase& bp, const BroadPhase::DenseCells& d, const EntityBox& a, int64_t cx, int64_t cz,
                Contacts& all) {
  all.limit = kMaxContacts + 1;
  for (int64_t dx = -1; dx <= 1; ++dx) {
    const uint32_t* row = &d.start[denseIndex(d, cx + dx, cz - 1)];
    for (uint32_t k = row[0], end = row[3]; k < end; ++k) {
      // Every box has its own entity, so this skips a's own entry.
      const EntityBox& b = bp.gridBoxes[k];
      if (b.entity == a.entity) continue;
      if (all.test(a, b, [&] { return static_cast<uint32_t>(bp.grid[k].box); })) return false;
    }
  }
  return true;
}

// The recorded contacts in box order: their sleepers and the sum of their pushes.
core::Vec3 finish(Contacts& c, std::vector<int32_t>& wakeList) {
  c.sort();
  core::Vec3 push;
  for (int k = 0; k < c.recorded; ++k) {
    if (c.list[k].sleepIndex != -1) wakeList.push_back(c.list[k].sleepIndex);
    push.x += c.list[k].pushX;
    push.z += c.list[k].pushZ;
  }
  return push;
}

// A step that asks for this many boxes asks for most: answer the rest at once, in grid
// order, where the neighbours of one box are those of the next (asked in box order,
// the rows each query reads lie scattered over the grid). A client, which asks for its
// own player alone, never gets here.
constexpr uint32_t kAnswerAllAfter = 64;

void answerAll(BroadPhase& bp) {
  bp.answers.assign(bp.boxes.size(), BroadPhase::Answer{});
  bp.answerWake.clear();
  bp.answered = true;
  std::vector<int32_t>& wake = bp.answerWake;
  for (uint32_t k = 0; k < bp.grid.size(); ++k) {
    const EntityBox& a = bp.gridBoxes[k];
    const BroadPhase::DenseCells& d = bp.dense[a.isItem];
    if (!d.used || a.sleepIndex != -1) continue;  // the entity step never asks for sleepers
    // The entry's key holds the cell of the box as the grid placed it.
    const uint64_t key = bp.grid[k].key;
    Contacts c;
    if (!gatherRows(bp, d, a, keyX(key), keyZ(key), c)) continue;
    BroadPhase::Answer& out = bp.answers[bp.grid[k].box];
    out.wakeBegin = static_cast<uint32_t>(wake.size());
    const core::Vec3 push = finish(c, wake);
    out.pushX = push.x;
    out.pushZ = push.z;
    out.count = static_cast<uint8_t>(c.count);
    out.wakeCount = static_cast<uint8_t>(wake.size() - out.wakeBegin);
    out.ready = 1;
  }
}

}  // namespace

core::Vec3 queryNearbyEntities(const std::vector<EntityBox>& boxes, uint32_t box, std::vector<int32_t>& wakeList,
                               uint32_t* countOut) {
  const EntityBox& a = boxes[box];
  if (!(a.halfWidth > 0) || !std::isfinite(a.pos.x) || !std::isfinite(a.pos.z)) {
    if (countOut) *countOut = 0;
    return {};
  }
  Contacts c;
  c.limit = countOut ? 64 : kMaxContacts;
  BroadPhase& bp = threadBroadPhase();
  if (bp.gridFor == &boxes) {
    const BroadPhase::DenseCells& d = bp.dense[a.isItem];
    if (d.used) {
      if (!bp.answered && ++bp.asked > kAnswerAllAfter) answerAll(bp);
      if (bp.answered && bp.answers[box].ready) {
        const BroadPhase::Answer& r = bp.answers[box];
        wakeList.insert(wakeList.end(), bp.answerWake.begin() + r.wakeBegin,
                        bp.answerWake.begin() + r.wakeBegin + r.wakeCount);
        if (countOut) *countOut = r.count;
        return {r.pushX, 0, r.pushZ};
      }
    }
    const float cell = bp.cellSize[a.isItem];
    const int64_t cx = gridCell(a.pos.x, cell), cz = gridCell(a.pos.z, cell);
    bool done = false;
    if (d.used) {
      Contacts all;
      if (gatherRows(bp, d, a, cx, cz, all)) {
        all.limit = c.limit;
        c = all;
        done = true;
      }
    }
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
        const EntityBox& b = bp.gridBoxes[k];
        if (b.entity == a.entity) continue;
        if (c.test(a, b, [&] { return static_cast<uint32_t>(bp.grid[k].box); })) {
          done = true;
          break;
        }
      }
    }
  } else {
    for (uint32_t j = 0; j < boxes.size(); ++j) {
      if (j == box || boxes[j].isItem != a.isItem || !(boxes[j].halfWidth > 0)) continue;
      if (c.test(a, boxes[j], [j] { return j; })) break;
    }
  }

  const core::Vec3 push = finish(c, wakeList);
  if (countOut) *countOut = c.count;
  return push;
}

}  // namespace sim
