/*
 * Decides which signal sources are lit, carries their power along wires and swings doors, all by
 * reading and writing the block mirror. refreshSignalSources judges sources with signalStateAt,
 * evaluateCircuitFrom floods power through the wires around one cell, and updateDoors asks
 * isPoweredAt about each registered door. The first two share one scratch object per thread, so
 * neither may be entered again while it runs. Doors read the wire ids the flood writes, so they
 * see new power only after the wires have been evaluated.
 */
#include "machinery/circuits.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "machinery/block_mirror.h"

namespace machinery {
namespace {

// N0..N5: -x, +x, -y, +y, -z, +z.
constexpr core::IVec3 kDirs[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
constexpr int kDown = 2, kUp = 3;

core::IVec3 add(core::IVec3 a, core::IVec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
core::IVec3 neg(core::IVec3 a) { return {-a.x, -a.y, -a.z}; }

// Direca ids start at 28, a multiple of 4, so the low bits can be read from the id itself: bit 0
// is lit, bit 1 the negative direction.
bool isOn(uint16_t id) { return id == 25 || (isDirecaId(id) && (id & 1)); }

// The facing of a direca id as an index of kDirs.
int direcaFacing(uint16_t id) {
  // Id 31 gives axis 0 with bit 1 set, so facing 0 (-x); id 33 gives axis 1 with bit 1 clear, so
  // facing 3 (+y).
  const int axis = (id - 28) / 4;
  const bool negative = (id >> 1) & 1;
  return axis * 2 + (negative ? 0 : 1);
}

bool onDirecaFacing(uint16_t id, int facing) { return isDirecaId(id) && (id & 1) && direcaFacing(id) == facing; }

int opposite(int dir) { return dir ^ 1; }

struct EvalScratch {
  std::unordered_set<core::IVec3, core::IVec3Hash> visited;
  std::vector<core::IVec3> frontier, next, wires, sources;
  std::unordered_map<core::IVec3, uint8_t, core::IVec3Hash> power;
  std::vector<std::pair<core::IVec3, uint16_t>> flips;
  std::vector<core::IVec3> touched, candidates;
};
EvalScratch& scratch() {
  thread_local EvalScratch s;
  return s;
}

bool far(core::IVec3 a, core::IVec3 b, int limit) {
  return std::abs(a.x - b.x) > limit || std::abs(a.y - b.y) > limit || std::abs(a.z - b.z) > limit;
}

uint8_t powerAt(const EvalScratch& s, core::IVec3 p) {
  auto it = s.power.find(p);
  return it == s.power.end() ? 0 : it->second;
}

}  // namespace

bool isPoweredAt(core::IVec3 p) {
  for (int i = 0; i < 6; ++i) {
    const uint16_t id = mirrorBlockAt(add(p, kDirs[i]));
    if (id == 23) return true;
    // A lit signo does not power the cell beneath it, so one found above p is ignored.
    if (id == 25 && i != kUp) return true;
    if (onDirecaFacing(id, opposite(i))) return true;
  }
  return false;
}

uint16_t signalStateAt(core::IVec3 p) {
  const uint16_t id = mirrorBlockAt(p);
  if (isSignoId(id)) {
    const uint16_t below = mirrorBlockAt(add(p, kDirs[kDown]));
    // 33 is the lit direca facing +y, the one that points up into the signo.
    bool powered = below == 23 || below == 25 || below == 33;
    for (int i : {0, 1, 4, 5}) {
      if (powered) break;
      powered = onDirecaFacing(mirrorBlockAt(add(p, kDirs[i])), opposite(i));
    }
    return powered ? 24 : 25;
  }
  if (isDirecaId(id)) {
    const int f = direcaFacing(id);
    // The main input is the cell behind. A signo there does not count when the direca faces down,
    // because it then stands above.
    const uint16_t input = mirrorBlockAt(add(p, neg(kDirs[f])));
    bool powered = input == 23 || (input == 25 && f != kDown) || onDirecaFacing(input, f);
    for (int i = 0; i < 6 && !powered; ++i) {
      if (i == f || i == opposite(f)) continue;
      powered = onDirecaFacing(mirrorBlockAt(add(p, kDirs[i])), opposite(i));
    }
    return static_cast<uint16_t>(powered ? (id | 1) : (id & ~1));
  }
  return 0;
}

void refreshSignalSources(std::vector<core::IVec3>& changed) {
  // A source's state depends only on its own cell and its six neighbours, and after a
  // refresh every source matches its state. So only the sources in or beside a cell
  // written since the last refresh can change: the result is that of evaluating them all.
  EvalScratch& s = scratch();
  takeTouchedCells(s.touched);
  s.candidates.clear();
  for (const core::IVec3& t : s.touched) {
    if (isSignalSourceId(mirrorBlockAt(t))) s.candidates.push_back(t);
    for (const core::IVec3& d : kDirs) {
      const core::IVec3 n = add(t, d);
      if (isSignalSourceId(mirrorBlockAt(n))) s.candidates.push_back(n);
    }
  }
  // One source can lie beside several touched cells; sorting brings the duplicates together so
  // that each is judged and reported once.
  std::sort(s.candidates.begin(), s.candidates.end(), PosLess{});
  s.candidates.erase(std::unique(s.candidates.begin(), s.candidates.end()), s.candidates.end());
  auto& flips = s.flips;
  flips.clear();
  // All states are judged before one is written. Otherwise a flip would feed the next candidate,
  // and a row of direcas could pass power several blocks in one refresh.
  for (const core::IVec3& p : s.candidates) {
    const uint16_t st = signalStateAt(p);
    if (st != mirrorBlockAt(p)) flips.push_back({p, st});
  }
  for (const auto& [p, st] : flips) {
    editMirror(p, st);
    changed.push_back(p);
  }
}

bool evaluateCircuitFrom(core::IVec3 start, std::vector<core::IVec3>& changed, int32_t& budget) {
  EvalScratch& s = scratch();
  s.visited.clear();
  s.frontier.clear();
  s.next.clear();
  s.wires.clear();
  s.sources.clear();
  s.power.clear();

  s.visited.insert(start);
  // The start is expanded whatever its id, so the wires around a cell that has just been emptied
  // are still found.
  s.frontier.push_back(start);
  while (!s.frontier.empty()) {
    for (const core::IVec3& q : s.frontier) {
      for (const core::IVec3& d : kDirs) {
        const core::IVec3 n = add(q, d);
        if (far(n, start, 32) || !s.visited.insert(n).second) continue;
        const int32_t before = budget--;
        // A budget of 3 covers two new cells and fails at the third. The mirror has not been
        // written at this point.
        if (before < 2) return false;
        const uint16_t id = mirrorBlockAt(n);
        if (isOn(id)) {
          s.sources.push_back(n);
        } else if (isWireId(id)) {
          s.wires.push_back(n);
          s.next.push_back(n);
        }
      }
    }
    s.frontier.swap(s.next);
    s.next.clear();
  }
  const uint16_t startId = mirrorBlockAt(start);
  if (isOn(startId)) s.sources.push_back(start);
  if (isWireId(startId)) s.wires.push_back(start);

  for (const core::IVec3& src : s.sources) {
    const uint16_t id = mirrorBlockAt(src);
    for (int i = 0; i < 6; ++i) {
      // A signo feeds every side but the one below; a direca feeds only the cell it faces.
      if (isSignoId(id) ? i == kDown : i != direcaFacing(id)) continue;
      const core::IVec3 t = add(src, kDirs[i]);
      if (!isWireId(mirrorBlockAt(t)) || powerAt(s, t) == 16) continue;
      s.power[t] = 16;
      s.frontier.push_back(t);
    }
  }
  while (!s.frontier.empty()) {
    for (const core::IVec3& w : s.frontier) {
      const uint8_t st = powerAt(s, w);
      // Power 1 still lights its wire but has nothing to pass on. A straight line gets 16, 15,
      // down to 1, so 16 wires light.
      if (st < 2) continue;
      for (const core::IVec3& d : kDirs) {
        const core::IVec3 n = add(w, d);
        if (!isWireId(mirrorBlockAt(n)) || powerAt(s, n) >= st - 1) continue;
        s.power[n] = static_cast<uint8_t>(st - 1);
        s.next.push_back(n);
      }
    }
    s.frontier.swap(s.next);
    s.next.clear();
  }

  for (const core::IVec3& w : s.wires) {
    // Power reaches at most 16 blocks from a source, so a wire within 16 of start depends only on
    // cells within 32. Wires further out may have sources beyond the search and are left alone.
    if (far(w, start, 16)) continue;
    const uint16_t id = powerAt(s, w) >= 1 ? 23 : 22;
    if (id == mirrorBlockAt(w)) continue;
    setMirrorBlock(w, id);
    changed.push_back(w);
  }
  return true;
}

void updateDoors(std::vector<core::IVec3>& changed) {
  for (auto& [key, region] : mirrorRegions()) {
    for (auto& [b, powered] : region.doors) {
      // Power at either half counts for the whole door.
      const uint8_t p = (isPoweredAt(b) || isPoweredAt({b.x, b.y + 1, b.z})) ? 1 : 0;
      if (p == powered) continue;
      powered = p;
      for (const core::IVec3& half : {b, core::IVec3{b.x, b.y + 1, b.z}}) {
        const uint16_t id = mirrorBlockAt(half);
        if (!isDoorId(id)) continue;
        // The value 4 in the offset from 209 means open: 210 has offset 1, which becomes 5 and so
        // 214, and goes back to 210 when power ends.
        const uint16_t open = static_cast<uint16_t>(209 + (((id - 209) & ~4) | (p ? 4 : 0)));
        if (open != id) setMirrorBlock(half, open);
        changed.push_back(half);
      }
    }
  }
}

}  // namespace machinery
