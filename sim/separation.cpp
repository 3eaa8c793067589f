#include "sim/separation.h"

#include <algorithm>
#include <cmath>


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
    for (int d = 0; d < 2048; ++d) counts[d + 1] += counts[d];
    for (const auto& e : grid) scratch[counts[(e.key >> shift) & 2047]++] = e;
    grid.swap(scratch);
  }
}

void indexCells(BroadPhase& bp) {
  if (bp.grid.empty()) {  // no box to query: an empty cell table answers every lookup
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

struct Contact {
  uint32_t box;
  core::Vec3 push;
};

// Gathers the contacts of one query.
struct Contacts {
  Contact list[kMaxContacts];
  int recorded = 0;
  uint32_t count = 0;
  uint32_t limit = kMaxContacts;

  // True when the limit is reached.
  bool test(const std::vector<EntityBox>& boxes, uint32_t a, uint32_t b) {
    core::Vec3 push;
    if (!separationPush(boxes[a], boxes[b], push)) return false;
    if (recorded < kMaxContacts) list[recorded++] = {b, push};
    ++count;
    return count >= limit;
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
  for (uint32_t i = grouped; i < n; ++i) {
    const uint64_t e = velocities.ids[i];
    if (falling.has(e)) continue;
    EntityBox b;
    b.entity = e;
    if (const world::Position* p = positions.find(e)) {
      const world::EntityType* t = types.find(e);
      const int type = t ? t->type : 0;
      const world::EntityShape s = world::shapeForType(type);
      b.pos = p->pos;
      b.isItem = type == world::kEntityItem;
      b.height = s.max.y - s.min.y;
      b.halfWidth = (s.max.x - s.min.x) * 0.5f;
      const world::Riding* r = riding.find(e);
      if ((r && !r->isVehicle && r->other != 0) || intangible.has(e) || dying.has(e)) b.halfWidth = 0;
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
  bp.gridFor = &bp.boxes;
  bp.tick = region.tick;
}

GridRun findCell(const BroadPhase& bp, uint64_t key) {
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
    // Same centre: a direction both of the pair agree on, with opposite signs.
    const uint64_t hi = std::max(a.entity, b.entity), lo = std::min(a.entity, b.entity);
    const uint32_t mix = static_cast<uint32_t>(hi) + static_cast<uint32_t>(lo) * 31153u;
    const float angle = static_cast<float>(mix % 65536u) / 65536.0f * 6.2831855f;
    const float sign = a.entity < b.entity ? 1.0f : -1.0f;
    push = {sign * strength * f * std::cos(angle), 0, sign * strength * f * std::sin(angle)};
  }
  return push.x != 0 || push.z != 0;
}

core::Vec3 queryNearbyEntities(const std::vector<EntityBox>& boxes, uint32_t box, std::vector<int32_t>& wakeList,
                               uint32_t* countOut) {
  const EntityBox& a = boxes[box];
  if (!(a.halfWidth > 0) || !std::isfinite(a.pos.x) || !std::isfinite(a.pos.z)) {
    if (countOut) *countOut = 0;
    return {};
  }
  Contacts c;
  c.limit = countOut ? 64 : kMaxContacts;
  const BroadPhase& bp = threadBroadPhase();
  if (bp.gridFor == &boxes) {
    const float cell = bp.cellSize[a.isItem];
    const int64_t cx = gridCell(a.pos.x, cell), cz = gridCell(a.pos.z, cell);
    const uint32_t start = (static_cast<uint32_t>(a.entity) + static_cast<uint32_t>(bp.tick)) % 8u;
    bool done = false;
    for (int step = -1; step < 8 && !done; ++step) {
      int64_t x = cx, z = cz;
      if (step >= 0) {
        const int r = static_cast<int>((start + static_cast<uint32_t>(step)) % 8u);
        x += kRing[r][0];
        z += kRing[r][1];
      }
      const GridRun run = findCell(bp, cellKey(x, z, a.isItem));
      for (uint32_t k = run.begin; k < run.end; ++k) {
        const uint64_t other = bp.grid[k].box;
        if (other == box) continue;
        if (c.test(boxes, box, static_cast<uint32_t>(other))) {
          done = true;
          break;
        }
      }
    }
  } else {
    for (uint32_t j = 0; j < boxes.size(); ++j) {
      if (j == box || boxes[j].isItem != a.isItem || !(boxes[j].halfWidth > 0)) continue;
      if (c.test(boxes, box, j)) break;
    }
  }

  std::sort(c.list, c.list + c.recorded, [](const Contact& x, const Contact& y) { return x.box < y.box; });
  core::Vec3 push;
  for (int k = 0; k < c.recorded; ++k) {
    const EntityBox& b = boxes[c.list[k].box];
    if (b.sleepIndex != -1) wakeList.push_back(b.sleepIndex);
    push.x += c.list[k].push.x;
    push.z += c.list[k].push.z;
  }
  if (countOut) *countOut = c.count;
  return push;
}

}  // namespace sim
