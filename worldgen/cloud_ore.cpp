/*
 * Grows ore veins inside a sky island as random walks and keeps the result per thread.
 * cloudOreSitesFor calls traceCloudOre when the island's slot holds another cell; the trace picks
 * start points, walks a vein from each and passes the cells through VeinTracer, which drops
 * duplicates and cells that fail veinHostAt. One generator seeded from the island's cell supplies
 * the random numbers, so adding or reordering a draw changes the veins after it.
 */
#include "worldgen/cloud_ore.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/hash.h"
#include "worldgen/noise.h"

namespace worldgen {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

inline uint64_t columnKey(int32_t x, int32_t z) {
  return static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32 | static_cast<uint32_t>(z);
}

struct SiteHash {
  size_t operator()(const CloudOreSite& s) const { return static_cast<size_t>(core::hashTriple(s.x, s.y, s.z)); }
};

// One vein computation: each island column is evaluated at most once.
class VeinTracer {
 public:
  VeinTracer(const SkyIsland& island, std::vector<CloudOreSite>& sites) : island_(island), sites_(sites) {}

  // The reference stays good while later calls add columns, since unordered_map does not move its
  // elements on a rehash.
  const IslandColumn& column(int32_t x, int32_t z) {
    auto [it, fresh] = memo_.try_emplace(columnKey(x, z));
    if (fresh) it->second = islandColumnAt(island_, 0, x, z);
    return it->second;
  }

  // Returns how many sites were gained, for the caller to sum: 0 when this or an earlier vein has
  // the cell or it can't host ore.
  int add(const CloudOreSite& cell) {
    if (taken_.count(cell)) return 0;
    const IslandColumn& c = column(cell.x, cell.z);
    if (!c.valid || !veinHostAt(island_, c, 0, cell.x, cell.y, cell.z)) return 0;
    taken_.insert(cell);
    sites_.push_back(cell);
    return 1;
  }

 private:
  const SkyIsland& island_;
  std::vector<CloudOreSite>& sites_;
  std::unordered_map<uint64_t, IslandColumn> memo_;
  std::unordered_set<CloudOreSite, SiteHash> taken_;
};

inline int32_t floorInt(float v) { return static_cast<int32_t>(std::floor(v)); }

struct OreSlot {
  int32_t cellX = 0, cellZ = 0;
  uint8_t filled = 0;
  std::vector<CloudOreSite> sites;
};

}  // namespace

bool veinHostAt(const SkyIsland& island, const IslandColumn& column, int layer, int32_t x, int32_t y, int32_t z) {
  if (column.top - static_cast<float>(y) < column.band + 9.0f) return false;
  for (int k = 0; k < 6; ++k)
    if (!islandSolidAt(island, column, layer, x, y + k, z)) return false;
  return true;
}

