#pragma once
// The machinery of the three fluid passes as templates over one fluid's constants
// (ids, sets, drop per step, search reach, period). Included only by water.cpp, lava.cpp
// and skywater.cpp; each instantiation has its own per-thread scratch.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "core/hash.h"
#include "sim/fluid_flow.h"
#include "sim/region_cells.h"
#include "world/probes.h"
#include "world/region.h"

namespace sim::fluid {

using core::IVec3;
using world::Region;

using Cells = RegionCells;
constexpr uint16_t kAbsent = RegionCells::kAbsent;
constexpr int kMaxPerPass = 4096;

inline IVec3 add(IVec3 a, IVec3 b) { return offsetBy(a, b); }
inline IVec3 below(IVec3 p) { return {p.x, p.y - 1, p.z}; }
inline IVec3 above(IVec3 p) { return {p.x, p.y + 1, p.z}; }

// ---- Fluid constants ----

struct Water {
  static constexpr uint16_t kSource = 5;
  static constexpr uint16_t kFlowBase = 39;  // strength s is id kFlowBase + s
  static constexpr int kPeriod = 8;
  static constexpr int kReach = 5;  // search window radius, steps and greatest counted distance
  static constexpr int kDrop = 1;   // a cell of strength s offers s - kDrop
  static constexpr bool kNewSources = true;
  static constexpr bool kReportsSources = true;
  static constexpr uint32_t kProbe = world::kProbeSrvFluid;
  static world::FluidWork& work(Region& r) { return r.waterWork; }
  static const world::FluidWork& work(const Region& r) { return r.waterWork; }
};

struct Lava {
  static constexpr uint16_t kSource = 48;
  static constexpr uint16_t kFlowBase = 48;
  static constexpr int kPeriod = 20;
  static constexpr int kReach = 5;
  static constexpr int kDrop = 2;
  static constexpr bool kNewSources = false;
  static constexpr bool kReportsSources = false;
  static constexpr uint32_t kProbe = world::kProbeSrvLava;
  static world::LavaWork& work(Region& r) { return r.lavaWork; }
  static const world::LavaWork& work(const Region& r) { return r.lavaWork; }
};

struct Skywater {
  static constexpr uint16_t kSource = 188;
  static constexpr uint16_t kFlowBase = 188;
  static constexpr int kPeriod = 8;
  static constexpr int kReach = 2;
  static constexpr int kDrop = 2;
  static constexpr bool kNewSources = false;
  static constexpr bool kReportsSources = false;
  static constexpr uint32_t kProbe = world::kProbeSrvSkyFluid;
  static world::FluidWork& work(Region& r) { return r.skywaterWork; }
  static const world::FluidWork& work(const Region& r) { return r.skywaterWork; }
};

// ---- Id sets ----

template <class F>
constexpr bool isFlowing(uint16_t id) {
  return id > F::kFlowBase && id <= F::kFlowBase + 7;
}
template <class F>
constexpr bool isOwn(uint16_t id) {
  return id == F::kSource || isFlowing<F>(id);
}
template <class F>
constexpr bool canEnter(uint16_t id) {
  return id == 0 || isKeptByFluid(id) || isOwn<F>(id);
}
template <class F>
constexpr bool canPass(uint16_t id) {
  return canEnter<F>(id) && id != F::kSource;
}
// Whether a cell of this fluid spreads sideways over the block below it.
template <class F>
constexpr bool spreadsOver(uint16_t id, uint16_t under) {
  return isOwn<F>(id) && (!canEnter<F>(under) || (id == F::kSource && isOwn<F>(under)));
}
template <class F>
constexpr uint8_t offered(int strength) {
  return static_cast<uint8_t>(strength > F::kDrop ? strength - F::kDrop : 0);
}
template <class F>
constexpr uint16_t idForStrength(int s) {
  return static_cast<uint16_t>(F::kFlowBase + std::min(s, 7));
}
// Strength by the id alone: source 8, flowing id - base, anything else 0.
template <class F>
constexpr int idStrength(uint16_t id) {
  return id == F::kSource ? 8 : isFlowing<F>(id) ? id - F::kFlowBase : 0;
}

inline uint8_t directionsOf(const FlowDistances& f) {
  uint8_t m = 0;
  for (int d = 0; d < 4; ++d)
    if (f.best[d] == f.bestAll) m |= static_cast<uint8_t>(1u << d);
  return m;
}

// ---- Cell queries ----

template <class F>
void enqueue(Region& r, IVec3 p) {
  if (!Cells(r).hasChunk(p)) return;
  auto& w = F::work(r);
  if (w.queued.insert(p).second) w.queue.push_back(p);
}

template <class F>
bool blockBelow(const Region& r, const Cells& c, IVec3 p, uint16_t& id) {
  if (p.y <= world::kMinY) {
    id = 15;  // bedrock stands for what lies below the world
    return true;
  }
  const IVec3 b = below(p);
  if (c.inside(b)) {
    const uint16_t v = c.probe(b);
    if (v == kAbsent) return false;
    id = v;
    return true;
  }
  const auto& out = F::work(r).outside;
  auto it = out.find(p);
  if (it == out.end() || !it->second.idBelowKnown) return false;
  id = it->second.idBelow;
  return true;
}

template <class F>
uint8_t strength(const Region& r, const Cells& c, IVec3 p, uint16_t id) {
  if (id == F::kSource) return 8;
  if (!isFlowing<F>(id)) return 0;
  const IVec3 a = above(p);
  if (p.y < world::kMaxReadY && isOwn<F>(c.read(a))) return 8;
  const uint8_t own = static_cast<uint8_t>(id - F::kFlowBase);
  if (c.inside(a)) return own;
  const auto& in = F::work(r).inflow;
  auto it = in.find(p);
  return it != in.end() && it->second.levelAbove != 0 ? 8 : own;
}

template <class F>
uint8_t borderInflow(const Region& r, const Cells& c, IVec3 p, bool strict) {
  const auto& in = F::work(r).inflow;
  auto it = in.find(p);
  if (it == in.end()) return 0;
  const world::FluidBorderInflow& e = it->second;
  int best = 0;
  if (strict) {
    const uint8_t m = e.belowKnownMask & e.spreadsMask & e.towardMask;
    for (int d = 0; d < 4; ++d)
      if (m >> d & 1) best = std::max<int>(best, e.level[d]);
    if (e.towardMask & 16) best = std::max<int>(best, e.levelAbove);
  } else {
    for (int d = 0; d < 4; ++d) {
      if (!(e.belowKnownMask >> d & 1)) continue;
      if (e.spreadsMask >> d & 1) best = std::max<int>(best, e.level[d]);
      else if (e.level[d] != 0) best = std::max(best, idStrength<F>(c.read(p)));
    }
    best = std::max<int>(best, e.levelAbove);
  }
  return static_cast<uint8_t>(best);
}

template <class F>
bool onUnknownFace(const Region& r, const Cells& c, IVec3 p) {
  const uint8_t known = F::work(r).knownFaces;
  if (p.y <= world::kMaxReadY)
    for (int d = 0; d < 4; ++d)
      if (!(known >> d & 1) && !c.inside(add(p, kFlowSides[d]))) return true;
  return p.y < world::kMaxReadY && !(known & world::kFacePosY) && !c.inside(above(p));
}

// Breadth-first search in p's layer for the nearest cell from which the fluid can fall,
// within the fluid's window and steps; steps across the region's faces use the distances
// the region across reported. Window cells are addressed by (dx + R) * W + (dz + R).
template <class F>
FlowDistances findFlow(const Region& r, const Cells& c, IVec3 p) {
  constexpr int R = F::kReach;
  constexpr int W = 2 * R + 1;
  constexpr int kCells = W * W;
  constexpr int kCentre = R * W + R;
  constexpr int kDelta[4] = {-W, W, -1, 1};  // index step of each side
  static_assert(kCells < 256, "window indices are bytes");

  uint8_t visited[kCells] = {};
  uint8_t mask[kCells] = {};
  uint8_t passable[kCells] = {};  // 0 not read yet, 1 passable, 2 not
  uint8_t bufA[kCells], bufB[kCells];
  uint8_t* frontier = bufA;
  uint8_t* next = bufB;
  int frontierSize = 0;
  visited[kCentre] = 255;

  const int lx = c.lx(p), ly = c.ly(p), lz = c.lz(p);
  const bool layerInside = static_cast<unsigned>(ly) < 256u;
  const bool readable = c.readable();
  auto inside = [&](int dx, int dz) {
    return layerInside && static_cast<unsigned>(lx + dx) < 256u && static_cast<unsigned>(lz + dz) < 256u;
  };
  auto isPassable = [&](int i, int dx, int dz) {  // an inside cell
    if (passable[i] == 0)
      passable[i] = readable && canPass<F>(c.probeLocal(lx + dx, ly, lz + dz)) ? 1 : 2;
    return passable[i] == 1;
  };
  auto isFall = [&](int dx, int dz) {  // a passable cell
    if (ly > 0) {
      const uint16_t under = c.probeLocal(lx + dx, ly - 1, lz + dz);
      return under != kAbsent && canEnter<F>(under);
    }
    uint16_t under = 0;
    return blockBelow<F>(r, c, {p.x + dx, p.y, p.z + dz}, under) && canEnter<F>(under);
  };

  FlowDistances f;
  auto record = [&](int dist, uint8_t m) {
    for (int d = 0; d < 4; ++d)
      if (m >> d & 1) f.best[d] = static_cast<uint8_t>(std::min<int>(f.best[d], dist));
    f.bestAll = static_cast<uint8_t>(std::min<int>(f.bestAll, dist));
  };
  // Whether a distance can still lower a best value of the mask; lookups that cannot are
  // skipped, which changes no result.
  auto improves = [&](int dist, uint8_t m) {
    for (int d = 0; d < 4; ++d)
      if ((m >> d & 1) && f.best[d] > dist) return true;
    return false;
  };
  const auto& out = F::work(r).outside;
  auto reported = [&](int dx, int dz, int k) -> int {
    if (out.empty()) return 7;
    auto it = out.find({p.x + dx, p.y, p.z + dz});
    return it == out.end() ? 7 : it->second.distance(k);
  };

  for (int d = 0; d < 4; ++d) {
    const int dx = kFlowSides[d].x, dz = kFlowSides[d].z;
    const uint8_t m = static_cast<uint8_t>(1u << d);
    if (!inside(dx, dz)) {
      const int v = reported(0, 0, d);
      if (v != 7 && 1 + v <= R) record(1 + v, m);
      continue;
    }
    const int i = kCentre + kDelta[d];
    if (!isPassable(i, dx, dz)) continue;
    visited[i] = 1;
    mask[i] = m;
    frontier[frontierSize++] = static_cast<uint8_t>(i);
    if (isFall(dx, dz)) record(1, m);
  }
  if (f.bestAll < 2) return f;

  for (int level = 2; level <= R && frontierSize > 0; ++level) {
    int nextSize = 0;
    for (int qi = 0; qi < frontierSize; ++qi) {
      const int q = frontier[qi];
      const int qdx = q / W - R, qdz = q % W - R;
      const uint8_t qm = mask[q];
      for (int k = 0; k < 4; ++k) {
        const int dx = qdx + kFlowSides[k].x, dz = qdz + kFlowSides[k].z;
        if (dx < -R || dx > R || dz < -R || dz > R) continue;
        const int i = q + kDelta[k];
        if (visited[i] != 0 && visited[i] != level) continue;
        if (!inside(dx, dz)) {
          if (improves(level, qm)) {
            const int v = reported(qdx, qdz, k);
            if (v != 7 && level + v <= R) record(level + v, qm);
          }
          continue;
        }
        if (!isPassable(i, dx, dz)) continue;
        if (visited[i] == 0) {
          visited[i] = static_cast<uint8_t>(level);
          next[nextSize++] = static_cast<uint8_t>(i);
        }
        mask[i] |= qm;
      }
    }
    for (int ni = 0; ni < nextSize; ++ni) {
      const int i = next[ni];
      if (improves(level, mask[i]) && isFall(i / W - R, i % W - R)) record(level, mask[i]);
    }
    std::swap(frontier, next);
    frontierSize = nextSize;
    if (f.bestAll <= level) break;
  }
  return f;
}

// Flow directions of the water cells next to the cells of one compute step, each found
// once per pass: the world does not change while the step runs.
class FlowMemo {
 public:
  void begin() {
    if (++generation_ == 0) {  // wrapped: forget every stamp
      for (Entry& e : table_) e.generation = 0;
      generation_ = 1;
    }
    used_ = 0;
  }
  // The slot of p; fresh when it was not filled in this pass.
  uint8_t& slot(IVec3 p, bool& fresh) {
    if (2 * (used_ + 1) > table_.size()) grow();
    const size_t m = table_.size() - 1;
    for (size_t i = core::splitMix64(core::hashTriple(p.x, p.y, p.z)) & m;; i = (i + 1) & m) {
      Entry& e = table_[i];
      if (e.generation != generation_) {
        e = {p, generation_, 0};
        ++used_;
        fresh = true;
        return e.mask;
      }
      if (e.pos == p) {
        fresh = false;
        return e.mask;
      }
    }
  }

