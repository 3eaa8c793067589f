/*
 * Keeps a region's list of players reported near it, and names the regions within reach of a
 * position. Each report creates or refreshes one record per entity, with its position converted to
 * the receiving region's coordinates, and expiry drops records whose reports have stopped. The
 * records sit in a dense vector with an index from entity to slot, so both must change together.
 */
#include "world/nearby_player.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "world/region.h"
#include "world/server_hooks.h"
#include "world/world_extent.h"

namespace world {
namespace {

constexpr double kNearbyReach = 384.0;
constexpr uint64_t kNearbyTicks = 10;

// The region of a world coordinate, held to the world's extent (NaN goes to region 0):
// every region named is one the key can name.
int32_t regionOf(double world) {
  // Floor, not truncation, so that world coordinate -1 falls in region -1 and not in region 0.
  const double r = std::floor(world / kRegionSize);
  if (std::isnan(r)) return 0;
  return static_cast<int32_t>(std::clamp(r, double{kMinRegionCoord}, double{kMaxRegionCoord}));
}

}  // namespace

// Fills out with x varying fastest, then y, then z, and returns how many keys were written. The
// array's 64 entries are a hard cap: further keys are dropped.
uint32_t regionKeysAround(RegionKey out[64], core::IVec3 origin, core::Vec3 p) {
  const double wx = origin.x + static_cast<double>(p.x), wy = origin.y + static_cast<double>(p.y),
               wz = origin.z + static_cast<double>(p.z);
  const int32_t x0 = regionOf(wx - kNearbyReach), x1 = regionOf(wx + kNearbyReach);
  const int32_t y0 = regionOf(wy - kNearbyReach), y1 = regionOf(wy + kNearbyReach);
  const int32_t z0 = regionOf(wz - kNearbyReach), z1 = regionOf(wz + kNearbyReach);
  // 64-bit counters: the last region of the extent is no overflow away from the next.
  uint32_t n = 0;
  for (int64_t z = z0; z <= z1; ++z)
    for (int64_t y = y0; y <= y1; ++y)
      for (int64_t x = x0; x <= x1 && n < 64; ++x)
        out[n++] = regionKey(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(z));
  return n;
}

void noteNearbyPlayer(Region& region, const NearbyReport& report) {
  const core::IVec3 src = unpackTriple(report.regionKey);
  const core::Vec3 p = report.pos;
  // Written as a negated range test so that NaN counts as outside.
  auto outside = [](float v) { return !(v >= -256.0f && v <= 512.0f); };
  if (outside(p.x) || outside(p.y) || outside(p.z))
    core::logLine("nearby: e%llu pos %.1f,%.1f,%.1f does not match src region %d,%d,%d",
                  static_cast<unsigned long long>(report.entity), p.x, p.y, p.z, src.x, src.y, src.z);
  // A report at x = 5 from the region one step higher in x becomes kRegionSize + 5 here.
  const core::Vec3 local{p.x + static_cast<float>(kRegionSize * (src.x - region.x)),
                         p.y + static_cast<float>(kRegionSize * (src.y - region.y)),
                         p.z + static_cast<float>(kRegionSize * (src.z - region.z))};

  NearbyPlayer* rec;
  if (auto it = region.nearbyIndex.find(report.entity); it != region.nearbyIndex.end()) {
    rec = &region.nearbyPlayers[it->second];
  } else {
    // The size is taken before the record is appended, so it equals the new record's slot.
    region.nearbyIndex.emplace(report.entity, static_cast<uint32_t>(region.nearbyPlayers.size()));
    rec = &region.nearbyPlayers.emplace_back();
    rec->entity = report.entity;
    rec->firstPos = local;
  }
  rec->pos = local;
  rec->lastReportTick = region.tick;
  rec->regionKey = report.regionKey;
  for (int i = 0; i < 3; ++i) rec->values[i] = report.values[i];
  rec->word = report.word;
  // A slot of 512 or more counts as unresolved, so the lookup is repeated on each report until it
  // yields a lower one.
  if (rec->linkSlot >= 512) lookUpLink(report.entity, rec->linkSlot, rec->linkGeneration);
}

void expireNearbyPlayers(Region& region) {
  auto& list = region.nearbyPlayers;
  // Walking from the back means the record swapped into a freed slot has already been checked.
  for (size_t i = list.size(); i-- > 0;) {
    // A record last reported at tick 100 survives tick 110 and goes at 111.
    if (region.tick <= list[i].lastReportTick + kNearbyTicks) continue;
    // Erased while the slot still holds the expired entity; the swap below overwrites it.
    region.nearbyIndex.erase(list[i].entity);
    if (i != list.size() - 1) {
      list[i] = std::move(list.back());
      region.nearbyIndex[list[i].entity] = static_cast<uint32_t>(i);
    }
    list.pop_back();
  }
}

}  // namespace world