std::vector<CloudOreSite> traceCloudOre(const SkyIsland& island, int layer) {
  std::vector<CloudOreSite> sites;
  if (layer != 0 || !island.present) return sites;
  GenRandom rng(cellHash2(island.cellX, island.cellZ, 0xF6802006u));
  auto u = [&rng] { return rng.nextUnit(); };
  // 8 to 16 veins of at most 30 counted cells; side cells come on top, so the list may outgrow the
  // reserve.
  const uint32_t wanted = rng.next() % 9 + 8;
  sites.reserve(30 * wanted);
  VeinTracer tracer(island, sites);
  const float r = island.radius;
  const float cx = static_cast<float>(island.centerX), cz = static_cast<float>(island.centerZ);

  uint32_t started = 0;
  for (int attempt = 0; attempt < 127 && started < wanted; ++attempt) {
    const float angle = kTwoPi * u();
    // The square root spreads the starts evenly over the disc's area instead of crowding them at
    // the centre.
    const float dist = std::sqrt(u()) * 0.75f * r;
    const float f = u();
    CloudOreSite cur{floorInt(cx + std::cos(angle) * dist), 0, floorInt(cz + std::sin(angle) * dist)};
    const IslandColumn& start = tracer.column(cur.x, cur.z);
    if (!start.valid || start.edge >= r) continue;
    // The lower half of the body, at least band + 9 below the top.
    const float hi = std::min(start.top - start.band - 9.0f, start.bottom + (start.top - start.bottom) / 2.0f);
    // With top 100, bottom 40 and band 3, hi is min(88, 70) = 70; with bottom 90 it is 88, under
    // the bottom, so the column is too thin.
    if (start.bottom > hi) continue;
    cur.y = floorInt(start.bottom + f * (hi - start.bottom));
    if (!veinHostAt(island, start, 0, cur.x, cur.y, cur.z)) continue;
    ++started;  // counts toward the wanted veins whatever its length

    int cells = tracer.add(cur);
    const int length = static_cast<int>(rng.next() % 19 + 12);
    float yaw = kTwoPi * u(), pitch = 0.0f;
    float px = static_cast<float>(cur.x) + 0.5f, py = static_cast<float>(cur.y) + 0.5f,
          pz = static_cast<float>(cur.z) + 0.5f;
    // Blocked steps and cells already taken add nothing to cells, so the cap of 8 * length ends a
    // walk that is boxed in, leaving a shorter vein.
    for (int step = 0; step < 8 * length && cells < length; ++step) {
      yaw += (2.0f * u() - 1.0f) * 0.45f;
      pitch = std::clamp(pitch + (2.0f * u() - 1.0f) * 0.4f, -1.0f, 1.0f);
      const float qx = px + std::cos(yaw) * std::cos(pitch);
      const float qy = py + std::sin(pitch);
      const float qz = pz + std::sin(yaw) * std::cos(pitch);
      const CloudOreSite target{floorInt(qx), floorInt(qy), floorInt(qz)};
      const IslandColumn& tc = tracer.column(target.x, target.z);
      if (!tc.valid || !veinHostAt(island, tc, 0, target.x, target.y, target.z)) {
        yaw += (u() + 0.5f) * kPi;  // turn away and stay
        pitch = -pitch;
        continue;
      }
      // One axis at a time, so the vein is a face-connected chain.
      int32_t* axes[3] = {&cur.x, &cur.y, &cur.z};
      // The step has length 1, so each coordinate is at most one cell from its goal and each
      // assignment crosses one face.
      const int32_t goal[3] = {target.x, target.y, target.z};
      for (int a = 0; a < 3 && cells < length; ++a) {
        if (*axes[a] == goal[a]) continue;
        *axes[a] = goal[a];
        cells += tracer.add(cur);
      }
      cur = target;
      if (cells < length && u() < 0.15f) {
        // k >> 1 picks the axis and the low bit the sign: 5 gives z - 1, 2 gives y + 1. Side cells
        // don't count toward length.
        const uint32_t k = rng.next() % 6;
        CloudOreSite side = cur;
        int32_t* sideAxes[3] = {&side.x, &side.y, &side.z};
        *sideAxes[k >> 1] += (k & 1) ? -1 : 1;
        tracer.add(side);
      }
      px = qx;
      py = qy;
      pz = qz;
    }
  }
  return sites;
}

const std::vector<CloudOreSite>& cloudOreSitesFor(const SkyIsland& island, int layer) {
  static const std::vector<CloudOreSite> kNone;
  if (layer != 0) return kNone;
  thread_local std::unique_ptr<std::array<OreSlot, 64>> slots;
  if (!slots) slots = std::make_unique<std::array<OreSlot, 64>>();
  OreSlot& s = (*slots)[static_cast<size_t>((island.cellZ & 7) * 8 + (island.cellX & 7))];
  // filled keeps a fresh slot, whose cell reads (0, 0), from passing for the island there. An
  // absent island is cached as an empty list.
  if (!s.filled || s.cellX != island.cellX || s.cellZ != island.cellZ) {
    s.sites = traceCloudOre(island, 0);
    s.cellX = island.cellX;
    s.cellZ = island.cellZ;
    s.filled = 1;
  }
  return s.sites;
}

}  // namespace worldgen