 private:
  struct Entry {
    IVec3 pos;
    uint32_t generation = 0;
    uint8_t mask = 0;
  };
  void grow() {
    // A cache: growing may drop what it held.
    table_.assign(std::max<size_t>(1024, table_.size() * 2), Entry{});
    used_ = 0;
  }
  std::vector<Entry> table_;
  uint32_t generation_ = 1;
  size_t used_ = 0;
};

// The sides a cell flows toward, given its block below (known).
template <class F>
uint8_t flowDirectionsOver(const Region& r, const Cells& c, IVec3 p, uint16_t id, uint16_t under) {
  if (!spreadsOver<F>(id, under)) return 0;
  return directionsOf(findFlow<F>(r, c, p));
}

template <class F>
uint8_t flowDirections(const Region& r, const Cells& c, IVec3 p, uint16_t id) {
  uint16_t under = 0;
  if (!isOwn<F>(id) || !blockBelow<F>(r, c, p, under)) return 0;
  return flowDirectionsOver<F>(r, c, p, id, under);
}

template <class F>
uint8_t sourceSides(const Region& r, IVec3 p) {
  const auto& in = F::work(r).inflow;
  auto it = in.find(p);
  return it == in.end() ? 0 : it->second.sourceMask;
}

// The id the cell should hold, from the world as it stands.
template <class F>
uint16_t cellStep(const Region& r, const Cells& c, IVec3 p, FlowMemo* memo = nullptr) {
  const uint16_t cur = c.read(p);
  if (cur == F::kSource || !canEnter<F>(cur)) return cur;

  if constexpr (F::kNewSources) {
    uint16_t under = 0;
    if (blockBelow<F>(r, c, p, under) && !canEnter<F>(under)) {
      int sources = 0;
      uint8_t outsideSources = 0;
      bool outsideRead = false;
      for (int d = 0; d < 4; ++d) {
        const IVec3 n = add(p, kFlowSides[d]);
        if (c.inside(n)) {
          if (c.read(n) == F::kSource) ++sources;
        } else {
          if (!outsideRead) {
            outsideSources = sourceSides<F>(r, p);
            outsideRead = true;
          }
          if (outsideSources >> d & 1) ++sources;
        }
      }
      if (sources >= 2) return F::kSource;
    }
  }

  const bool curFlowing = isFlowing<F>(cur);
  int base = 0;
  if (p.y < world::kMaxReadY && c.inside(above(p)) && isOwn<F>(c.read(above(p)))) base = 7;
  if (p.y >= world::kMinY && p.y <= world::kMaxReadY) {
    for (int d = 0; d < 4; ++d) {
      const IVec3 n = add(p, kFlowSides[d]);
      const uint16_t nid = c.probe(n);
      if (!isOwn<F>(nid)) continue;
      uint16_t under = 0;
      if (!blockBelow<F>(r, c, n, under)) {
        if (curFlowing) base = std::max(base, cur - F::kFlowBase);  // keeps its level
        continue;
      }
      if (!spreadsOver<F>(nid, under)) continue;
      if (!curFlowing) {
        uint8_t dirs;
        if (memo) {
          bool fresh = false;
          uint8_t& cached = memo->slot(n, fresh);
          if (fresh) cached = flowDirectionsOver<F>(r, c, n, nid, under);
          dirs = cached;
        } else {
          dirs = flowDirectionsOver<F>(r, c, n, nid, under);
        }
        if (!(dirs >> (d ^ 1) & 1)) continue;
      }
      base = std::max<int>(base, offered<F>(strength<F>(r, c, n, nid)));
    }
  }
  int result = std::max<int>(base, borderInflow<F>(r, c, p, !curFlowing));
  // Next to a face without neighbour data the level never drops.
  if (curFlowing && onUnknownFace<F>(r, c, p)) result = std::max(result, cur - F::kFlowBase);
  if (result >= 1) return idForStrength<F>(result);
  return isKeptByFluid(cur) ? cur : 0;
}

// Tells the neighbouring regions about cell p, whose id after the pass is id.
template <class F>
void borderExport(const Region& r, const Cells& c, IVec3 p, uint16_t id, std::vector<FluidInflowRecord>& inflowOut,
                  std::vector<FluidCellRecord>& cellOut) {
  // Interior cells address nobody: skip the work (a cell outside the region goes through).
  if (c.inside(p)) {
    const int x = c.lx(p), y = c.ly(p), z = c.lz(p);
    if (x > 0 && x < 255 && y > 0 && y < 255 && z > 0 && z < 255) return;
  }
  const uint8_t s = strength<F>(r, c, p, id);
  uint16_t under = 0;
  const bool known = blockBelow<F>(r, c, p, under);
  const bool solidBelow = known && !canEnter<F>(under);
  const bool spreads = known && spreadsOver<F>(id, under);

  bool sideOutside[4];
  bool anySide = false;
  for (int d = 0; d < 4; ++d) anySide |= sideOutside[d] = !c.inside(add(p, kFlowSides[d]));

  // The search only feeds the side records, so it runs only for cells on a side face.
  FlowDistances f;
  if (anySide && ((s != 0 && spreads) || (canEnter<F>(id) && solidBelow))) f = findFlow<F>(r, c, p);
  const uint8_t toward = (s != 0 && spreads) ? directionsOf(f) : 0;
  const uint8_t distance = (!canEnter<F>(id) || !known) ? 7 : solidBelow ? f.bestAll : 0;

  const IVec3 b = below(p), a = above(p);
  if (!c.inside(b))
    inflowOut.push_back({b, 4, static_cast<uint8_t>(s != 0 ? 7 : 0), 1, 0, 1, 1});
  if (!c.inside(a)) cellOut.push_back({a, 4, id, 7});
  for (int d = 0; d < 4; ++d) {
    if (!sideOutside[d]) continue;
    const IVec3 n = add(p, kFlowSides[d]);
    const uint8_t side = static_cast<uint8_t>(d ^ 1);
    const uint8_t source = F::kReportsSources && id == F::kSource ? 1 : 0;
    inflowOut.push_back({n, side, offered<F>(s), static_cast<uint8_t>(toward >> d & 1), source,
                         static_cast<uint8_t>(spreads), static_cast<uint8_t>(known)});
    cellOut.push_back({n, side, 0, distance});
  }
}

// Lava hardening where it touches water or skywater; a no-op for the other fluids.
inline bool isWaterOrSkywater(uint16_t id) { return isWaterId(id) || isSkywaterId(id); }

inline void lavaContact(Region& r, const Cells& c, IVec3 p, uint16_t id, std::vector<IVec3>& changed,
                        std::vector<IVec3>& contact) {
  if (!isLavaId(id)) return;
  const IVec3 b = below(p);
  if (b.y >= world::kMinY && b.y <= world::kMaxWriteY && isWaterOrSkywater(c.read(b))) {
    r.setBlock(b.x, b.y, b.z, 1);  // stone
    changed.push_back(b);
    contact.push_back(b);
  }
  bool touches = p.y < world::kMaxReadY && isWaterOrSkywater(c.read(above(p)));
  if (!touches && p.y >= world::kMinY && p.y <= world::kMaxReadY)
    for (int d = 0; d < 4 && !touches; ++d) touches = isWaterOrSkywater(c.read(add(p, kFlowSides[d])));
  if (!touches || p.y > world::kMaxWriteY) return;
  uint16_t to = 0;
  if (id == 48) to = 183;                   // a source hardens to obsidian
  else if (id >= 52 && id <= 55) to = 47;   // strong flowing lava to cobblestone
  else return;                              // weak flowing lava stays
  r.setBlock(p.x, p.y, p.z, to);
  changed.push_back(p);
  contact.push_back(p);
}

// One pass: take up to 4,096 queued positions, compute every new id from the world as it
// stands, then write the changes, queue the neighbours of every changed cell and export
// the face cells.
template <class F>
void pass(Region& r, std::vector<IVec3>& changed, std::vector<FluidInflowRecord>& inflowOut,
          std::vector<FluidCellRecord>& cellOut, std::vector<IVec3>* contact, std::vector<WashedBlock>& washed) {
  if (r.tick % F::kPeriod != 0) return;
  auto& w = F::work(r);
  if (w.queue.empty()) return;
  world::ProbeScope probe(F::kProbe);

  thread_local std::vector<IVec3> work;
  thread_local std::vector<uint16_t> next;
  work.clear();
  next.clear();
  const Cells c(r);
  const size_t limit = std::min<size_t>(w.queue.size(), kMaxPerPass);
  for (size_t taken = 0; taken < limit && !w.queue.empty(); ++taken) {
    const IVec3 p = w.queue.front();
    w.queue.pop_front();
    w.queued.erase(p);
    if (c.inside(p)) work.push_back(p);  // positions outside are dropped but still count
  }

  if (contact)
    for (const IVec3& p : work) lavaContact(r, c, p, c.read(p), changed, *contact);

  thread_local FlowMemo memo;
  memo.begin();
  for (const IVec3& p : work) next.push_back(cellStep<F>(r, c, p, &memo));

  for (size_t i = 0; i < work.size(); ++i) {
    const IVec3 p = work[i];
    const uint16_t cur = c.read(p);
    // From y 1536 up nothing can be written: the cell stays as it is, and is not reported.
    if (p.y > world::kMaxWriteY) next[i] = cur;
    const uint16_t now = next[i];
    if (now == cur) continue;
    r.setBlock(p.x, p.y, p.z, now);
    changed.push_back(p);
    if (isWashable(cur)) washed.push_back({p, cur});
    enqueue<F>(r, {p.x - 1, p.y, p.z});
    enqueue<F>(r, {p.x + 1, p.y, p.z});
    enqueue<F>(r, {p.x, p.y, p.z - 1});
    enqueue<F>(r, {p.x, p.y, p.z + 1});
    enqueue<F>(r, below(p));
    if (isFluidId(cur) != isFluidId(now) && p.y < world::kMaxReadY && c.read(above(p)) == F::kSource)
      enqueue<F>(r, above(p));
  }

  for (size_t i = 0; i < work.size(); ++i) {
    const IVec3 p = work[i];
    borderExport<F>(r, c, p, next[i], inflowOut, cellOut);
    if (c.ly(p) != 255) continue;
    auto it = w.inflow.find(p);
    if (it == w.inflow.end()) continue;
    world::FluidBorderInflow& e = it->second;
    e.pendingFlag = 0;
    const bool empty = e.level[0] == 0 && e.level[1] == 0 && e.level[2] == 0 && e.level[3] == 0 &&
                       e.levelAbove == 0 && (!F::kReportsSources || e.sourceMask == 0);
    if (empty) w.inflow.erase(it);
  }
  probe.setItems(work.size());
}

// Every cell of the fluid on one face of the region, exported at once for the region
// across that face.
template <class F>
void borderSpill(const Region& r, IVec3 face, std::vector<FluidInflowRecord>& inflowOut,
                 std::vector<FluidCellRecord>& cellOut) {
  const int axis = face.x != 0 ? 0 : face.y != 0 ? 1 : 2;
  const int component = axis == 0 ? face.x : axis == 1 ? face.y : face.z;
  const int layer = component > 0 ? 255 : 0;
  const Cells c(r);
  thread_local std::vector<FluidInflowRecord> inflowScratch;
  thread_local std::vector<FluidCellRecord> cellScratch;
  for (int ca = 0; ca < 16; ++ca)
    for (int cb = 0; cb < 16; ++cb) {
      int cc[3];
      cc[axis] = layer >> 4;
      cc[axis == 0 ? 1 : 0] = ca;
      cc[axis == 2 ? 1 : 2] = cb;
      const world::Chunk* chunk = r.chunkAt(cc[0], cc[1], cc[2]);
      if (!chunk || (chunk->isUniform() && !isOwn<F>(chunk->uniformBlock))) continue;
      for (int a = 0; a < 16; ++a)
        for (int b = 0; b < 16; ++b) {
          int l[3];
          l[axis] = layer;
          l[axis == 0 ? 1 : 0] = ca * 16 + a;
          l[axis == 2 ? 1 : 2] = cb * 16 + b;
          const uint16_t id = chunk->getBlock(l[0] & 15, l[1] & 15, l[2] & 15);
          if (!isOwn<F>(id)) continue;
          const IVec3 p{r.baseX() + l[0], r.baseY() + l[1], r.baseZ() + l[2]};
          const IVec3 target = add(p, face);
          inflowScratch.clear();
          cellScratch.clear();
          borderExport<F>(r, c, p, id, inflowScratch, cellScratch);
          for (const auto& rec : inflowScratch)
            if (rec.pos == target) inflowOut.push_back(rec);
          for (const auto& rec : cellScratch)
            if (rec.pos == target) cellOut.push_back(rec);
        }
    }
}

// ---- Delivery of the records of a neighbouring region ----

inline void setBit(uint8_t& m, int bit, bool on) {
  m = static_cast<uint8_t>(on ? m | 1u << bit : m & ~(1u << bit));
}

// Stores the record into the fluid's inflow entry of its cell and queues the cell when
// what it sees changed.
template <class F>
bool deliverInflow(Region& r, const FluidInflowRecord& rec) {
  if (rec.side > 4 || !Cells(r).inside(rec.pos)) return false;
  auto& w = F::work(r);
  world::FluidBorderInflow& e = w.inflow[rec.pos];
  const world::FluidBorderInflow before = e;
  if (rec.side == 4) {
    e.levelAbove = rec.level;
    setBit(e.towardMask, 4, rec.toward != 0);
  } else {
    e.level[rec.side] = rec.level;
    setBit(e.spreadsMask, rec.side, rec.spreads != 0);
    setBit(e.belowKnownMask, rec.side, rec.belowKnown != 0);
    setBit(e.towardMask, rec.side, rec.toward != 0);
    setBit(e.sourceMask, rec.side, rec.source != 0);
  }
  const bool changed = !(before == e);
  if (changed) enqueue<F>(r, rec.pos);
  return changed;
}

template <class F>
bool deliverCell(Region& r, const FluidCellRecord& rec) {
  if (rec.side > 4 || !Cells(r).inside(rec.pos)) return false;
  auto& w = F::work(r);
  world::FluidBorderCell& e = w.outside[rec.pos];
  const world::FluidBorderCell before = e;
  if (rec.side == 4) {
    e.idBelow = rec.id;
    e.idBelowKnown = 1;
  } else {
    e.setDistance(rec.side, rec.fallDistance);
  }
  const bool changed = !(before == e);
  if (changed) enqueue<F>(r, rec.pos);
  return changed;
}

}  // namespace sim::fluid
