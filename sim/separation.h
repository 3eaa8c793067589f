#pragma once
// Entities do not collide with each other as solid bodies: each step pushes overlapping
// entities apart with a small velocity. A box per entity of the Velocity pool and a
// sorted grid over x/z are built once per entity step; dropped items only push dropped
// items, everything else only everything else.

#include <cstdint>
#include <vector>

#include "core/vec.h"

namespace world {
class Region;
}

namespace sim {

struct EntityBox {
  uint64_t entity = 0;
  core::Vec3 pos;          // at the start of the step
  float halfWidth = 0;     // 0: takes no part
  float height = 0;
  uint8_t isItem = 0;      // selects the kind
  int32_t sleepIndex = -1; // a sleeping item's group index
};

// The per-thread broad phase of the current entity step.
struct BroadPhase {
  struct Entry {
    uint64_t key;
    uint64_t box;
  };
  std::vector<EntityBox> boxes;
  std::vector<int32_t> boxOf;  // box of each Velocity pool position, -1 for none
  std::vector<Entry> grid;     // sorted by key
  // Where each occupied cell's run of grid entries lies: an open-addressing table over
  // the distinct keys, so a query finds a cell without searching the whole grid.
  struct CellSpan {
    uint64_t key = 0;  // 0: empty (every cell key has bit 62 set)
    uint32_t begin = 0, end = 0;
  };
  std::vector<CellSpan> cells;
  // One bit per hashed cell key: most neighbour cells are free, and this small set
  // answers that without touching the table.
  std::vector<uint64_t> occupied;
  // What the pair test reads of each box, again in grid order, so that the tests of one
  // cell read one block.
  struct PairBox {
    float x, z, halfWidth, y, top;  // top: y + height
    uint32_t box;
    int32_t sleepIndex;
  };
  std::vector<PairBox> gridBoxes;
  std::vector<uint32_t> gridCells;  // the dense-table cell of each entry of a dense kind
  // Where a kind's cells lie close together (a crowd), a dense table over their bounding
  // rectangle (one cell of margin around it) in place of the hash table: entry
  // (cx - x0) * depth + (cz - z0) holds the first grid entry of that cell, the next one
  // its end, since the grid is sorted by key and the index follows the key's order.
  struct DenseCells {
    bool used = false;
    int64_t x0 = 0, z0 = 0, depth = 0, width = 0;
    std::vector<uint32_t> start;
  };
  DenseCells dense[2];  // others, items
  // Once a step has asked for enough boxes, the answers of all boxes of the dense kinds,
  // computed together in grid order (by box; ready 0 where the ring order of the cells
  // decides, which is asked for one by one as before).
  struct Answer {
    float pushX = 0, pushZ = 0;
    uint32_t wakeBegin = 0;  // in answerWake
    uint8_t count = 0, wakeCount = 0, ready = 0;
  };
  std::vector<Answer> answers;
  std::vector<int32_t> answerWake;
  // While the answers are computed: each pair is tested once, and its contact goes to
  // both boxes' lists (by grid entry, up to eight each, with their full counts).
  struct Contact {
    uint32_t box;
    int32_t sleepIndex;
    float pushX, pushZ;
  };
  std::vector<Contact> pairLists;
  std::vector<uint8_t> pairCounts;
  std::vector<uint32_t> cellScratch;
  std::vector<int32_t> entryCells;  // x and z of each entry's cell, while the grid is built
  bool answered = false;
  uint32_t asked = 0;
  std::vector<Entry> sortScratch;
  float cellSize[2] = {1.0f, 1.0f};  // others, items
  const std::vector<EntityBox>* gridFor = nullptr;
  uint64_t tick = 0;
};

BroadPhase& threadBroadPhase();

// The grid entries of one cell key: [begin, end) of grid (empty when the cell is free).
struct GridRun {
  uint32_t begin = 0, end = 0;
};
GridRun findCell(const BroadPhase& bp, uint64_t key);

// Rebuilds this thread's boxes and grid for the region's Velocity pool.
void buildEntityBoxes(const world::Region& region);

// queryNearbyEntities' result for box where this step's answers computed together
// hold it, without the call; false where the query must run.
inline bool answeredQuery(const BroadPhase& bp, const std::vector<EntityBox>& boxes, uint32_t box,
                          std::vector<int32_t>& wakeList, uint32_t* countOut, core::Vec3& push) {
  if (bp.gridFor != &boxes || !bp.answered || !bp.answers[box].ready) return false;
  const BroadPhase::Answer& r = bp.answers[box];
  if (r.wakeCount != 0)
    wakeList.insert(wakeList.end(), bp.answerWake.begin() + r.wakeBegin,
                    bp.answerWake.begin() + r.wakeBegin + r.wakeCount);
  if (countOut) *countOut = r.count;
  push = {r.pushX, 0, r.pushZ};
  return true;
}

// The pair test: whether a is pushed by b, and how.
bool separationPush(const EntityBox& a, const EntityBox& b, core::Vec3& push);

// The summed push of box's overlapping neighbours (at most 8 contribute). The sleep index
// of every sleeping item among them is appended to wakeList. With countOut the search
// runs on to 64 contacts and their number is written there.
core::Vec3 queryNearbyEntities(const std::vector<EntityBox>& boxes, uint32_t box, std::vector<int32_t>& wakeList,
                               uint32_t* countOut);

}  // namespace sim
