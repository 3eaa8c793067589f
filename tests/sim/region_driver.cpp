/*
 * Advances every region of a map by one tick in a single thread and passes on what the regions
 * emit for each other. Passes change their own region at once but queue records for others in
 * inflow_, cells_ and spreads_, which the second half of tick() delivers and empties. Index 0 is
 * water, 1 lava and 2 skywater in both the queues and the delivery tables. connectNeighbours() has
 * to run again after the map's regions change, because the face bits are stored in the regions.
 */
#include "tests/sim/region_driver.h"

#include "sim/crops.h"
#include "sim/lava.h"
#include "sim/skywater.h"
#include "sim/water.h"

namespace simtest {

void RegionDriver::connectNeighbours() {
  for (const auto& owned : map_.regions()) {
    world::Region& r = *owned;
    uint8_t faces = 0;
    if (map_.find(r.x - 1, r.y, r.z)) faces |= world::kFaceNegX;
    if (map_.find(r.x + 1, r.y, r.z)) faces |= world::kFacePosX;
    if (map_.find(r.x, r.y, r.z - 1)) faces |= world::kFaceNegZ;
    if (map_.find(r.x, r.y, r.z + 1)) faces |= world::kFacePosZ;
    if (map_.find(r.x, r.y + 1, r.z)) faces |= world::kFacePosY;
    // Assigned rather than merged, so a neighbour that has left the map loses its bit on the next
    // call.
    r.waterWork.knownFaces = r.lavaWork.knownFaces = r.skywaterWork.knownFaces = faces;
  }
}

void RegionDriver::logFluidChanges(world::Region& r, const std::vector<core::IVec3>& changed, uint8_t wakeOthers) {
  for (const core::IVec3& p : changed) {
    // Read back after the whole pass, so a cell listed twice is logged twice with its final id.
    const uint16_t id = r.blockAtWorld(p.x, p.y, p.z);
    written.push_back({r.tick, p, id});
    sim::wakeFluidsAround(r, p, wakeOthers);
    if (sim::isLavaId(id)) sim::markLavaChunk(r, p);
  }
}

void RegionDriver::tick() {
  std::vector<core::IVec3> changed, contact, saplings;
  std::vector<sim::WashedBlock> wash;
  std::vector<world::BlockChange> blockChanges;
  for (const auto& owned : map_.regions()) {
    world::Region& r = *owned;
    // Advanced before the passes, so everything they log carries the new tick.
    ++r.tick;

    changed.clear();
    sim::waterPass(r, changed, inflow_[0], cells_[0], washed);
    logFluidChanges(r, changed, sim::kWakeLava | sim::kWakeSkywater);

    changed.clear();
    sim::lavaPass(r, changed, inflow_[1], cells_[1], contacts, washed);
    logFluidChanges(r, changed, sim::kWakeWater | sim::kWakeSkywater);

    changed.clear();
    sim::skywaterPass(r, changed, inflow_[2], cells_[2], washed);
    logFluidChanges(r, changed, sim::kWakeWater | sim::kWakeLava);

    blockChanges.clear();
    // A fresh copy for each region, so one region's fires cannot use up the next one's share.
    int32_t budget = fireBudget;
    sim::fireTick(r, budget, blockChanges, spreads_);
    sim::lavaIgnitionPass(r, blockChanges);
    for (const world::BlockChange& c : blockChanges) {
      written.push_back({r.tick, {c.x, c.y, c.z}, c.newId});
      sim::wakeFluidsAround(r, {c.x, c.y, c.z});
    }

    // grown keeps piling up over regions and ticks; with 5 entries before the call and 7 after,
    // only entries 5 and 6 are logged.
    const size_t before = grown.size();
    sim::growCrops(r, grown, saplingsReady);
    for (size_t i = before; i < grown.size(); ++i)
      written.push_back({r.tick, grown[i], r.blockAtWorld(grown[i].x, grown[i].y, grown[i].z)});
  }

  // Delivery: every record to the region that holds its position; others are dropped.
  auto target = [&](core::IVec3 p) { return map_.find(world::regionKeyOfBlock(p.x, p.y, p.z)); };
  using InflowFn = bool (*)(world::Region&, const sim::FluidInflowRecord&);
  using CellFn = bool (*)(world::Region&, const sim::FluidCellRecord&);
  // The order must match the queue indices used in tick(), or records would reach another fluid's
  // handler.
  constexpr InflowFn kInflow[3] = {sim::deliverWaterInflow, sim::deliverLavaInflow, sim::deliverSkywaterInflow};
  constexpr CellFn kCell[3] = {sim::deliverWaterCell, sim::deliverLavaCell, sim::deliverSkywaterCell};
  for (int f = 0; f < 3; ++f) {
    // Only records whose handler returns true are counted. Those without a target region are lost
    // when the queues are cleared below, not retried.
    for (const auto& rec : inflow_[f])
      if (world::Region* r = target(rec.pos)) fluidRecordsDelivered += kInflow[f](*r, rec);
    for (const auto& rec : cells_[f])
      if (world::Region* r = target(rec.pos)) fluidRecordsDelivered += kCell[f](*r, rec);
    inflow_[f].clear();
    cells_[f].clear();
  }
  for (const sim::FireSpread& s : spreads_) {
    world::Region* r = target({s.x, s.y, s.z});
    if (!r) continue;
    fireSpreads.push_back(s);
    blockChanges.clear();
    sim::applyFireSpread(*r, s, blockChanges);
    for (const world::BlockChange& c : blockChanges) {
      // Logged with the receiving region's tick, which has already advanced in this call.
      written.push_back({r->tick, {c.x, c.y, c.z}, c.newId});
      sim::wakeFluidsAround(*r, {c.x, c.y, c.z});
    }
  }
  // Without this, the same spreads would be applied again on the next tick.
  spreads_.clear();
}

}  // namespace simtest
