/*
 * Merges nearby dropped stacks of one item. The stacks are put in order of entity id and filed in
 * a sorted list of one-block cells; each stack in turn then takes counts from later stacks in the
 * 27 cells around it until it is full. Entity ids, not the storage order of the pool, decide who
 * receives. No component is added or removed during the pass, which keeps the collected pointers
 * valid.
 */
#include "world/dropped_stacks.h"

#include <algorithm>
#include <cmath>

#include "world/item_table.h"
#include "world/region.h"

namespace world {
namespace {

// Under this limit a cell and its neighbours, plus the bias, stay within 1..2097151. That fits the
// 21 bits each axis has in the key, so no neighbour spills into another axis.
constexpr int64_t kCellLimit = 1'048'574;
constexpr int64_t kCellBias = 1'048'576;
constexpr float kMergeDistanceSquared = 0.25f;

// Ties on key fall back to place, so searches with place 0 and UINT32_MAX bracket all stacks of a
// cell.
struct CellPair {
  uint64_t key;
  uint32_t place;
  friend bool operator<(const CellPair& a, const CellPair& b) {
    return a.key != b.key ? a.key < b.key : a.place < b.place;
  }
};

// Keys sort by x, then y, then z.
uint64_t cellKeyOf(int64_t cx, int64_t cy, int64_t cz) {
  return static_cast<uint64_t>(cx + kCellBias) << 42 | static_cast<uint64_t>(cy + kCellBias) << 21 |
         static_cast<uint64_t>(cz + kCellBias);
}

int64_t cellOf(float v) { return std::clamp(static_cast<int64_t>(std::floor(v)), -kCellLimit, kCellLimit); }

bool finite(const core::Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Working lists, reused by every call on this thread.
struct Scratch {
  std::vector<uint64_t> order;
  std::vector<DroppedItem*> items;
  std::vector<const core::Vec3*> positions;
  std::vector<CellPair> cells;
  std::vector<uint32_t> candidates;
};

}  // namespace

uint32_t mergeDroppedStacks(Region& region, std::vector<uint64_t>& emptied) {
  emptied.clear();
  ComponentPool<DroppedItem>& pool = region.pool<DroppedItem>();
  const uint32_t n = pool.size();
  if (n < 2) return n;
  const ComponentPool<Position>& positions = region.pool<Position>();

  thread_local Scratch s;
  s.order.assign(pool.ids.begin(), pool.ids.end());
  std::sort(s.order.begin(), s.order.end());
  s.items.resize(n);
  s.positions.resize(n);
  s.cells.clear();
  for (uint32_t i = 0; i < n; ++i) {
    s.items[i] = &pool.get(s.order[i]);
    const Position* p = positions.find(s.order[i]);
    // A stack without a finite position gets no cell and can neither give nor receive.
    s.positions[i] = p && finite(p->pos) ? &p->pos : nullptr;
    if (const core::Vec3* q = s.positions[i])
      s.cells.push_back({cellKeyOf(cellOf(q->x), cellOf(q->y), cellOf(q->z)), i});
  }
  std::sort(s.cells.begin(), s.cells.end());

  for (uint32_t j = 0; j < n; ++j) {
    DroppedItem& receiver = *s.items[j];
    const core::Vec3* at = s.positions[j];
    // This also passes over stacks emptied earlier in the same pass.
    if (receiver.item == 0 || receiver.count == 0 || !at) continue;
    const uint16_t most = maxStack(receiver.item);
    if (receiver.count >= most) continue;

    // Only later stacks of the same item within reach can give, and nothing a move does
    // changes that for the givers still to come, so the test is made while collecting.
    const int64_t cx = cellOf(at->x), cy = cellOf(at->y), cz = cellOf(at->z);
    s.candidates.clear();
    for (int64_t x = cx - 1; x <= cx + 1; ++x)
      for (int64_t y = cy - 1; y <= cy + 1; ++y) {
        // z fills the lowest bits, so the cells cz - 1 to cz + 1 form one unbroken key range.
        const auto lo = std::lower_bound(s.cells.begin(), s.cells.end(), CellPair{cellKeyOf(x, y, cz - 1), 0});
        const auto hi = std::upper_bound(lo, s.cells.end(), CellPair{cellKeyOf(x, y, cz + 1), UINT32_MAX});
        for (auto it = lo; it != hi; ++it) {
          const uint32_t g = it->place;
          // Lower places have had their turn as receiver, and a stack must not give to itself.
          if (g <= j) continue;
          const DroppedItem& giver = *s.items[g];
          if (giver.count == 0 || giver.item != receiver.item) continue;
          const core::Vec3& q = *s.positions[g];
          const float dx = q.x - at->x, dy = q.y - at->y, dz = q.z - at->z;
          if (dx * dx + dy * dy + dz * dz <= kMergeDistanceSquared) s.candidates.push_back(g);
        }
      }
    // Cells were visited in spatial order; sorting restores the order of entity ids among the
    // givers.
    std::sort(s.candidates.begin(), s.candidates.end());

    const uint64_t receiverId = s.order[j];
    for (uint32_t g : s.candidates) {
      DroppedItem& giver = *s.items[g];
      // With a stack size of 64, a receiver of 50 and a giver of 30 move 14 and end as 64 and 16.
      const uint16_t moved = std::min<uint16_t>(giver.count, static_cast<uint16_t>(most - receiver.count));
      receiver.count = static_cast<uint16_t>(receiver.count + moved);
      giver.count = static_cast<uint16_t>(giver.count - moved);
      region.changedEntities.push_back(receiverId);
      if (giver.count == 0) {
        giver.item = 0;
        emptied.push_back(s.order[g]);
      }
      if (receiver.count >= most) break;
    }
  }
  // Still counts the emptied stacks.
  return n;
}

}  // namespace world
