#pragma once
// Ticks the regions of a map the way the server's driver does: per region tick, the
// three fluid passes, fire, lava ignition and crops; records for other regions are
// delivered after every region has ticked, as messages between game threads would be.
// Block changes of one pass wake the fluids that pass does not queue itself.

#include <cstdint>
#include <vector>

#include "sim/fire.h"
#include "sim/fluid_flow.h"
#include "world/region.h"

namespace simtest {

// One block written by any pass, in the order the passes wrote them.
struct Written {
  uint64_t tick = 0;
  core::IVec3 pos;
  uint16_t id = 0;
  friend bool operator==(const Written&, const Written&) = default;
};

class RegionDriver {
 public:
  explicit RegionDriver(world::RegionMap& map) : map_(map) {}

  // Sets the known-face bits of every region whose side or upper neighbour is in the map.
  void connectNeighbours();
  // One tick of every region, in map order, then delivery of the records between them.
  void tick();
  void run(int ticks) {
    for (int i = 0; i < ticks; ++i) tick();
  }

  int32_t fireBudget = 256;  // per region tick

  std::vector<Written> written;
  std::vector<sim::WashedBlock> washed;
  std::vector<core::IVec3> contacts;
  std::vector<core::IVec3> grown;
  std::vector<core::IVec3> saplingsReady;
  std::vector<sim::FireSpread> fireSpreads;  // every spread handed to another region
  size_t fluidRecordsDelivered = 0;

 private:
  void logFluidChanges(world::Region& r, const std::vector<core::IVec3>& changed, uint8_t wakeOthers);

  world::RegionMap& map_;
  // Records waiting for delivery, per fluid.
  std::vector<sim::FluidInflowRecord> inflow_[3];
  std::vector<sim::FluidCellRecord> cells_[3];
  std::vector<sim::FireSpread> spreads_;
};

}  // namespace simtest
